// The interface switch: its frames, their order and speeds, what happens without an access code
// or on a port that is held, and the bytes that reach a controller's line.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <future>
#include <optional>
#include <set>

#include "PortsTestSupport.h"
#include "app/common/Prompter.h"
#include "app/ports/InterfaceSwitch.h"
#include "device/serial/SerialPort.h"
#include "tests/sim/SimController.h"

namespace {
// A test-only code; the program takes its own from the settings file.
const QByteArray kCode = QByteArrayLiteral("t3st");

struct Written {
    uint32_t baud;
    uint8_t command;
    std::vector<uint8_t> data;
};

class RecordingSwitchPort : public TSwitchPort {
public:
    std::vector<Written>* log;
    OpenResult openResult = OpenResult::Opened;
    int failWritesOfCommand = -1;
    uint32_t baud = 0;
    bool closed = false;
    DCB* lastDcb = nullptr;
    COMMTIMEOUTS* lastTimeouts = nullptr;
    bool terminal = true;
    std::set<uint32_t> refusedSpeeds;
    // The controller on the line: nullopt answers nothing; empty answers as one that took the
    // binary settings frame it was sent; else this reply data.
    std::optional<std::vector<uint8_t>> reply = std::vector<uint8_t>{};
    std::vector<uint8_t> taken;
    // The port again for the check after the frames: opened as the first time when unset; its
    // set-up refused when asked.
    std::optional<OpenResult> reopenResult;
    bool refuseCheckSetup = false;
    std::set<uint32_t> failWritesAt;
    int opens = 0;
    int setups = 0;

    OpenResult Open(const QString&) override { return ++opens > 1 && reopenResult ? *reopenResult : openResult; }
    std::string OpenFailure() const override { return "gone for the test"; }
    void Purge() override {}
    bool Setup(const DCB& dcb, const COMMTIMEOUTS& t, std::string& cause) override
    {
        if (++setups > 1 && refuseCheckSetup) {
            cause = "refused for the test";
            return false;
        }
        if (lastTimeouts)
            *lastTimeouts = t;
        return SetSpeed(dcb, cause);
    }
    bool SetSpeed(const DCB& dcb, std::string& cause) override
    {
        if (refusedSpeeds.count(dcb.BaudRate)) {
            cause = "refused for the test";
            return false;
        }
        baud = dcb.BaudRate;
        if (lastDcb)
            *lastDcb = dcb;
        return true;
    }
    bool WriteFrame(const TSwitchFrame& f) override
    {
        if (f.Command == failWritesOfCommand || failWritesAt.count(baud))
            return false;
        log->push_back({baud, f.Command, f.Data});
        if (f.Command == 0x4B && f.Data.size() == 5)
            taken = {f.Data[2], f.Data[3], f.Data[4], 0x00, 0x00};
        return true;
    }
    bool IsTerminal() override { return terminal; }
    bool ReadFrame(uint32_t, TSwitchFrame& r) override
    {
        if (!reply || log->empty() || log->back().command != 0x4B || log->back().data.size() != 2)
            return false;
        r.Command = 0x4B;
        r.Data = reply->empty() ? taken : *reply;
        return true;
    }
    void Close() override { closed = true; }
};

class InterfaceSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        PortsTestApp();
        worker.SetSleeper([this](std::chrono::milliseconds d) { waited += d; });
        worker.SetPortFactory([this] {
            auto p = std::make_unique<RecordingSwitchPort>();
            p->log = &log;
            p->openResult = openResult;
            p->failWritesOfCommand = failCommand;
            p->lastDcb = &dcb;
            p->lastTimeouts = &timeouts;
            p->terminal = terminal;
            p->reply = reply;
            p->refusedSpeeds = refusedSpeeds;
            p->reopenResult = reopenResult;
            p->refuseCheckSetup = refuseCheckSetup;
            return p;
        });
    }
    TInterfaceSwitch worker;
    // The recording port never opens it: a path of this test alone, never a device of the
    // machine another run might be using.
    const QString port = QDir(QDir::tempPath()).filePath(QStringLiteral("kr-switch-%1").arg(QCoreApplication::applicationPid()));
    std::vector<Written> log;
    std::chrono::milliseconds waited{0};
    TSwitchPort::OpenResult openResult = TSwitchPort::OpenResult::Opened;
    int failCommand = -1;
    bool terminal = true;
    std::optional<std::vector<uint8_t>> reply = std::vector<uint8_t>{};
    std::set<uint32_t> refusedSpeeds;
    std::optional<TSwitchPort::OpenResult> reopenResult;
    bool refuseCheckSetup = false;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
};
} // namespace

