// The set-speed page: its frames, the worker's writes at each speed and what it makes of failed
// ones, the bytes and speeds that reach a controller's line, and the window around a run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QComboBox>
#include <QSignalSpy>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <future>
#include <set>

#include "device/enum/EnumSerial.h"
#include "device/serial/SerialPort.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimLineMarker.h"
#include "tests/wizard/WizardTestApp.h"
#include "wizard/InterfaceReset.h"
#include "wizard/Wizard.h"
#include "wizard/WizardSeams.h"

namespace {
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// The bytes the simulator got on its command line so far, once it has read a marker written
// behind them on `port` (the test's own hold on the line; opened for the call when none).
Bytes ReceivedSoFar(const SimController& sim, HANDLE port = nullptr)
{
    // A handle the caller already holds is reused, since a second open of a port held elsewhere
    // fails (see the held-port cases below); only a handle opened here is closed again.
    HANDLE own = port ? nullptr : OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
    const SimLineSoFar line = SimReadSoFar(sim, port ? port : own);
    if (own)
        CloseCOM(own);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void; an unmarked read still returns whatever bytes were seen.
    EXPECT_TRUE(line.marked) << "the simulator did not read the line in time";
    return line.raw;
}

// Joins the parts in order; an empty list gives an empty vector.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One attempt the worker made on the line.
struct Event {
    char what;       // 'S' set-up, 'V' speed, a frame letter A-D (lower case: the write was refused)
    // The line's speed when the attempt was made; for 'S' it is the set-up speed.
    uint32_t baud;
};

// A fake line that logs each set-up, speed change and write into the fixture's log, and refuses
// opening, speeds or writes as its Script says. Its results go through references to the fixture's
// dcb, timeouts and closed flag, so they can be checked after the worker has dropped the line.
// Those objects must outlive it.
class RecordingLine : public TResetLine {
public:
    // The defaults let every open, speed and write succeed.
    struct Script {
        bool opens = true;
        std::set<uint32_t> refusedSpeeds;
        std::set<std::pair<char, uint32_t>> refusedWrites;   // (frame, speed); speed 0: at every speed
    };
    RecordingLine(const Script& script, const TResetFrames& frames, std::vector<Event>& log, DCB& setupDcb,
                  COMMTIMEOUTS& setupTimeouts, bool& closed)
        : script_(script), frames_(frames), log_(log), setupDcb_(setupDcb), setupTimeouts_(setupTimeouts), closed_(closed)
    {
    }
    // The cause is set on success too, but only a refused open makes it visible through OpenCause.
    bool Open(const QByteArray&, QString& cause) override
    {
        cause = QStringLiteral("held for the test");
        return script_.opens;
    }
    void Purge() override {}
    // Always succeeds, and sets baud_ so that any write before the first speed change is logged at
    // the set-up speed.
    bool Setup(const DCB& dcb, const COMMTIMEOUTS& timeouts, std::string&) override
    {
        setupDcb_ = dcb;
        setupTimeouts_ = timeouts;
        baud_ = dcb.BaudRate;
        log_.push_back({'S', baud_});
        return true;
    }
    // A refused speed logs nothing and leaves baud_ as it was. WritesBySpeed therefore shows no
    // group for it, and the cause text is the one Refusal().Cause is checked against.
    bool SetSpeed(const DCB& dcb, std::string& cause) override
    {
        if (script_.refusedSpeeds.count(dcb.BaudRate)) {
            cause = "refused for the test";
            return false;
        }
        baud_ = dcb.BaudRate;
        log_.push_back({'V', baud_});
        return true;
    }
    bool Write(const Bytes& bytes) override
    {
        // A frame is named by comparing its whole byte string with the four frames this line was
        // built with; any other bytes log as '?'.
        const char letter = bytes == frames_.A ? 'A' : bytes == frames_.B ? 'B' : bytes == frames_.C ? 'C'
                          : bytes == frames_.D ? 'D' : '?';
        // Example: {'A', 9600} refuses A only while the line is at 9600, and {'A', 0} refuses it
        // at every speed.
        const bool refused = script_.refusedWrites.count({letter, baud_}) || script_.refusedWrites.count({letter, 0});
        log_.push_back({refused ? char(letter + ('a' - 'A')) : letter, baud_});
        return !refused;
    }
    // The line factory resets this flag for each new line, so it shows whether the current run
    // closed its own line.
    void Close() override { closed_ = true; }

private:
    Script script_;
    TResetFrames frames_;
    std::vector<Event>& log_;
    DCB& setupDcb_;
    COMMTIMEOUTS& setupTimeouts_;
    bool& closed_;
    uint32_t baud_ = 0;
};

// The frame letters written at each speed, "|" between speeds: "aCD|ABCD|..." (lower case: refused).
std::string WritesBySpeed(const std::vector<Event>& log)
{
    // Example: S57600, V9600, a, C, D, V19200, A, B, C, D gives "aCD|ABCD". With no speed change
    // logged the result is "", and writes before the first change join the first group.
    std::string out;
    for (const Event& e : log) {
        if (e.what == 'S')
            continue;
        if (e.what == 'V') {
            if (!out.empty())
                out += '|';
            continue;
        }
        out += e.what;
    }
    return out;
}

const QByteArray kCode = QByteArrayLiteral("AAC2");   // a test-only code whose binary access CRC is C0

// Runs the worker against a RecordingLine with no real port and no real waiting.
class ResetWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        // Pauses are added up instead of slept, so the whole run takes no wall time and its total
        // pause can be checked.
        worker.SetSleeper([this](milliseconds d) { paused += d; });
        // A fresh line is built from the fixture's current script each time the worker asks for
        // one, so a script changed before Execute applies to that run.
        worker.SetLineFactory([this] {
            closed = false;
            // Index 1 is what ResetSpeedIndex gives for 19200, the first speed each run here
            // passes. With another index the fake would log '?' for every write.
            return std::make_unique<RecordingLine>(script, InterfaceResetFrames(kCode, 1), log, dcb, timeouts, closed);
        });
    }
    TInterfaceReset worker;
    RecordingLine::Script script;
    std::vector<Event> log;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool closed = false;
    milliseconds paused{0};
};

