// The terminal's send against the simulated controller: what goes on the line and what the
// log shows, in both WAKE forms, with the refusals and the line's faults.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/terminal/TerminalSender.h"
#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"
#include "tests/common/PeerLimits.h"
#include "tests/sim/SimHeldReply.h"
#include "tests/sim/SimLineMarker.h"
#include "tests/sim/SimLink.h"
#include "tests/common/LockHeldElsewhere.h"

namespace {
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "kr7700-terminal-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

Bytes Ascii(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

struct SenderCase {
    const char* name;
    bool symbolic;             // the controller's and the port row's WAKE form
    const char* address;
    const char* line;
    SimFaults faults;
    std::vector<QString> log;  // exact lines; a line ending in "*" is matched as a prefix
    int frames;                // frames the controller received
    Bytes data;                // the data of the one frame, when given
};

class SenderLink : public SimLinkOf<CKr7700Device> {
protected:
    explicit SenderLink(bool symbolic) : SimLinkOf(Options(symbolic)) {}
    static SimOptions Options(bool symbolic)
    {
        SimOptions o;
        o.wakeForm = symbolic ? 1 : 0;
        return o;
    }
    static void SetUpTestSuite()
    {
        App();
        TCommands table;
        ASSERT_TRUE(LoadCommandFormats(std::string(qgetenv("KR7700_SOURCE_DIR").constData()) + "/resources/CmdFormat.ini", table));
    }

    std::vector<QString> Run(const TTerminalInput& input, uint32_t perByteMs = 300)
    {
        std::vector<QString> lines;
        const TTerminalPlan plan = PlanTerminalSend(input);
        if (!plan.Ok) {
            lines.push_back(plan.FailLine);
            return lines;
        }
        const std::atomic<bool> cancel{false};
        RunTerminalExchange(plan, dev.Ports[0].Handle, dev, CurrentTimeouts, &cancel,
                            [&](const QString& l) { lines.push_back(l); }, perByteMs);
        return lines;
    }

    // One row of a case table: the log it writes and the frames the controller sees.
    void CheckCase(const SenderCase& c, bool symbolic)
    {
        SCOPED_TRACE(c.name);
        sim.clearLog();
        if (symbolic)
            sim.setInterfaceSettings({0, 1, 1});
        sim.setFaults(c.faults);
        const auto lines = Run({dev.Ports[0].Handle, symbolic, QString::fromLatin1(c.address), QString::fromLatin1(c.line)});
        sim.clearFaults();
        ExpectLog(lines, c.log);
        ASSERT_TRUE(c.frames == 0 || sim.waitForFrames(size_t(c.frames), 2s));
        const auto frames = sim.frames();
        ASSERT_EQ(int(frames.size()), c.frames);
        if (!c.data.empty())
            EXPECT_EQ(frames.front().data, c.data);
    }

    static void ExpectLog(const std::vector<QString>& got, const std::vector<QString>& want)
    {
        ASSERT_EQ(got.size(), want.size()) << (got.empty() ? "" : got.back().toStdString());
        for (size_t i = 0; i < want.size(); ++i) {
            if (want[i].endsWith(QLatin1Char('*')))
                EXPECT_TRUE(got[i].startsWith(want[i].chopped(1))) << got[i].toStdString();
            else
                EXPECT_EQ(got[i].toStdString(), want[i].toStdString());
        }
    }
};

class BinarySender : public SenderLink {
protected:
    BinarySender() : SenderLink(false) {}
};
class SymbolicSender : public SenderLink {
protected:
    SymbolicSender() : SenderLink(true) {}
};

SimFaults Faults(std::function<void(SimFaults&)> f)
{
    SimFaults faults;
    f(faults);
    return faults;
}

const SenderCase kBinaryCases[] = {
    {"identifier", false, "01-0200", "03", {}, {"0103> ", "0103< 7700 00 00"}, 1, {0x02, 0x00}},
    {"telemetry counter", false, "01-0200", "46", {}, {"0146> ", "0146< *"}, 1, {0x02, 0x00}},
    {"telemetry decoded at 0300", false, "01-0300", "46", {}, {"0146> ", "0146< 2 295.149994 295.149994 0.000000 0.000000 00 00"}, 1,
     {0x03, 0x00}},
    {"lower-case code and data", false, "01-0200", "3d 1", {}, {"013D> 1", "013D< 1 253.149994 353.149994 30 00 00"}, 1,
     {0x02, 0x00, 0x01}},
    {"code 0x80 refused", false, "01-0200", "80", {}, {"0180>  --- CMD failed"}, 0, {}},
    {"code not hexadecimal", false, "01-0200", "G3 1", {}, {"01G3> 1 --- CMD failed"}, 0, {}},
    {"code run into data", false, "01-0200", "3D1", {}, {"013D>  --- CMD failed"}, 0, {}},
    {"address above 7F", false, "80-0200", "03", {}, {"8003>  --- CMD failed"}, 0, {}},
    {"address without advanced address", false, "01-02", "03", {}, {"0103>  --- CMD failed"}, 0, {}},
    {"address not hexadecimal", false, "0x-0200", "03", {}, {"0X03>  --- CMD failed"}, 0, {}},
    // A command the description file does not know would go out without its data.
    {"command without a request format", false, "01-0200", "12 1", {},
     {"0112> 1 --- command 0x12 has no request format in \"CmdFormat.ini\"; nothing was sent"}, 0, {}},
    // A code with bit 7 after the address is no frame to the frame read.
    {"reply code 0x80 and above", false, "01-0200", "03", Faults([](SimFaults& f) { f.replyCommand = 0x85; }),
     {"0103> ", " --- RX failed"}, 1, {}},
    {"silence", false, "01-0200", "03", Faults([](SimFaults& f) { f.silent = true; }), {"0103> ", " --- RX failed"}, 1,
     {}},
    {"reply that is no frame", false, "01-0200", "03", Faults([](SimFaults& f) { f.corruptCrc = true; }),
     {"0103> ", " --- RX failed"}, 1, {}},
};

const SenderCase kSymbolicCases[] = {
    {"interface settings as text", true, "01-0200", "4B", {}, {"014B> ", "014B< 0 1 1 0000"}, 1, Ascii("0200")},
    {"identifier as text", true, "01-0200", "03", {}, {"0103> ", "0103< 30464 0000"}, 1, Ascii("0200")},
    {"temperature limits as text", true, "01-0200", "3D 1", {}, {"013D> 1", "013D< 1 253.15 353.15 30 0000"}, 1,
     Ascii("0200 1")},
    {"write of four fields is ten characters", true, "01-0200", "4B 1 1 2", {}, {"014B> 1 1 2", "014B< 0000"}, 1,
     Ascii("0200 1 1 2")},
    {"wrong field count", true, "01-0200", "3D 1 2", {}, {"013D> 1 2", "013D< 0010"}, 1, Ascii("0200 1 2")},
    {"telemetry at 0300 as text", true, "01-0300", "46", {}, {"0146> ", "0146< 1 295.15 295.15 0 0 0000"}, 1,
     Ascii("0300")},
    {"unprintable reply bytes", true, "01-0200", "03", Faults([](SimFaults& f) {
         SimRequest r;
         r.address = 1;
         r.command = 0x03;
         f.rawReply = SimController::ReplyBytes(r, {'<', 'i', 'm', 'g', 0x07, 0xC0, '>'});
     }),
     {"0103> ", "0103< <img\\x07\\xC0>"}, 1, {}},
    {"code 0x80 refused in symbolic form too", true, "01-0200", "85 1", {}, {"0185> 1 --- CMD failed"}, 0, {}},
    // The text form goes out as typed: it needs no request format.
    {"command without a request format as text", true, "01-0200", "12 1", {}, {"0112> 1", "0112< *"}, 1,
     Ascii("0200 1")},
};

TEST_F(BinarySender, EachCaseLogsAndSendsWhatItShould)
{
    for (const SenderCase& c : kBinaryCases)
        CheckCase(c, false);
}

TEST_F(SymbolicSender, EachCaseLogsAndSendsWhatItShould)
{
    for (const SenderCase& c : kSymbolicCases)
        CheckCase(c, true);
}

TEST_F(SymbolicSender, TextLongerThanAFrameCarriesIsRefused)
{
    const QString line = QStringLiteral("03 ") + QString(250, QLatin1Char('1'));
    // "0200", a blank and 250 digits: exactly the 255 bytes a frame carries.
    EXPECT_EQ(Run({dev.Ports[0].Handle, true, QStringLiteral("01-0200"), line}).size(), 2u);
    EXPECT_EQ(Run({dev.Ports[0].Handle, true, QStringLiteral("01-0200"), line + QStringLiteral("2")}).back(),
              QStringLiteral("0103> ") + line.mid(3) + QStringLiteral("2 --- CMD failed"));
    const SimLineSoFar sent = SimReadSoFar(sim, dev.Ports[0].Handle);
    ASSERT_TRUE(sent.marked);
    EXPECT_EQ(sent.frames.size(), 1u);
}

TEST_F(BinarySender, BusyObjectSendsNothing)
{
    LockHeldElsewhere busy(dev.Lock);
    const auto lines = Run({dev.Ports[0].Handle, false, QStringLiteral("01-0200"), QStringLiteral("03")});
    busy.Release();
    ExpectLog(lines, {QStringLiteral("0103>  --- busy")});
    const SimLineSoFar sent = SimReadSoFar(sim, dev.Ports[0].Handle);
    ASSERT_TRUE(sent.marked);
    EXPECT_TRUE(sent.frames.empty());
}

TEST_F(BinarySender, StreamPortIsRefusedWhileTelemetryStreams)
{
    OpenStreamPort();
    dev.Streaming = 1;
    std::vector<QString> lines;
    const TTerminalPlan plan = PlanTerminalSend({dev.Ports[1].Handle, false, QStringLiteral("01-0200"), QStringLiteral("03")});
    RunTerminalExchange(plan, dev.Ports[1].Handle, dev, CurrentTimeouts, nullptr,
                        [&](const QString& l) { lines.push_back(l); }, 100);
    dev.Streaming = 0;
    ExpectLog(lines, {QStringLiteral("0103>  --- telemetry streams on this port")});
    EXPECT_TRUE(sim.rawStreamReceived().empty());
}

// The worker holds the object's lock for the whole exchange, hands its lines to the GUI thread
// in order and leaves the program-wide time-out record alone.
TEST_F(BinarySender, WorkerExchangeHoldsTheLockAndReportsOnTheGuiThread)
{
    TTerminalSender sender([this] { return &dev; });
    std::vector<QString> lines;
    bool linesOnGuiThread = true;
    QObject::connect(&sender, &TTerminalSender::Line, [&](const QString& l) {
        lines.push_back(l);
        linesOnGuiThread = linesOnGuiThread && QThread::currentThread() == App().thread();
    });
    QSignalSpy finished(&sender, &TTerminalSender::Finished);
    CurrentTimeouts.ReadTotalTimeoutConstant = 4321;
    // The reply is held until the object has been found busy: the terminal's exchange is under
    // way then, however the machine schedules the worker.
    auto held = std::make_unique<SimHeldReply>(sim, 0x03);

    ASSERT_TRUE(sender.Send({dev.Ports[0].Handle, false, QStringLiteral("01-0200"), QStringLiteral("03")}));
    EXPECT_TRUE(sender.Running());
    EXPECT_FALSE(sender.Send({dev.Ports[0].Handle, false, QStringLiteral("01-0200"), QStringLiteral("03")}));
    const bool requested = sim.waitForFrames(1, 10s);
    const bool pinged = requested && dev.Ping();   // the terminal's exchange has the object
    const bool busy = dev.WasBusy();
    held->Release();
    ASSERT_TRUE(requested);
    EXPECT_FALSE(pinged);
    EXPECT_TRUE(busy);

    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_FALSE(sender.Running());
    ExpectLog(lines, {QStringLiteral("0103> "), QStringLiteral("0103< 7700 00 00")});
    EXPECT_TRUE(linesOnGuiThread);
    EXPECT_EQ(CurrentTimeouts.ReadTotalTimeoutConstant, 4321u);
    EXPECT_EQ(FramesSoFar().size(), 1u);
}

TEST_F(BinarySender, ClosedPortSendsNothingAndDestroyingMidExchangeJoinsTheWorker)
{
    auto sender = std::make_unique<TTerminalSender>([this] { return &dev; });
    sender->SetReplyByteMs(1000);
    QSignalSpy lines(sender.get(), &TTerminalSender::Line);
    EXPECT_FALSE(sender->Send({nullptr, false, QStringLiteral("01-0200"), QStringLiteral("03")}));
    EXPECT_EQ(lines.count(), 0);
    sim.setFaults(Faults([](SimFaults& f) { f.silent = true; }));
    ASSERT_TRUE(sender->Send({dev.Ports[0].Handle, false, QStringLiteral("01-0200"), QStringLiteral("03")}));
    ASSERT_TRUE(sim.waitForFrames(1, 2s));
    sender.reset();   // cancels, and joins once the bounded read has given up
    sim.clearFaults();
    EXPECT_TRUE(dev.Ping());
}

// What the exchange tells its caller besides the log: nothing when the request went to the line
// (whatever came back), the reason when nothing went out or nothing can after it. A frame on the
// command port is told to the object's ExchangeDone like every request there, with what became
// of it; one on another port, or none at all, is not.
TEST_F(BinarySender, TheExchangeSaysWhyNothingWentOut)
{
    using O = TExchangeOutcome;
    using Noted = std::vector<std::pair<uint8_t, TExchangeOutcome>>;
    std::mutex notedLock;
    Noted noted;
    dev.ExchangeDone = [&](uint8_t command, TExchangeOutcome outcome) {
        std::lock_guard<std::mutex> guard(notedLock);
        noted.emplace_back(command, outcome);
    };
    const struct {
        const char* name;
        std::function<void()> before;
        int slot;                   // the port the terminal's row stands for
        const char* notSent;
        Noted told;
    } cases[] = {
        {"answered", [] {}, 0, "", {{0x03, O::Answered}}},
        {"silent", [this] { sim.setFaults(Faults([](SimFaults& f) { f.silent = true; })); }, 0, "", {{0x03, O::NoReply}}},
        {"on the stream port", [this] { sim.clearFaults(); OpenStreamPort(); }, 1, "", {}},
        {"controller hangs up instead of answering", [this] { sim.setFaults(Faults([](SimFaults& f) { f.vanishOnRequest = true; })); },
         0, "the port is gone", {{0x03, O::PortGone}}},
        {"line already gone", [] {}, 0, "the port is gone", {{0x03, O::PortGone}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        {
            std::lock_guard<std::mutex> guard(notedLock);
            noted.clear();
        }
        const HANDLE port = dev.Ports[c.slot].Handle;
        const TTerminalPlan plan = PlanTerminalSend({port, false, QStringLiteral("01-0200"), QStringLiteral("03")});
        // A reply ends the read: seconds where one comes, a short wait where none does.
        const bool answers = !c.told.empty() && c.told[0].second == O::Answered;
        const QString why = RunTerminalExchange(plan, port, dev, CurrentTimeouts, nullptr, [](const QString&) {},
                                                uint32_t((answers ? peer::kAnswers : peer::kSilent).count()));
        EXPECT_EQ(why.toStdString(), c.notSent);
        std::lock_guard<std::mutex> guard(notedLock);
        EXPECT_EQ(noted, c.told);
    }
    {
        std::lock_guard<std::mutex> guard(notedLock);
        noted.clear();
    }
    LockHeldElsewhere busy(dev.Lock);
    const TTerminalPlan plan = PlanTerminalSend({dev.Ports[0].Handle, false, QStringLiteral("01-0200"), QStringLiteral("03")});
    EXPECT_EQ(RunTerminalExchange(plan, dev.Ports[0].Handle, dev, CurrentTimeouts, nullptr, [](const QString&) {}, 200),
              QStringLiteral("the controller is busy with another transfer"));
    busy.Release();
    std::lock_guard<std::mutex> guard(notedLock);
    EXPECT_TRUE(noted.empty()) << "nothing went out";
}
} // namespace