TEST_F(InterfaceSwitch, FiveFramesAtEachOfTheFiveSpeedsInOrder)
{
    EXPECT_EQ(worker.Execute(port, 115200, kCode), TInterfaceSwitch::kDone);
    ASSERT_EQ(log.size(), 26u);
    const uint32_t speeds[] = {9600, 19200, 38400, 57600, 115200};
    const uint8_t order[] = {0x02, 0x4B, 0x02, 0x4B, 0x53};
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].baud, speeds[i / 5]);
        EXPECT_EQ(log[i].command, order[i % 5]);
    }
    // Text settings and binary settings carry baud index 4 for 115200.
    EXPECT_EQ(log[1].data, (std::vector<uint8_t>{'0', '2', '0', '0', ' ', '0', ' ', '0', ' ', '4'}));
    EXPECT_EQ(log[3].data, (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x04}));
    EXPECT_EQ(log[2].data, (std::vector<uint8_t>{0x02, 0x00, 't', '3', 's', 't', 0x00}));
    EXPECT_EQ(log[0].data.size(), 12u);
    // Then, at the target speed, the question whether it worked.
    EXPECT_EQ(log[25].baud, 115200u);
    EXPECT_EQ(log[25].command, 0x4B);
    EXPECT_EQ(log[25].data, (std::vector<uint8_t>{0x02, 0x00}));
    EXPECT_EQ(waited, std::chrono::milliseconds(7000 + 500));
    EXPECT_EQ(worker.FConnectBaud(), 115200);

    // The line as the worker sets it: 8N1, parity checking on, no flow control, lines not driven.
    EXPECT_EQ(dcb.DCBlength, 28u);
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 1u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow | dcb.fOutxDsrFlow | dcb.fOutX | dcb.fInX | dcb.fDsrSensitivity, 0u);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 100u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 10u);
}

TEST_F(InterfaceSwitch, OnlyTheControllersAnswerAtTheTargetSpeedConfirmsTheSwitch)
{
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> reply;
        int result;
        const char* reported;
    } table[] = {
        {"took the settings", std::vector<uint8_t>{}, TInterfaceSwitch::kDone, "RS232 WAKE-BIN 57600 baud"},
        {"silent", std::nullopt, TInterfaceSwitch::kNotConfirmed, ""},
        {"still RS-485", std::vector<uint8_t>{1, 0, 3, 0, 0}, TInterfaceSwitch::kOtherSettings, "RS485 WAKE-BIN 57600 baud"},
        {"another speed", std::vector<uint8_t>{0, 0, 1, 0, 0}, TInterfaceSwitch::kOtherSettings, "RS232 WAKE-BIN 19200 baud"},
        {"a device error", std::vector<uint8_t>{0, 0, 3, 0, 0x10}, TInterfaceSwitch::kNotConfirmed, ""},
        {"too short", std::vector<uint8_t>{0, 0}, TInterfaceSwitch::kNotConfirmed, ""},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        reply = c.reply;
        log.clear();
        EXPECT_EQ(worker.Execute(port, 57600, kCode), c.result);
        EXPECT_EQ(worker.Reported(), QString::fromLatin1(c.reported));
    }

    // A path that is no serial line gets nothing at all.
    terminal = false;
    log.clear();
    EXPECT_EQ(worker.Execute(QStringLiteral("/dev/null"), 57600, kCode), TInterfaceSwitch::kNotTerminal);
    EXPECT_TRUE(log.empty());
}

TEST_F(InterfaceSwitch, BaudIndexOfTheTarget)
{
    const std::pair<int, int> table[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}, {1200, 1}};
    for (auto [baud, index] : table)
        EXPECT_EQ(SwitchBaudIndex(baud), index) << baud;
}