// Rewrites the settings file from scratch, so a code left by an earlier case is gone. A null code
// leaves the AccessCode key out entirely, and the folder is created when missing.
void WriteAccessCode(const QByteArray& code)
{
    const QString path = QString::fromStdString(SettingsFilePath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[ProgramParams]\r\n");
    if (!code.isNull())
        f.write("AccessCode=" + code + "\r\n");
}

} // namespace

TEST(ResetFrames, EveryFrameForEverySpeedIndexAndTwoCodes)
{
    // Indexed by t: only frames B and D change with the speed index, while A and C depend on the
    // code alone.
    const uint8_t binaryCrc[] = {0x4E, 0x10, 0xF2, 0xAC, 0x2F};
    const uint8_t textCrc[] = {0x70, 0x2E, 0xCC, 0x92, 0x11};
    const struct {
        const char* code;
        Bytes accessCrc;       // frame A's CRC as it goes on the line
        Bytes textAccessCrc;   // frame C's
    } codes[] = {{"AAC2", {0xDB, 0xDC}, {0xFB}}, {"t3st", {0xD6}, {0xED}}};
    for (const auto& c : codes) {
        for (uint8_t t = 0; t < 5; ++t) {
            SCOPED_TRACE(testing::Message() << c.code << " t=" << int(t));
            // The four code characters go on the line as raw bytes, in A as they stand and in C
            // between double quotes.
            const Bytes code(c.code, c.code + 4);
            const TResetFrames f = InterfaceResetFrames(QByteArray(c.code), t);
            EXPECT_EQ(f.A, Cat({{0xC0, 0x81, 0x02, 0x07, 0x02, 0x00}, code, {0x00}, c.accessCrc}));
            EXPECT_EQ(f.B, (Bytes{0xC0, 0x81, 0x4B, 0x05, 0x02, 0x00, 0x00, 0x00, t, binaryCrc[t]}));
            EXPECT_EQ(f.C, Cat({{0xC0, 0x81, 0x02, 0x0C, '0', '2', '0', '0', ' ', ' ', '"'}, code, {'"'}, c.textAccessCrc}));
            EXPECT_EQ(f.D, (Bytes{0xC0, 0x81, 0x4B, 0x0A, '0', '2', '0', '0', ' ', '0', ' ', '0', ' ', uint8_t('0' + t),
                                  textCrc[t]}));
        }
    }
    // Speeds outside the five listed, such as 1200 or 0, fall back to index 1, the same as 19200.
    const std::pair<int, int> speeds[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}, {1200, 1}, {0, 1}};
    for (auto [baud, index] : speeds)
        EXPECT_EQ(ResetSpeedIndex(baud), index) << baud;
}

