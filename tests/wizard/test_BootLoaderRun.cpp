// The boot-loader run on its own: the commands it builds, how it shows what the loader said, and
// the whole exchange against the simulated loader on a pty, with every way it can end.
#include <gtest/gtest.h>

#include <QStringList>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <termios.h>

#include "tests/common/Eventually.h"
#include "tests/common/PeerLimits.h"
#include "tests/sim/SimWake.h"

#include "tests/wizard/LoaderTestKit.h"
#include "wizard/BootLoaderRun.h"

namespace {

// Keeps what the run hands to the window; may throw on the n-th call to play a failing window.
class RecordingReport final : public TBootLoaderReport {
public:
    bool ShowMessageText(QString html) override { return count(), Messages << html, true; }
    bool AddStaticText(QString html) override { return count(), Static << html, true; }
    bool StepProgress() override { return count(), ++Steps, true; }
    QStringList Messages, Static;
    int Steps = 0;
    int ThrowAtCall = 0;

private:
    void count()
    {
        if (++calls_ == ThrowAtCall)
            throw std::runtime_error("window failed");
    }
    int calls_ = 0;
};

TBootLoaderSettings SettingsFor(const SimController& sim, std::vector<THexLine> lines, DWORD baud = 57600)
{
    TBootLoaderSettings s;
    s.PortPath = QByteArray::fromStdString(sim.commandPortPath());
    s.Baud = baud;
    SetFixedLoaderCommands(s.Commands);
    EXPECT_EQ(BuildLoaderRegisterCommands({"0A", "F8", "2A", "A6", "63"}, s.Commands), -1);
    s.Lines = std::move(lines);
    // A read returns as soon as the loader's reply begins: seconds cost nothing where it answers.
    // Cases that expect no reply set their own.
    s.ReadTimeoutMs = DWORD(peer::kAnswers.count());
    return s;
}

} // namespace

TEST(BootLoaderCommands, RegisterValuesMustBeTwoHexDigits)
{
    const struct { std::array<QString, 5> values; int bad; const char* usec; const char* ftcon; } cases[] = {
        {{"0A", "F8", "2A", "A6", "63"}, -1, "RWFB0A", "RWEFA6"},
        {{"0a", "f8", "2a", "a6", "63"}, -1, "RWFB0A", "RWEFA6"},   // sent upper case
        {{"0A", "F8", "", "A6", "63"}, 2, nullptr, nullptr},
        {{"0A", "F8", "2A", "6", "63"}, 3, nullptr, nullptr},
        {{"0A", "F8", "2A", "A6", "6G"}, 4, nullptr, nullptr},
        {{" A", "F8", "2A", "A6", "63"}, 0, nullptr, nullptr},
        {{"0A", "F8A", "2A", "A6", "63"}, 1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad);
        TLoaderCommands commands;
        SetFixedLoaderCommands(commands);
        commands[2] = "before";
        EXPECT_EQ(BuildLoaderRegisterCommands(c.values, commands), c.bad);
        if (c.bad >= 0) {
            EXPECT_EQ(commands[2], "before");   // nothing changed
            continue;
        }
        EXPECT_EQ(commands[2], c.usec);
        EXPECT_EQ(commands[5], c.ftcon);
        const char* sizes[] = {"\r", "RREA", "RWFB0A", "RWFCF8", "RWFD2A", "RWEFA6", "RWFE63", "M0000", "E", "L"};
        for (size_t i = 0; i < commands.size(); ++i)
            EXPECT_EQ(commands[i].size(), qsizetype(std::strlen(sizes[i]))) << i;
    }
}

