#pragma once
// Every case gets an application object, its own home and data folders, a scripted prompter
// and a recording opener, so nothing blocks on a dialog and nothing touches real files.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

#include "app/YelstroApplication.h"
#include "app/common/InstallerCheck.h"
#include "app/common/Opener.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"

// Readable failures for Qt texts.
inline std::ostream& operator<<(std::ostream& os, const QString& text)
{
    return os << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline YelstroApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "kr7700-tests";
    static char* argv[] = {name, nullptr};
    // Windows are real but never reach a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the platform plugin outlives every case of the process.
    static auto* app = new YelstroApplication(argc, argv);
    return *app;
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("data"));
        QDir(home.path()).mkpath(QStringLiteral("config"));
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        ResetProgramGlobals();
        StartupFormatSettings = QLocale::c();
        YelstroApplication::OnException = nullptr;
        Prompter::Install(&prompts);
        Opener::Install(&opener);
        InstallerCheck::Install(nullptr);
    }
    void TearDown() override
    {
        Prompter::Install(nullptr);
        Opener::Install(nullptr);
        InstallerCheck::Install(nullptr);
        YelstroApplication::OnException = nullptr;
    }

    QString DataRoot() const { return home.path() + QStringLiteral("/data"); }
    QString ProgramData(const QString& company = QStringLiteral("Ekvarn Engineering")) const
    {
        return DataRoot() + QLatin1Char('/') + company + QStringLiteral("/KR7700 Yelstro/");
    }

    QTemporaryDir home;
    ScriptedPrompter prompts;
    RecordingOpener opener;
};