// The cases show A and B as one pair and C and D as another: a refused A skips B ("aCD") and a
// refused C skips D ("ABc"), but a refused B or D stops nothing after it. A run is done once at
// least one speed got all four frames written.
TEST_F(ResetWorker, WritesAtEachSpeedAndWhenARunCountsAsDone)
{
    const struct {
        const char* what;
        RecordingLine::Script script;
        const char* writes;
        int result;
    } cases[] = {
        {"every write goes", {}, "ABCD|ABCD|ABCD|ABCD|ABCD", TInterfaceReset::kDone},
        {"A refused at 9600 only: B skipped there", {true, {}, {{'A', 9600}}}, "aCD|ABCD|ABCD|ABCD|ABCD",
         TInterfaceReset::kDone},
        {"only 9600 gets a whole set", {true, {}, {{'A', 19200}, {'C', 38400}, {'D', 57600}, {'B', 115200}}},
         "ABCD|aCD|ABc|ABCd|AbCD", TInterfaceReset::kDone},
        {"A refused everywhere", {true, {}, {{'A', 0}}}, "aCD|aCD|aCD|aCD|aCD", TInterfaceReset::kNoFrameSet},
        {"D refused everywhere", {true, {}, {{'D', 0}}}, "ABCd|ABCd|ABCd|ABCd|ABCd", TInterfaceReset::kNoFrameSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script = c.script;
        log.clear();
        // The pause total is reset for each case, so the check after the loop covers only the last
        // case, where D is refused at every speed yet each speed still pauses five times.
        paused = milliseconds(0);
        EXPECT_EQ(worker.Execute("/dev/ttyTEST", 19200, 57600, kCode), c.result);
        EXPECT_EQ(WritesBySpeed(log), c.writes);
        // The line is closed whatever the result.
        EXPECT_TRUE(closed);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front().what, 'S');
    }
    // Five pauses of 100 ms at each of the five speeds.
    EXPECT_EQ(paused, milliseconds(2500));

    // The line first as the boot-loader run left it: its speed, 8N1, no flow control, lines off.
    EXPECT_EQ(dcb.DCBlength, 28u);
    // The set-up uses the second speed passed to Execute (57600) before any speed change.
    EXPECT_EQ(log.front().baud, 57600u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 1u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    // The OR is zero only when all four flow-control flags are off.
    EXPECT_EQ(dcb.fOutxCtsFlow | dcb.fOutxDsrFlow | dcb.fOutX | dcb.fInX, 0u);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1000u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 10u);
}

