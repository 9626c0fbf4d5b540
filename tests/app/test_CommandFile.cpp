// The command description file at start: a file that gives no commands is said once, with its
// path and the reason, in a box and in the error log; a good one says nothing.
#include <QFile>

#include "AppFixture.h"
#include "app/CommandFile.h"
#include "app/ErrorHandler.h"
#include "device/commands/Commands.h"

namespace {
// Each case names itself through the lambda in the instantiation, which becomes the test's suffix.
// Kind decides how the path is prepared. Reason is the exact phrase expected both in the box and
// in the log line.
struct CommandFileCase {
    const char* name;
    enum { Missing, Folder, NoSection, Good } kind;
    const char* reason;   // "" for a good file
};

// The test body uses home and prompts without declaring them, so they come from the base fixture;
// the parameter supplies one case per run.
class CommandFile : public AppFixture, public ::testing::WithParamInterface<CommandFileCase> {};

// Gives an empty string when the file can't be opened. The bad cases then fail their contains
// checks, while the good case's not-contains check still passes.
QString ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

TEST_P(CommandFile, AFileThatGivesNoCommandsIsSaidOnceWithItsPath)
{
    const CommandFileCase& c = GetParam();
    ErrorHandler log;
    const QString path = home.path() + QStringLiteral("/program/CmdFormat.ini");
    QDir().mkpath(home.path() + QStringLiteral("/program"));
    if (c.kind == CommandFileCase::Folder) {
        ASSERT_TRUE(QDir().mkpath(path));
    } else if (c.kind != CommandFileCase::Missing) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The good content holds one section, [03], with IN and OUT keys, which is why exactly one
        // command is expected after loading.
        f.write(c.kind == CommandFileCase::Good ? "[03]\r\nIN=D\r\nOUT=xxxx\r\n" : "no sections here\r\n");
    }

    TCommands commands;
    const bool good = c.kind == CommandFileCase::Good;
    EXPECT_EQ(LoadCommandFile(path, commands, prompts), good);
    const QString logged = ReadAll(log.OpenedLogFile());
    if (good) {
        EXPECT_EQ(commands.Count(), 1);
        EXPECT_EQ(prompts.Count(), 0);
        EXPECT_FALSE(logged.contains(QStringLiteral("CmdFormat.ini"))) << logged;
        return;
    }
    // ASSERT stops the test before Questions()[0] is indexed if no box was raised. Exactly one box
    // is required, not one per attempt.
    ASSERT_EQ(prompts.Count(), 1);
    const QString text = prompts.Questions()[0].text;
    // The path must appear wrapped in double quotes, matching the log line checked below.
    EXPECT_TRUE(text.contains(QStringLiteral("\"") + path + QStringLiteral("\""))) << text;
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.reason))) << text;
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Warning"));
    // The log has the same words as a message report.
    EXPECT_TRUE(logged.contains(QStringLiteral("\r\nMESSAGE\r\n"))) << logged;
    // The log holds one line: the quoted path, a colon, the reason, then the fixed sentence,
    // ending in CRLF.
    EXPECT_TRUE(logged.contains(path + QStringLiteral("\": ") + QString::fromLatin1(c.reason) +
                                QStringLiteral(". Commands whose data needs these descriptions are not sent.\r\n")))
        << logged;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandFile,
    ::testing::Values(CommandFileCase{"missing", CommandFileCase::Missing, "the file does not exist"},
                      CommandFileCase{"folder", CommandFileCase::Folder, "the file cannot be read"},
                      CommandFileCase{"no_section", CommandFileCase::NoSection, "the file holds no command description"},
                      CommandFileCase{"good", CommandFileCase::Good, ""}),
    [](const ::testing::TestParamInfo<CommandFileCase>& info) { return std::string(info.param.name); });