TEST_F(InterfaceSwitch, FailedWritesSkipTheirDependentsAndNoCompleteSetIsAFailure)
{
    failCommand = 0x02;   // both access frames fail: no settings frames, no reset
    EXPECT_EQ(worker.Execute(port, 19200, kCode), TInterfaceSwitch::kNoFrames);
    EXPECT_TRUE(log.empty());

    openResult = TSwitchPort::OpenResult::Busy;
    EXPECT_EQ(worker.Execute(port, 19200, kCode), TInterfaceSwitch::kPortBusy);
    openResult = TSwitchPort::OpenResult::Failed;
    EXPECT_EQ(worker.Execute(port, 19200, kCode), TInterfaceSwitch::kOpenFailed);
}

TEST_F(InterfaceSwitch, ASpeedThePortRefusesEndsTheRunAndIsNamed)
{
    // Frames at a speed the port did not take would go out at the speed before it.
    const struct {
        const char* what;
        std::set<uint32_t> refused;
        int target;
        size_t frames;   // written before the run ended, all at the speeds before the refused one
        int refusedSpeed;
        bool anySent;
    } cases[] = {
        {"a speed of the loop", {38400}, 19200, 10, 38400, true},
        {"the last speed", {115200}, 19200, 20, 115200, true},
        {"the target speed: refused at the set-up", {57600}, 57600, 0, 57600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        refusedSpeeds = c.refused;
        log.clear();
        waited = std::chrono::milliseconds(0);
        EXPECT_EQ(worker.Execute(port, c.target, kCode), TInterfaceSwitch::kSpeedRefused);
        ASSERT_EQ(log.size(), c.frames) << "no check at the target speed either";
        for (const Written& w : log)
            EXPECT_LT(w.baud, uint32_t(c.refusedSpeed));
        EXPECT_EQ(waited, std::chrono::milliseconds(1400 * c.frames / 5));
        const TFrameSetsSent refusal = worker.Refusal();
        EXPECT_EQ(refusal.RefusedSpeed, c.refusedSpeed);
        EXPECT_EQ(refusal.Cause, "refused for the test");
        EXPECT_EQ(refusal.AnySent, c.anySent);
        EXPECT_TRUE(worker.Reported().isEmpty());
    }
    // The next run starts clean.
    refusedSpeeds.clear();
    EXPECT_EQ(worker.Execute(port, 19200, kCode), TInterfaceSwitch::kDone);
    EXPECT_EQ(worker.Refusal().RefusedSpeed, 0);
    EXPECT_TRUE(worker.Refusal().Cause.empty());
}

// Every frame went out; only the port for the check could not be had. That is neither a refused
// speed that stopped the sending nor a controller that did not answer: it is a check not made.
TEST_F(InterfaceSwitch, APortThatCannotBeUsedForTheCheckLeavesTheSwitchUnchecked)
{
    const struct {
        const char* what;
        std::optional<TSwitchPort::OpenResult> reopen;
        bool refuseSetup;
        const char* why;
    } cases[] = {
        {"reopening fails (an adapter pulled out)", TSwitchPort::OpenResult::Failed, false,
         "reopening the port failed: gone for the test"},
        {"reopening finds the port held", TSwitchPort::OpenResult::Busy, false,
         "reopening the port failed: gone for the test"},
        {"the line set-up for the check is refused", std::nullopt, true,
         "setting the port to 57600 baud failed: refused for the test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reopenResult = c.reopen;
        refuseCheckSetup = c.refuseSetup;
        log.clear();
        EXPECT_EQ(worker.Execute(port, 57600, kCode), TInterfaceSwitch::kNotChecked);
        EXPECT_EQ(log.size(), 25u) << "every frame went out, and no question followed";
        EXPECT_EQ(worker.CheckFailure().toStdString(), c.why);
        const TFrameSetsSent sent = worker.Refusal();
        EXPECT_EQ(sent.WholeSets, 5);
        EXPECT_EQ(sent.RefusedSpeed, 0) << "no speed stopped the sending";
        EXPECT_TRUE(worker.Reported().isEmpty());
    }
    // The next run starts clean.
    reopenResult.reset();
    refuseCheckSetup = false;
    EXPECT_EQ(worker.Execute(port, 57600, kCode), TInterfaceSwitch::kDone);
    EXPECT_TRUE(worker.CheckFailure().isEmpty());
}

TEST_F(InterfaceSwitch, WithoutAValidAccessCodeNothingStarts)
{
    for (const QByteArray& code : {QByteArray(), QByteArrayLiteral("abc"), QByteArrayLiteral("abcde"),
                                   QByteArray("ab\ncd", 5).left(4)}) {
        EXPECT_FALSE(worker.Start(port, 19200, code));
        EXPECT_EQ(worker.Execute(port, 19200, code), TInterfaceSwitch::kStopped);
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(InterfaceSwitch, TheWorkerReportsOnTheGuiThread)
{
    // The worker waits in its first pause until the test has tried a second start.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    worker.SetSleeper([released](std::chrono::milliseconds) { released.wait(); });
    QSignalSpy finished(&worker, &TInterfaceSwitch::Finished);
    ASSERT_TRUE(worker.Start(port, 38400, kCode));
    EXPECT_FALSE(worker.Start(port, 38400, kCode)) << "one worker at a time";
    EXPECT_TRUE(worker.Running());
    release.set_value();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), TInterfaceSwitch::kDone);
    EXPECT_EQ(finished.at(0).at(1).toInt(), 38400);
}

namespace {
// The serial port, counting the frames it put on the line.
class CountingSwitchPort : public TSwitchPort {
public:
    explicit CountingSwitchPort(std::atomic<size_t>& written) : written_(written) {}
    OpenResult Open(const QString& path) override { return port_->Open(path); }
    void Purge() override { port_->Purge(); }
    void PurgeInput() override { port_->PurgeInput(); }
    bool Setup(const DCB& dcb, const COMMTIMEOUTS& t, std::string& cause) override { return port_->Setup(dcb, t, cause); }
    bool SetSpeed(const DCB& dcb, std::string& cause) override { return port_->SetSpeed(dcb, cause); }
    bool WriteFrame(const TSwitchFrame& f) override
    {
        const bool ok = port_->WriteFrame(f);
        written_ += ok ? 1 : 0;
        return ok;
    }
    bool IsTerminal() override { return port_->IsTerminal(); }
    bool ReadFrame(uint32_t timeoutMs, TSwitchFrame& reply) override { return port_->ReadFrame(timeoutMs, reply); }
    void Close() override { port_->Close(); }

private:
    std::unique_ptr<TSwitchPort> port_ = MakeSerialSwitchPort();
    std::atomic<size_t>& written_;
};

// The real serial layer against the simulated controller. Each pause lasts until the controller
// has taken every frame sent so far, as the real pauses give it time to: a burst of 25 frames
// would otherwise outrun the check at the target speed, and a check request still on its way
// when the run ends would land in the next case's log.
class InterfaceSwitchLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        PortsTestApp();
        ASSERT_TRUE(sim.start());
        worker.SetPortFactory([this] { return std::make_unique<CountingSwitchPort>(written); });
        worker.SetSleeper([this](std::chrono::milliseconds) { AllTaken(); });
    }
    // The controller has received every frame the switch wrote, check requests included.
    bool AllTaken() { return sim.waitForFrames(written, std::chrono::seconds(10)); }

    SimController sim{SimOptions{.withStream = false}};
    std::atomic<size_t> written{0};
    TInterfaceSwitch worker;
};
} // namespace