// A run stops at the first speed the port refuses. When every speed is refused, the one named is
// 9600, the first tried, and AnySent is false because no frame went out.
TEST_F(ResetWorker, ASpeedThePortRefusesEndsTheRunAndIsNamed)
{
    // Frames at a speed the port did not take would go out at the speed before it.
    const struct {
        const char* what;
        std::set<uint32_t> refused;
        const char* writes;
        int refusedSpeed;
        bool anySent;
    } cases[] = {
        {"one speed refused", {38400}, "ABCD|ABCD", 38400, true},
        {"the last speed refused", {115200}, "ABCD|ABCD|ABCD|ABCD", 115200, true},
        {"every speed refused: nothing written", {9600, 19200, 38400, 57600, 115200}, "", 9600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opens, refuses the listed speeds, and refuses no writes.
        script = {true, c.refused, {}};
        log.clear();
        EXPECT_EQ(worker.Execute("/dev/ttyTEST", 19200, 57600, kCode), TInterfaceReset::kSpeedRefused);
        EXPECT_EQ(WritesBySpeed(log), c.writes);
        EXPECT_TRUE(closed);
        const TFrameSetsSent refusal = worker.Refusal();
        EXPECT_EQ(refusal.RefusedSpeed, c.refusedSpeed);
        EXPECT_EQ(refusal.Cause, "refused for the test");
        EXPECT_EQ(refusal.AnySent, c.anySent);
    }
    // The next run starts clean.
    script = {};
    // A successful run clears the refusal left by the cases above.
    EXPECT_EQ(worker.Execute("/dev/ttyTEST", 19200, 57600, kCode), TInterfaceReset::kDone);
    EXPECT_EQ(worker.Refusal().RefusedSpeed, 0);
    EXPECT_TRUE(worker.Refusal().Cause.empty());
}

TEST_F(ResetWorker, NothingGoesOutWithoutAPortACodeOrWhenStopped)
{
    script.opens = false;
    // A failed open logs nothing, not even the set-up, and passes the line's own cause on.
    EXPECT_EQ(worker.Execute("/dev/ttyTEST", 19200, 57600, kCode), TInterfaceReset::kOpenFailed);
    EXPECT_EQ(worker.OpenCause(), QStringLiteral("held for the test"));
    EXPECT_TRUE(log.empty());

    script.opens = true;
    // A null code, codes of 3 and 5 characters, and a 4-character code holding a newline are all
    // turned down before any line is made.
    for (const QByteArray& code : {QByteArray(), QByteArrayLiteral("abc"), QByteArrayLiteral("abcde"),
                                   QByteArray("ab\ncd", 5).left(4)}) {
        EXPECT_FALSE(worker.Start("/dev/ttyTEST", 19200, 57600, code));
        EXPECT_EQ(worker.Execute("/dev/ttyTEST", 19200, 57600, code), TInterfaceReset::kStopped);
    }
    // Once stopped, even a valid code gives kStopped. The open cause from the first run does not
    // linger into these later runs either.
    worker.Stop();
    EXPECT_EQ(worker.Execute("/dev/ttyTEST", 19200, 57600, kCode), TInterfaceReset::kStopped);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(worker.OpenCause().isEmpty());
}

TEST(ResetLine, BytesAndSpeedsOnAControllersLineAndThePortGoesFree)
{
    EnsureApplication();
    SimController sim(SimOptions{.withStream = false});
    ASSERT_TRUE(sim.start());
    TInterfaceReset worker;
    // Before each pause the controller has taken every frame written so far, so each frame is
    // logged with the speed it went out at (the next speed is set only after the pause).
    int pauses = 0;
    // Before returning, each pause waits until the simulator has read every frame written so far,
    // so a speed change cannot overtake frames still on the line. Pause k of a speed comes after k
    // of its four frames. Example: pause 7 is speed 1, k = 2, so it waits for 4 + 2 = 6 frames.
    worker.SetSleeper([&](milliseconds) {
        const int written = 4 * (pauses / 5) + pauses % 5;
        ++pauses;
        sim.waitForFrames(size_t(written), milliseconds(5000));
    });
    const QByteArray path = QByteArray::fromStdString(sim.commandPortPath());
    ASSERT_EQ(worker.Execute(path, 19200, 57600, kCode), TInterfaceReset::kDone);

    const TResetFrames f = InterfaceResetFrames(kCode, 1);
    const Bytes pass = Cat({f.A, f.B, f.C, f.D});
    // Opening the port again only succeeds because the worker closed it after the run.
    HANDLE own = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    const SimLineSoFar line = SimReadSoFar(sim, own);
    CloseCOM(own);
    ASSERT_TRUE(line.marked);
    // Five identical passes, because the frames are built once with index 1 and do not change with
    // the line's speed.
    EXPECT_EQ(line.raw, Cat({pass, pass, pass, pass, pass}));
    EXPECT_EQ(f.A.end()[-2], 0xDB) << "frame A's CRC C0 goes out stuffed";
    const auto& frames = line.frames;
    // 20 frames: four at each of five speeds.
    ASSERT_EQ(frames.size(), 20u);
    const uint32_t speeds[] = {9600, 19200, 38400, 57600, 115200};
    // The command byte of each frame in order, the third byte of A, B, C and D as built above.
    const uint8_t commands[] = {0x02, 0x4B, 0x02, 0x4B};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].baud, speeds[i / 4]);
        EXPECT_EQ(frames[i].command, commands[i % 4]);
        EXPECT_EQ(frames[i].address, 1);
        EXPECT_TRUE(frames[i].crcOk);
    }
    EXPECT_TRUE(AccessCOM(sim.commandPortPath().c_str())) << "the port is closed after the run";

    // A port held elsewhere: nothing goes out, and the cause is named.
    HANDLE held = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
    ASSERT_NE(held, nullptr);
    // The log is cleared so that the check below counts only bytes sent while the port was held.
    sim.clearLog();
    worker.SetSleeper([](milliseconds) {});
    EXPECT_EQ(worker.Execute(path, 19200, 57600, kCode), TInterfaceReset::kOpenFailed);
    EXPECT_TRUE(worker.OpenCause().contains(QStringLiteral("in use")));
    // The test's held handle carries the marker, since another open would fail.
    EXPECT_TRUE(ReceivedSoFar(sim, held).empty());
    CloseCOM(held);
}

