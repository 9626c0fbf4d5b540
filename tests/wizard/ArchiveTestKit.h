#pragma once
// What the archive tests share: the password in the settings file the wizard reads it from,
// and password-protected archives made by Info-ZIP.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "device/enum/EnumSerial.h"

inline constexpr char kArchivePassword[] = "Kr7#pw9Q";

inline void WritePasswordSetting(const QByteArray& password)
{
    const QString path = QString::fromStdString(SettingsFilePath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[ProgramParams]\r\nFirmwareArchivePassword=" + password + "\r\n");
}

// dir/name made by `zip -q options name files` in dir; its bytes.
inline QByteArray ZipInto(const QString& dir, const QString& name, const QStringList& options, const QStringList& files)
{
    QFile::remove(dir + "/" + name);   // zip adds to an archive that is there
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("zip"), options + QStringList{"-q", name} + files);
    EXPECT_TRUE(p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << "zip " << name.toStdString();
    QFile f(dir + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}