TEST_F(InterfaceSwitchLine, TheFramesReachTheLineWithTheirCrcAndThePortGoesFree)
{
    ASSERT_EQ(worker.Execute(QString::fromStdString(sim.commandPortPath()), 19200, kCode), TInterfaceSwitch::kDone);
    ASSERT_TRUE(AllTaken());
    ASSERT_GE(sim.frameCount(), 26u);
    const auto frames = sim.frames();
    EXPECT_EQ(frames.back().command, 0x4B) << "the check at the target speed comes last";
    EXPECT_EQ(frames.back().data, (std::vector<uint8_t>{0x02, 0x00}));
    for (const auto& f : frames)
        EXPECT_TRUE(f.crcOk);
    const std::vector<uint8_t> raw = sim.rawReceived();
    auto contains = [&](const std::vector<uint8_t>& bytes) {
        return std::search(raw.begin(), raw.end(), bytes.begin(), bytes.end()) != raw.end();
    };
    // Text settings for index 1 end in 2E, binary settings in 10; the reset is fixed.
    EXPECT_TRUE(contains({0xC0, 0x81, 0x4B, 0x0A, '0', '2', '0', '0', ' ', '0', ' ', '0', ' ', '1', 0x2E}));
    EXPECT_TRUE(contains({0xC0, 0x81, 0x4B, 0x05, 0x02, 0x00, 0x00, 0x00, 0x01, 0x10}));
    EXPECT_TRUE(contains({0xC0, 0x81, 0x53, 0x02, 0x02, 0x00, 0x0B}));
    EXPECT_TRUE(AccessCOM(sim.commandPortPath().c_str()));

    // A port this program holds: nothing goes out.
    HANDLE held = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
    ASSERT_NE(held, nullptr);
    sim.clearLog();
    EXPECT_EQ(worker.Execute(QString::fromStdString(sim.commandPortPath()), 19200, kCode), TInterfaceSwitch::kPortBusy);
    CloseCOM(held);
    EXPECT_EQ(sim.frameCount(), 0u);
}