namespace {
// Drives the real wizard window on its set-speed page, with the simulator's port in its list and
// message boxes captured by a scripted prompter.
class SetSpeedPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        WizardPrompter::Install(&prompter);
        ASSERT_TRUE(sim.start());
        qputenv("KR7700_UDEV_SCAN", "0");
        // Set before FillPortList, so the simulator's port is in the list when SelectPort looks it
        // up by name.
        qputenv("KR7700_EXTRA_PORTS", QByteArray::fromStdString(sim.commandPortPath()));
        w.SetOptions(true, true, {});
        w.FillPortList();
        w.SelectPort(QString::fromStdString(sim.commandPortName()));
        w.show();
        // As after a successful programming run.
        w.FProgrammed = true;
        w.GoToPage(TfrmWizard::SetSpeedPage);
    }
    // Undoes the environment and the prompter, so later tests do not see them.
    void TearDown() override
    {
        qunsetenv("KR7700_EXTRA_PORTS");
        qunsetenv("KR7700_UDEV_SCAN");
        WizardPrompter::Install(nullptr);
    }
    QPushButton* button(const char* name) { return w.findChild<QPushButton*>(QString::fromLatin1(name)); }
    void pressSet() { QTest::mouseClick(button("btConnect"), Qt::LeftButton); }

    // Members are built in declaration order, so this runs before the simulator and the window
    // below are made.
    bool app_ = (EnsureApplication(), true);   // before the window is made
    ScriptedWizardPrompter prompter;
    SimController sim{SimOptions{.withStream = false}};
    TfrmWizard w{nullptr};
};
} // namespace