TEST(BootLoaderCommands, RepliesShowOnlyWhatCameUpToAZeroByte)
{
    const struct { QByteArray reply; const char* shown; } cases[] = {
        {"Boot Loader Ver: 2.03\r\n", "Boot Loader Ver: 2.03"},
        {QByteArray("FB=0A\0garbage", 13), "FB=0A"},
        {QByteArray("\0FB", 3), ""},
        {"\x01<b>\x7f\xe9", "\\x01<b>\\x7F\\xE9"},
        {"a\r\nb", "a\\r\\nb"},
        {QByteArray(64, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoaderReplyText(c.reply), QString::fromLatin1(c.shown)) << c.reply.toHex().toStdString();
}

TEST_F(LoaderLine, ProgramsTheFlashWithEveryRecordAndShowsTheDialogue)
{
    QTemporaryDir dir;
    const QByteArray bin = PseudoRandomBytes(3000, 7);
    const auto lines = RecordsOf(ObjcopyHex(dir.path(), "fw.hex", bin));
    StartLoader();
    RecordingReport report;
    std::atomic<bool> stop{false};
    const auto result = RunBootLoader(SettingsFor(sim, lines, 38400), report, stop);

    EXPECT_EQ(result.Code, kLoaderOk) << result.Failure.toStdString();
    EXPECT_TRUE(result.Failure.isEmpty());
    EXPECT_TRUE(loader->erased());
    EXPECT_TRUE(loader->flash() == FlashOf(bin));
    EXPECT_EQ(loader->registers().at("FB"), "0A");
    EXPECT_EQ(loader->registers().at("FE"), "63");
    // The line as the loader needs it: the chosen speed, 8 data bits, no parity, one stop bit,
    // no flow control.
    const auto t = sim.commandTermios();
    ASSERT_TRUE(t);
    EXPECT_EQ(SimController::BaudOf(cfgetospeed(&*t)), 38400u);
    EXPECT_EQ(t->c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    EXPECT_FALSE(t->c_iflag & (IXON | IXOFF));
    for (const auto& e : loader->events())
        EXPECT_EQ(e.baud, 38400u) << e.what;

    // The handshake and the eight set-up replies, then one status line and one step per record.
    ASSERT_EQ(report.Static.size(), 9);
    EXPECT_EQ(report.Static[0], "Boot Loader Ver: 2.03");
    EXPECT_EQ(report.Static[2], "FB=0A");
    EXPECT_EQ(report.Static[8], "Erased");
    const int n = int(lines.size());
    EXPECT_EQ(report.Steps, n);
    ASSERT_EQ(report.Messages.size(), n);
    EXPECT_EQ(report.Messages.first(), QStringLiteral("<P align=\"center\">Line <b>0</b> of <b>%1</b></P>").arg(n));
    EXPECT_EQ(report.Messages.last(), QStringLiteral("<P align=\"center\">Line <b>%1</b> of <b>%2</b></P>").arg(n - 1).arg(n));
    // Each record went out once, with CR LF, right behind "L".
    const std::string sent = Received();
    EXPECT_EQ(sent.find("\rRREARWFB0ARWFCF8RWFD2ARWEFA6RWFE63M0000EL:"), 0u) << sent.substr(0, 60);
    EXPECT_EQ(sent.substr(sent.size() - 13), ":00000001FF\r\n");
}

TEST_F(LoaderLine, EveryWayARunEndsHasItsCodeAndSaysWhatFailed)
{
    QTemporaryDir dir;
    const auto lines = RecordsOf(ObjcopyHex(dir.path(), "fw.hex", PseudoRandomBytes(160, 3)));   // 10 + 1 records
    auto with = [](auto change) {
        SimBootLoaderOptions o;
        change(o);
        return o;
    };
    // What was read of the second: its first 64 bytes, no more.
    const std::string cutVersion = "answered with \"" + std::string(50, 'x') + "Boot Loader Ve\",";
    const struct Case {
        const char* name;
        SimBootLoaderOptions loader;
        int code;
        bool flashTouched;
        const char* failure;      // part of the failure text
        const char* lastSent;     // the last bytes the loader got ("" nothing at all)
    } cases[] = {
        {"silent", with([](auto& o) { o.silent = true; }), kLoaderSilent, false, "No answer to 3 carriage returns", "\r\r\r"},
        {"wrong version", with([](auto& o) { o.version = "Monitor 1.0 <ok>"; }), kLoaderWrongVersion, false,
         "answered with \"Monitor 1.0 <ok>\"", "\r"},
        {"version after a zero byte", with([](auto& o) { o.version = std::string("\0Boot Loader Ver: 1", 19); }),
         kLoaderWrongVersion, false, "answered with \"\"", "\r"},
        // A reply fills the 64-byte buffer: the version is looked for within what was read.
        {"version reply of exactly 64 bytes", with([](auto& o) { o.version = "Boot Loader Ver: " + std::string(45, 'x'); }),
         kLoaderOk, true, "", ":00000001FF\r\n"},
        {"version beyond the 64th byte", with([](auto& o) { o.version = std::string(50, 'x') + "Boot Loader Ver: 1"; }),
         kLoaderWrongVersion, false, cutVersion.c_str(), "\r"},
        {"no reply to a register write", with([](auto& o) { o.noReplyToCommand = 3; }), kLoaderCommandFailed, false,
         "Command \"RWFCF8\" got no reply", "RWFCF8"},
        {"no reply to the erase", with([](auto& o) { o.noReplyToCommand = 8; }), kLoaderCommandFailed, true,
         "Command \"E\" got no reply", "M0000E"},
        {"error at a record", with([](auto& o) { o.errorAtLine = 4; }), kLoaderLineFailed, true,
         "Record 4 of 11 (line 4 of the file) got the reply \"ERR flash write\" instead of \".\" or \"T\"", nullptr},
        {"zero byte for a record", with([](auto& o) { o.errorAtLine = 2, o.errorText = std::string("\0.", 2); }),
         kLoaderLineFailed, true, "Record 2 of 11 (line 2 of the file) got the reply \"\"", nullptr},
        {"hang-up at a record", with([](auto& o) { o.hangUpAtLine = 6; }), kLoaderLineFailed, true,
         "Record 6 of 11 (line 6 of the file) got no reply", nullptr},
        {"\".\" for the end record", with([](auto& o) { o.dotAtEnd = true; }), kLoaderNoEndReply, true,
         "All 11 records were sent, but the reply to the last one was \".\"", ":00000001FF\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.stop();
        sim.clearLog();
        ASSERT_TRUE(sim.start());
        StartLoader(c.loader);
        RecordingReport report;
        std::atomic<bool> stop{false};
        // A loader that never answers is waited for briefly; one that answers and then stops gets
        // seconds for its replies, and its silence is waited out once (a line that hung up ends a
        // read at once).
        auto settings = SettingsFor(sim, lines);
        if (c.loader.silent)
            settings.ReadTimeoutMs = DWORD(peer::kSilent.count());
        else if (c.loader.noReplyToCommand)
            settings.ReadTimeoutMs = DWORD(peer::kStops.count());
        const auto result = RunBootLoader(settings, report, stop);
        EXPECT_EQ(result.Code, c.code);
        EXPECT_EQ(result.FlashTouched, c.flashTouched);
        EXPECT_TRUE(result.Failure.contains(QString::fromLatin1(c.failure))) << result.Failure.toStdString();
        // The simulator reads on its own thread: a last record that got no reply may still be on
        // its way when the run gives up on it.
        if (c.lastSent)
            EXPECT_TRUE(Eventually([&] {
                const std::string got = Received();
                const size_t n = std::strlen(c.lastSent);
                return got.size() >= n && got.compare(got.size() - n, n, c.lastSent) == 0;
            })) << Received();
        const std::string sent = Received();
        if (c.lastSent)
            EXPECT_EQ(sent.substr(sent.size() - std::min(sent.size(), std::strlen(c.lastSent))), c.lastSent) << sent;
        // The run stops at the failing record: nothing after it goes out.
        if (c.code == kLoaderLineFailed) {
            const int failed = c.loader.errorAtLine ? c.loader.errorAtLine : c.loader.hangUpAtLine;
            EXPECT_EQ(std::count(sent.begin(), sent.end(), ':'), failed);
            EXPECT_EQ(report.Steps, failed - 1);
        }
        // Shown replies never carry markup of their own.
        for (const QString& s : report.Static)
            EXPECT_FALSE(s.contains('<')) << s.toStdString();
        // The port is free again whatever happened (a line that hung up is gone).
        if (!sim.vanished()) {
            HANDLE again = comm::CreateFile(sim.commandPortPath().c_str());
            EXPECT_NE(again, nullptr);
            comm::CloseHandle(again);
        }
    }
}

TEST_F(LoaderLine, RunsThatCannotBeginSendNothing)
{
    QTemporaryDir dir;
    const auto lines = RecordsOf(ObjcopyHex(dir.path(), "fw.hex", PseudoRandomBytes(64, 5)));
    StartLoader();
    const struct { const char* name; QByteArray port; DWORD baud; bool stop; int code; const char* failure; } cases[] = {
        {"stopped before it began", {}, 57600, true, kLoaderStopped, ""},
        {"no such port", "/dev/nonexistent-kr7700-port", 57600, false, kLoaderNoPort, "no such port"},
        {"a speed the line cannot take", {}, 12345, false, kLoaderNoPort, "to 12345 baud failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = SettingsFor(sim, lines, c.baud);
        if (!c.port.isEmpty())
            settings.PortPath = c.port;
        RecordingReport report;
        std::atomic<bool> stop{c.stop};
        const auto result = RunBootLoader(settings, report, stop);
        EXPECT_EQ(result.Code, c.code);
        EXPECT_TRUE(result.Failure.contains(QString::fromLatin1(c.failure))) << result.Failure.toStdString();
        EXPECT_FALSE(result.FlashTouched);
        EXPECT_TRUE(report.Static.isEmpty() && report.Messages.isEmpty());
    }
    EXPECT_EQ(Received(), "");
    EXPECT_TRUE(loader->events().empty());
}

// The port opened, but would not run at the chosen speed: that is said in the words the interface
// switch and reset use, not as a port that could not be opened.
TEST_F(LoaderLine, ASpeedThePortRefusesIsNamedAsSuch)
{
    QTemporaryDir dir;
    const auto lines = RecordsOf(ObjcopyHex(dir.path(), "fw.hex", PseudoRandomBytes(64, 5)));
    StartLoader();
    // 12345 baud has no setting on a serial line: the port refuses it as an adapter refuses a
    // speed it cannot run at.
    const auto settings = SettingsFor(sim, lines, 12345);
    RecordingReport report;
    std::atomic<bool> stop{false};
    const auto result = RunBootLoader(settings, report, stop);
    const QString port = QString::fromStdString(sim.commandPortPath());
    const QString refused =
        QStringLiteral("Setting %1 to 12345 baud failed: the port does not take this setting (error 87).").arg(port);
    EXPECT_EQ(result.Code, kLoaderNoPort);
    EXPECT_EQ(result.Failure.toStdString(), refused.toStdString());
    EXPECT_FALSE(result.FlashTouched);
    EXPECT_EQ(BootLoaderFinishMessage(result, settings.PortPath, 0x1a2b).toStdString(),
              QStringLiteral("<FONT  size=\"12\" color=\"#FF0000\"><P align=\"center\"><b>%1</b></P></FONT>"
                             "<P align=\"center\">Nothing was sent. The flash was not changed. Result code -99.</P>")
                  .arg(refused)
                  .toStdString());
    EXPECT_EQ(Received(), "");
    EXPECT_TRUE(loader->events().empty());

    // A port that did not open still says so.
    auto missing = settings;
    missing.PortPath = "/dev/nonexistent-kr7700-port";
    const auto notOpened = RunBootLoader(missing, report, stop);
    EXPECT_TRUE(BootLoaderFinishMessage(notOpened, missing.PortPath, 0x1a2b)
                    .contains("Cannot open COM Port. (/dev/nonexistent-kr7700-port)."));
}

TEST_F(LoaderLine, AnExceptionAfterTheHandshakeEndsTheRunAndClosesThePort)
{
    QTemporaryDir dir;
    const auto lines = RecordsOf(ObjcopyHex(dir.path(), "fw.hex", PseudoRandomBytes(64, 5)));
    StartLoader();
    RecordingReport report;
    report.ThrowAtCall = 3;   // the handshake's line, RREA's, then the window fails
    std::atomic<bool> stop{false};
    const auto result = RunBootLoader(SettingsFor(sim, lines), report, stop);
    EXPECT_EQ(result.Code, kLoaderException);
    EXPECT_TRUE(result.Failure.contains("window failed"));
    HANDLE again = comm::CreateFile(sim.commandPortPath().c_str());
    EXPECT_NE(again, nullptr);
    comm::CloseHandle(again);
}

TEST(BootLoaderMessages, EndOfRunNamesTheCauseTheFlashAndTheCode)
{
    const struct { TBootLoaderResult result; QByteArray port; const char* head; const char* tail; } cases[] = {
        {{kLoaderOk, {}, true}, "/dev/pts/3", "Firmware update completed successfully", nullptr},
        {{kLoaderNoPort, "Opening /dev/a<b> failed: there is no such port.", false}, "/dev/a<b>",
         "Cannot open COM Port. (/dev/a&lt;b&gt;).", "The flash was not changed. Result code -99."},
        {{kLoaderSilent, "No answer", false}, "/dev/x", "No Response to initial CR!", "Result code -3."},
        {{kLoaderWrongVersion, "answered with \"<x>\"", false}, "/dev/x", "No Response to initial CR!",
         "answered with &quot;&lt;x&gt;&quot;"},
        {{kLoaderLineFailed, "Record 3 of 9", true}, "/dev/x", "Thread finished: 00001A2B result: -5",
         "The flash may be erased or half written"},
        {{kLoaderStopped, {}, false}, "/dev/x", "Thread finished: 00001A2B result: -1", "Result code -1."},
    };
    for (const auto& c : cases) {
        const QString text = BootLoaderFinishMessage(c.result, c.port, 0x1a2b);
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.head))) << text.toStdString();
        if (c.tail)
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.tail))) << text.toStdString();
        else
            EXPECT_FALSE(text.contains("Result code")) << text.toStdString();
    }
}