TEST_F(InterfaceSwitchLine, SettingsFramesOfEveryTargetSpeedAsTheControllerExpectsThem)
{
    // Target speed, then the CRC of the text and of the binary settings frame.
    const struct {
        int baud;
        uint8_t textCrc, binaryCrc;
    } table[] = {{9600, 0x70, 0x4E}, {19200, 0x2E, 0x10}, {38400, 0xCC, 0xF2}, {57600, 0x92, 0xAC}, {115200, 0x11, 0x2F},
                 {1200, 0x2E, 0x10}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.baud);
        sim.clearLog();
        written = 0;
        ASSERT_EQ(worker.Execute(QString::fromStdString(sim.commandPortPath()), c.baud, kCode), TInterfaceSwitch::kDone);
        ASSERT_TRUE(AllTaken()) << sim.frameCount() << " of " << written;
        const uint8_t i = static_cast<uint8_t>(SwitchBaudIndex(c.baud));
        const std::vector<uint8_t> text = {0xC0, 0x81, 0x4B, 0x0A, '0', '2', '0', '0', ' ', '0', ' ', '0', ' ',
                                           uint8_t('0' + i), c.textCrc};
        const std::vector<uint8_t> binary = {0xC0, 0x81, 0x4B, 0x05, 0x02, 0x00, 0x00, 0x00, i, c.binaryCrc};
        const std::vector<uint8_t> reset = {0xC0, 0x81, 0x53, 0x02, 0x02, 0x00, 0x0B};
        // The five passes put exactly the same bytes on the line; the check follows them.
        std::vector<uint8_t> raw = sim.rawReceived();
        const std::vector<uint8_t> check = {0xC0, 0x81, 0x4B, 0x02, 0x02, 0x00};
        const auto at = std::search(raw.begin(), raw.end(), check.begin(), check.end());
        ASSERT_NE(at, raw.end());
        raw.erase(at, raw.end());
        ASSERT_EQ(raw.size() % 5, 0u) << raw.size() << " " << sim.frameCount();
        const size_t pass = raw.size() / 5;
        const std::vector<uint8_t> first(raw.begin(), raw.begin() + static_cast<long>(pass));
        for (int p = 1; p < 5; ++p)
            EXPECT_TRUE(std::equal(first.begin(), first.end(), raw.begin() + static_cast<long>(p * pass)));
        // Text access (17 bytes with this code), text settings, binary access (12), binary settings, reset.
        ASSERT_EQ(pass, 17u + text.size() + 12u + binary.size() + reset.size());
        EXPECT_TRUE(std::equal(text.begin(), text.end(), first.begin() + 17));
        EXPECT_TRUE(std::equal(binary.begin(), binary.end(), first.begin() + 17 + 15 + 12));
        EXPECT_TRUE(std::equal(reset.begin(), reset.end(), first.end() - 7));
        const std::vector<uint8_t> textAccessHead = {0xC0, 0x81, 0x02, 0x0C, '0', '2', '0', '0', ' ', ' ', '"', 't', '3', 's', 't', '"'};
        EXPECT_TRUE(std::equal(textAccessHead.begin(), textAccessHead.end(), first.begin()));
        const std::vector<uint8_t> binaryAccessHead = {0xC0, 0x81, 0x02, 0x07, 0x02, 0x00, 't', '3', 's', 't', 0x00};
        EXPECT_TRUE(std::equal(binaryAccessHead.begin(), binaryAccessHead.end(), first.begin() + 17 + 15));
    }
}