// The sleeper blocks on the shared future, holding the worker in its first pause until the test
// releases it. This lets the locked page be checked while a run is under way.
TEST_F(SetSpeedPage, ARunLocksThePageHoldsTheWindowAndClosesItWhenDone)
{
    WriteAccessCode(kCode);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    w.ThreadConnection().SetSleeper([released](milliseconds) { released.wait(); });
    QSignalSpy finished(&w.ThreadConnection(), &TInterfaceReset::Finished);
    // The whole reminder, "Set" included, fits the page without scrolling.
    auto* reminder = w.findChild<QTextBrowser*>(QStringLiteral("HTMLabel2"));
    // A maximum of 0 means there is nothing to scroll.
    EXPECT_EQ(reminder->verticalScrollBar()->maximum(), 0);
    pressSet();
    ASSERT_TRUE(w.ThreadConnectionRunning());
    EXPECT_FALSE(button("btConnect")->isEnabled());
    EXPECT_FALSE(button("btBack")->isEnabled());
    EXPECT_FALSE(button("btFinish")->isEnabled());
    pressSet();   // a second press starts nothing

    // Every way to close is refused while the frames go out.
    w.close();
    QTest::keyClick(&w, Qt::Key_Escape);
    w.reject();
    w.accept();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(prompter.Texts.isEmpty());

    // With the future ready, this pause and every later one return at once, so the run finishes.
    release.set_value();
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(prompter.Captions, QStringList{QStringLiteral("Result")});
    EXPECT_EQ(prompter.Texts.first(),
              QStringLiteral("Congratulations. \nPlease reboot the controller. Now you can use the following Adjustment "
                             "connection: RS232-BIN-19200"));
    EXPECT_FALSE(w.isVisible()) << "the window closes itself after a successful run";
    EXPECT_TRUE(w.FBaudSet);
    const TResetFrames f = InterfaceResetFrames(kCode, 1);
    // One pass of all four frames at each of the five speeds, with nothing refused.
    const size_t sent = 5 * (f.A.size() + f.B.size() + f.C.size() + f.D.size());
    // The worker has written them all; the simulator reads them on its own thread.
    EXPECT_EQ(ReceivedSoFar(sim).size(), sent);
}