TEST(BootLoaderTool, ServesTheLoaderWritesTheFlashAndGivesTheLineBackOnSigusr1)
{
    InstantLoaderClock clock;
    TLoaderClock::Install(&clock);
    QTemporaryDir dir;
    const QByteArray bin = PseudoRandomBytes(500, 9);
    const auto lines = RecordsOf(ObjcopyHex(dir.path(), "fw.hex", bin));
    const QString flashOut = dir.path() + "/flash.bin";

    QProcess tool;
    tool.start(QStringLiteral(KR_SIM_TOOL), {"--boot-loader", "--no-stream", "--verbose", "--flash-out", flashOut});
    ASSERT_TRUE(tool.waitForStarted());
    QByteArray out;
    auto waitFor = [&](const QByteArray& text) {
        while (!out.contains(text) && tool.waitForReadyRead(5000))
            out += tool.readAllStandardOutput();
        return out.contains(text);
    };
    ASSERT_TRUE(waitFor("ready\n")) << out.toStdString();
    const QByteArray path = out.mid(out.indexOf("command ") + 8).split('\n').first();

    TBootLoaderSettings s;
    s.PortPath = path;
    SetFixedLoaderCommands(s.Commands);
    BuildLoaderRegisterCommands({"0A", "F8", "2A", "A6", "63"}, s.Commands);
    s.Lines = lines;
    s.ReadTimeoutMs = DWORD(peer::kAnswers.count());
    struct : TBootLoaderReport {
        bool ShowMessageText(QString) override { return true; }
        bool AddStaticText(QString) override { return true; }
        bool StepProgress() override { return true; }
    } report;
    std::atomic<bool> stop{false};
    EXPECT_EQ(RunBootLoader(s, report, stop).Code, kLoaderOk);
    // Every command logged with the line's speed; the flash file once the end record came.
    EXPECT_TRUE(waitFor("loader baud=57600 :00000001FF -> T\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("loader baud=57600 RWFB0A -> FB=0A\\r\\n\n"));
    QFile flash(flashOut);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    const QByteArray image = flash.readAll();
    EXPECT_TRUE(std::vector<uint8_t>(image.begin(), image.end()) == FlashOf(bin));

    // The jumper removed: a frame is answered by the controller, a carriage return by no one.
    ::kill(pid_t(tool.processId()), SIGUSR1);
    EXPECT_TRUE(waitFor("controller\n"));
    HANDLE port = comm::CreateFile(path.constData());
    ASSERT_NE(port, nullptr);
    const DCB dcb = BootLoaderDcb(57600);
    comm::SetCommState(port, &dcb);
    const auto frame = SimWakeEncode(0, 0x03, {});
    DWORD n = 0;
    comm::WriteFile(port, frame.data(), DWORD(frame.size()), &n);
    uint8_t reply[64] = {};
    const COMMTIMEOUTS wait{MAXDWORD, MAXDWORD, 2000, 0, 0};
    ASSERT_TRUE(comm::ReadFileTimed(port, reply, sizeof reply, &n, &wait));
    ASSERT_GT(n, 0u);
    EXPECT_EQ(reply[0], 0xC0);
    comm::CloseHandle(port);
    tool.terminate();
    tool.waitForFinished(5000);
    TLoaderClock::Install(nullptr);
}

TEST_F(LoaderLine, ARefusedRecordOfAnArchiveIsNamedByItsEntryAndLine)
{
    TFirmwareLines lines;
    lines.AddPart(":0400000001020304F2\r\n:0400100001020304E2\r\n", "A.HEX");
    lines.AddPart("\r\n:0400200001020304D2\r\n:00000001FF\r\n", "B.HEX");
    ASSERT_TRUE(lines.Finish()) << lines.Error().toStdString();
    StartLoader({.errorAtLine = 3});
    RecordingReport report;
    std::atomic<bool> stop{false};
    const auto result = RunBootLoader(SettingsFor(sim, lines.Lines()), report, stop);
    EXPECT_EQ(result.Code, kLoaderLineFailed);
    EXPECT_TRUE(result.Failure.startsWith("Record 3 of 4 (line 2 of B.HEX) got the reply")) << result.Failure.toStdString();
}