TEST(InterfaceSwitchMenu, AskFirstNeedTheCodeAndReportTheOutcome)
{
    PortsTestApp();
    FakeEnumerator scan;
    scan.ports = {Scanned(QStringLiteral("ttyKR1"), "RS485 (network)", "", "", false, 1)};
    TempSettings settings;
    TSerialPortList list;
    list.SetEnumerator(&scan);
    RecordingHost host;
    TKR7700Adv device;
    TPortController controller(list, settings.store, [&] { return &device; }, host);
    ScriptedPrompter prompts;
    controller.SetPrompter(&prompts);
    controller.ScanBaud = [] { return 57600; };
    QByteArray code;
    controller.AccessCode = [&] { return code; };
    controller.Rescan();
    std::vector<Written> log;
    controller.Switch().SetSleeper([](std::chrono::milliseconds) {});
    controller.Switch().SetPortFactory([&] {
        auto p = std::make_unique<RecordingSwitchPort>();
        p->log = &log;
        return p;
    });

    // Without a code the user is told so before any question, and nothing is sent.
    controller.TryConnection();
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("AccessCode")));
    EXPECT_FALSE(controller.Switch().Running());

    // With the code, "No" to the question: nothing.
    code = kCode;
    prompts.Forget();
    prompts.AnswerButton(QMessageBox::No);
    controller.TryConnection();
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].text, QStringLiteral("Override connection settings?"));
    EXPECT_FALSE(prompts.Questions()[0].text.contains(QStringLiteral("t3st")));
    EXPECT_TRUE(log.empty());

    prompts.Forget();
    prompts.AnswerButton(QMessageBox::Yes);
    QSignalSpy finished(&controller.Switch(), &TInterfaceSwitch::Finished);
    controller.TryConnection();
    ASSERT_TRUE(finished.wait(5000));
    QCoreApplication::processEvents();
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_EQ(prompts.Questions()[1].caption, QStringLiteral("Result"));
    EXPECT_EQ(prompts.Questions()[1].text,
              QStringLiteral("Congratulations. \nNow you can use the following Adjustment connection: RS232-BIN-57600"));
    EXPECT_EQ(scan.scans.size(), 2u) << "a rescan follows";
    EXPECT_EQ(log.size(), 26u);
    // The progress box saw every speed and the check, and went away.
    EXPECT_EQ(host.switchSpeeds, (std::vector<int>{9600, 9600, 19200, 38400, 57600, 115200, 0}));
    EXPECT_EQ(host.switchEnded, 1);
    // A step handled after the end (inside a box that ran the event loop) shows nothing again.
    controller.SwitchProgressed(0, 6, 6);
    EXPECT_EQ(host.switchSpeeds.size(), 7u);

    // A busy port is reported; the other failures too.
    prompts.Forget();
    controller.ConnectionFinished(TInterfaceSwitch::kPortBusy, 57600);
    controller.ConnectionFinished(TInterfaceSwitch::kOpenFailed, 57600);
    controller.ConnectionFinished(TInterfaceSwitch::kStopped, 57600);
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("in use")));

    // Frames sent but not confirmed: no congratulations, no rescan.
    prompts.Forget();
    controller.ConnectionFinished(TInterfaceSwitch::kNotConfirmed, 57600);
    controller.ConnectionFinished(TInterfaceSwitch::kNotTerminal, 57600);
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("no controller answered at 57600 baud")));
    EXPECT_NE(prompts.Questions()[0].caption, QStringLiteral("Result"));
    EXPECT_TRUE(prompts.Questions()[1].text.contains(QStringLiteral("ttyKR1 is not a serial port")));
    EXPECT_EQ(scan.scans.size(), 2u);
}