TEST_F(SetSpeedPage, WithoutAnAccessCodeNothingIsSentAndTheWindowMayClose)
{
    // A missing code and a 7-character code are both rejected before any run starts. Texts is
    // cleared each round, so each press must raise exactly one box.
    for (const QByteArray& code : {QByteArray(), QByteArrayLiteral("toolong")}) {
        SCOPED_TRACE(code.constData());
        WriteAccessCode(code);
        prompter.Texts.clear();
        pressSet();
        EXPECT_FALSE(w.ThreadConnectionRunning());
        ASSERT_EQ(prompter.Texts.size(), 1);
        EXPECT_TRUE(prompter.Texts.first().contains(QStringLiteral("AccessCode")));
        EXPECT_TRUE(prompter.Texts.first().contains(QStringLiteral("nothing was sent")));
        EXPECT_TRUE(button("btFinish")->isEnabled());
        EXPECT_TRUE(button("btConnect")->isEnabled());
    }
    EXPECT_TRUE(ReceivedSoFar(sim).empty());
    // With no run started, Finish closes the window.
    QTest::mouseClick(button("btFinish"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(SetSpeedPage, AFailedRunIsReportedAndLeavesTheWindowFreeToClose)
{
    WriteAccessCode(kCode);
    // No waiting between frames, so the failed run reports quickly.
    w.ThreadConnection().SetSleeper([](milliseconds) {});
    // The port held elsewhere: the box names the port and why.
    HANDLE held = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
    ASSERT_NE(held, nullptr);
    QSignalSpy finished(&w.ThreadConnection(), &TInterfaceReset::Finished);
    pressSet();
    ASSERT_TRUE(finished.wait(10000));
    // Released only after Finished, so the whole run saw the port as held.
    CloseCOM(held);
    ASSERT_EQ(prompter.Texts.size(), 1);
    EXPECT_NE(prompter.Captions.first(), QStringLiteral("Result"));
    const QString text = prompter.Texts.first();
    EXPECT_TRUE(text.contains(QString::fromStdString(sim.commandPortPath()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("in use"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("-99"))) << text.toStdString();
    EXPECT_TRUE(w.isVisible());
    // FBaudSet is set by a failed run as well, which stops the reminder blinking (see the last
    // test).
    EXPECT_TRUE(w.FBaudSet);
    EXPECT_TRUE(button("btFinish")->isEnabled());
    EXPECT_TRUE(button("btBack")->isEnabled());
    EXPECT_TRUE(button("btConnect")->isEnabled());
    EXPECT_TRUE(ReceivedSoFar(sim).empty());

    // No port chosen: said so, and the window still closes.
    prompter.Texts.clear();
    w.SelectPort(QStringLiteral("ttyNOPE"));
    pressSet();
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_EQ(prompter.Texts.size(), 1);
    EXPECT_TRUE(prompter.Texts.first().contains(QStringLiteral("no port is chosen"))) << prompter.Texts.first().toStdString();
    w.close();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(SetSpeedPage, ASpeedThePortRefusesIsNamedAndTheWindowMayClose)
{
    WriteAccessCode(kCode);
    RecordingLine::Script script{true, {38400}, {}};
    std::vector<Event> log;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    bool closed = false;
    w.ThreadConnection().SetSleeper([](milliseconds) {});
    // The factory runs when the worker opens its line, so these locals must stay alive until
    // Finished has been seen.
    w.ThreadConnection().SetLineFactory([&] {
        return std::make_unique<RecordingLine>(script, InterfaceResetFrames(kCode, 1), log, dcb, timeouts, closed);
    });
    QSignalSpy finished(&w.ThreadConnection(), &TInterfaceReset::Finished);
    pressSet();
    ASSERT_TRUE(finished.wait(10000));
    // 38400 is the third speed, so only 9600 and 19200 got frames.
    EXPECT_EQ(WritesBySpeed(log), "ABCD|ABCD") << "nothing goes out at or after the refused speed";
    EXPECT_TRUE(closed);
    ASSERT_EQ(prompter.Texts.size(), 1);
    EXPECT_EQ(prompter.Captions.first(), QStringLiteral("Error"));
    EXPECT_EQ(prompter.Texts.first(),
              QStringLiteral("Setting %1 to 38400 baud failed: refused for the test.\nSending stopped there; the "
                             "controller may have got part of the connection settings. (result -3)")
                  .arg(QString::fromStdString(sim.commandPortPath())));
    EXPECT_TRUE(w.isVisible()) << "no success, so the window does not close itself";
    EXPECT_TRUE(w.FBaudSet);
    EXPECT_TRUE(button("btFinish")->isEnabled());
    EXPECT_TRUE(button("btConnect")->isEnabled());
    w.close();
    EXPECT_FALSE(w.isVisible());
}

// Each case builds a fresh window, so no timer is carried over from the one before.
TEST(SetSpeedReminder, BlinksOnlyAfterASuccessfulProgrammingRunUntilSetHasRun)
{
    EnsureApplication();
    const struct {
        bool programmed, baudSet, blinks;
    } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.programmed << c.baudSet);
        TfrmWizard w(nullptr);
        w.SetOptions(true, true, {});
        w.FProgrammed = c.programmed;
        w.FBaudSet = c.baudSet;
        w.GoToPage(TfrmWizard::SetSpeedPage);
        bool blinking = false;
        // Blinking is taken to be any active child timer firing every 500 ms; only a programmed
        // window whose Set has not yet run should have one.
        for (QTimer* timer : w.findChildren<QTimer*>())
            blinking = blinking || (timer->isActive() && timer->interval() == 500);
        EXPECT_EQ(blinking, c.blinks);
    }
}
