/*
 * Gives script tests one shared QApplication and a temporary folder per test: SetUp creates the
 * application first, Path names files inside the folder, and ReadBytes returns empty bytes for a
 * file it cannot open.
 */
#pragma once
// A Qt application and a folder of the test's own for the script tests.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline QApplication& ScriptTestApp()
{
    static int argc = 1;
    static char name[] = "kr7700-script-tests";
    static char* argv[] = {name, nullptr};
    // Built once and never deleted; argc and argv are static because QApplication must keep them
    // valid.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

class ScriptFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScriptTestApp();
        ASSERT_TRUE(dir.isValid());
    }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};