namespace {
// The port menu's switch on one listed port, answering Yes, with a port that refuses `refused`.
struct SwitchMenu {
    SwitchMenu()
    {
        scan.ports = {Scanned(QStringLiteral("ttyKR1"), "RS485 (network)", "", "", false, 1)};
        list.SetEnumerator(&scan);
        controller.SetPrompter(&prompts);
        controller.ScanBaud = [] { return 57600; };
        controller.AccessCode = [] { return kCode; };
        controller.Rescan();
        controller.Switch().SetSleeper([](std::chrono::milliseconds) {});
        controller.Switch().SetPortFactory([this] {
            auto p = std::make_unique<RecordingSwitchPort>();
            p->log = &log;
            p->refusedSpeeds = refused;
            p->reopenResult = reopen;
            p->refuseCheckSetup = refuseCheckSetup;
            p->failWritesAt = failWritesAt;
            return p;
        });
    }
    bool app = (PortsTestApp(), true);
    FakeEnumerator scan;
    TempSettings settings;
    TSerialPortList list;
    RecordingHost host;
    TKR7700Adv device;
    TPortController controller{list, settings.store, [this] { return &device; }, host};
    ScriptedPrompter prompts;
    std::vector<Written> log;
    std::set<uint32_t> refused;
    std::optional<TSwitchPort::OpenResult> reopen;
    bool refuseCheckSetup = false;
    std::set<uint32_t> failWritesAt;

    // Runs a switch that the user confirms and returns the warning it ended with ("" when the
    // run did not end in one box after the question).
    QString RunToItsWarning()
    {
        QSignalSpy finished(&controller.Switch(), &TInterfaceSwitch::Finished);
        log.clear();
        prompts.Forget();
        prompts.AnswerButton(QMessageBox::Yes);
        controller.TryConnection();
        if (!finished.wait(5000))
            return QString();
        QCoreApplication::processEvents();
        if (prompts.Count() != 2 || prompts.Questions()[1].caption != QStringLiteral("Warning"))
            return QString();
        return prompts.Questions()[1].text;
    }
};
} // namespace

TEST(InterfaceSwitchMenu, ASpeedThePortRefusesIsNamedAndNothingIsRescanned)
{
    SwitchMenu menu;
    const struct {
        const char* what;
        std::set<uint32_t> refused;
        const char* text;
    } cases[] = {
        {"refused in the loop", {38400},
         "Setting ttyKR1 to 38400 baud failed: refused for the test, so the switch to RS232-BIN-57600 stopped there.\n"
         "The controller may have got part of the settings."},
        {"refused at the set-up", {57600},
         "Setting ttyKR1 to 57600 baud failed: refused for the test, so the switch to RS232-BIN-57600 stopped there.\n"
         "Nothing was sent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        menu.refused = c.refused;
        EXPECT_EQ(menu.RunToItsWarning(), QString::fromLatin1(c.text));
        for (const Written& w : menu.log)
            EXPECT_LT(w.baud, 38400u);
    }
    EXPECT_EQ(menu.scan.scans.size(), 1u) << "no rescan after a run that stopped";
}

TEST(InterfaceSwitchMenu, ACheckThatCouldNotBeMadeSaysWhatWasSentAndWhy)
{
    SwitchMenu menu;
    const QString unknown = QStringLiteral("\nWhether the controller now uses RS232-BIN-57600 is not known.");
    const struct {
        const char* what;
        std::optional<TSwitchPort::OpenResult> reopen;
        bool refuseSetup;
        std::set<uint32_t> failWritesAt;
        size_t frames;
        const char* text;
    } cases[] = {
        {"reopening fails", TSwitchPort::OpenResult::Failed, false, {}, 25,
         "All the connection settings were sent at every speed, but the check at 57600 baud could not be made on "
         "ttyKR1: reopening the port failed: gone for the test."},
        {"the set-up for the check is refused", std::nullopt, true, {}, 25,
         "All the connection settings were sent at every speed, but the check at 57600 baud could not be made on "
         "ttyKR1: setting the port to 57600 baud failed: refused for the test."},
        {"no frame went out at one speed", TSwitchPort::OpenResult::Failed, false, {19200}, 20,
         "The connection settings were sent whole at 4 of the 5 speeds, but the check at 57600 baud could not be "
         "made on ttyKR1: reopening the port failed: gone for the test."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        menu.reopen = c.reopen;
        menu.refuseCheckSetup = c.refuseSetup;
        menu.failWritesAt = c.failWritesAt;
        EXPECT_EQ(menu.RunToItsWarning().toStdString(), (QString::fromLatin1(c.text) + unknown).toStdString());
        EXPECT_EQ(menu.log.size(), c.frames);
    }
    EXPECT_EQ(menu.scan.scans.size(), 1u) << "no rescan without a confirmed switch";
}
