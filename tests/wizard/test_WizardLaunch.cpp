// The program's side: load the library by path, pass the arguments, unload; failures reported.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include "app/common/Prompter.h"
#include "app/pages/port/WizardLauncher.h"
#include "tests/wizard/WizardTestApp.h"

namespace {

// Reads this process's memory map and searches it for the path text, so it is true while the
// library is loaded.
bool Mapped(const QString& path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    maps.open(QIODevice::ReadOnly);
    return maps.readAll().contains(path.toUtf8());
}

} // namespace

TEST(WizardLaunch, PassesTheArgumentsAndUnloadsTheLibrary)
{
    EnsureApplication();
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("args.txt"));
    // The environment variable gives the log file path; the whole file is read back below as UTF-8
    // and compared.
    qputenv("KR_FAKE_WIZARD_LOG", log.toUtf8());
    QWidget host;
    TWizardCall call;
    call.LibraryPath = QStringLiteral(KR_FAKE_WIZARD);
    call.Host = &host;
    call.BaseUrl = TWizardLauncher::WizardBaseUrl(QStringLiteral("https://example.test"));
    // The é in the port and help-file names checks that non-ASCII text reaches the library
    // unchanged.
    call.PortName = QStringLiteral("ttyUSB\u00e90");
    call.HelpFile = QStringLiteral("/opt/kr/h\u00e9lp.chm");
    ScriptedPrompter prompter;
    ASSERT_TRUE(TWizardLauncher::Run(call, prompter));
    EXPECT_EQ(prompter.Count(), 0);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("1\nhttps://example.test/downloads/kr7xxx/\nttyUSB\u00e90\n0\n1\n/opt/kr/h\u00e9lp.chm\n"));
    // Once Run returns, the library file is no longer mapped, so it was unloaded.
    EXPECT_FALSE(Mapped(call.LibraryPath));
    qunsetenv("KR_FAKE_WIZARD_LOG");
}

TEST(WizardLaunch, AMissingLibraryOrEntryIsReportedWithItsReason)
{
    // A missing file must begin with "Модуль не найден. ", the path and a newline, then the
    // system's reason. A library without the entry names "_ShowWizard" instead.
    const struct { const char* library; bool namesPath; const char* says; } cases[] = {
        {"/nonexistent/dll/KR7700FirmwareUpdate.so", true, "No such file or directory"},
        {KR_FAKE_NO_ENTRY, false, "has no entry \"_ShowWizard\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        EnsureApplication();
        TWizardCall call;
        call.LibraryPath = QString::fromUtf8(c.library);
        ScriptedPrompter prompter;
        EXPECT_FALSE(TWizardLauncher::Run(call, prompter));
        ASSERT_EQ(prompter.Count(), 1);
        const QString text = prompter.Questions()[0].text;
        // The prefix with the path opens the message only in the missing-file case.
        EXPECT_EQ(text.startsWith(QStringLiteral("Модуль не найден. ") + call.LibraryPath + "\n"), c.namesPath) << qPrintable(text);
        EXPECT_FALSE(text.trimmed().endsWith(QStringLiteral("\n")));
        // Longer than the path plus 20 characters, so a reason follows the path.
        EXPECT_GT(text.size(), c.namesPath ? call.LibraryPath.size() + 20 : 5);
        // The path looked for, and no other file name; what is missing, never "Unknown error".
        EXPECT_TRUE(text.contains(call.LibraryPath)) << qPrintable(text);
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.says))) << qPrintable(text);
        EXPECT_FALSE(text.contains("Unknown error")) << qPrintable(text);
        // ".so" appears once, in the path itself, so no other library file name is quoted.
        EXPECT_EQ(text.count(".so"), 1) << qPrintable(text);
        // A failed load leaves nothing mapped.
        EXPECT_FALSE(Mapped(call.LibraryPath));
    }
}
