// The one transaction every command runs: framing of the request, tries, reply checks, status
// word and error flags, and the busy object.
#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>

#include "tests/device/serial/PtyPair.h"
#include "tests/sim/SimHeldReply.h"
#include "tests/sim/SimLineMarker.h"
#include "tests/sim/SimLink.h"
#include "tests/common/LockHeldElsewhere.h"

namespace {
class Transaction : public SimLink {
protected:
    // What the simulator got from all the object wrote so far (see SimReadSoFar).
    SimLineSoFar SoFar()
    {
        SimLineSoFar line = SimReadSoFar(sim, dev.GetPortSlot(0)->Handle);
        EXPECT_TRUE(line.marked) << "the simulator never read the marker";
        return line;
    }
};

class AddressedTransaction : public SimLink {
protected:
    AddressedTransaction() : SimLink(SimOptions{.address = 5}) {}
};

TWakePacket Request(CKr7700Device& dev, uint8_t command)
{
    TWakePacket p;
    InitPacket(p);
    p.Command = command;
    dev.BeginFrame(p);
    return p;
}
}

TEST_F(AddressedTransaction, AddressedRequestCarriesTheExtendedAddressFirst)
{
    dev.SetAddress(5, 0x0200);
    uint16_t serial = 0;
    ASSERT_TRUE(dev.ReadSerialNumber(&serial));
    EXPECT_EQ(serial, 1234);
    auto frames = sim.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].address, 5);
    EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0x02, 0x00}));
}

TEST_F(Transaction, AddressZeroSendsNeitherAddressByteNorExtendedAddress)
{
    dev.SetAddress(0, 0x0200);
    ASSERT_TRUE(dev.SetDacMode(1, 2));
    auto frames = sim.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].address, 0);
    EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0x01, 0x02}));
}

TEST_F(Transaction, WrongReplyCommandFailsEvenWithStatusZero)
{
    sim.setFaults(SimFaults{.replyCommand = 0x05});
    uint16_t serial = 0xBEEF;
    EXPECT_FALSE(dev.ReadSerialNumber(&serial));
    EXPECT_EQ(dev.GetErrorFlags(), kErrWrongReplyCommand);
    EXPECT_EQ(serial, 0xBEEF) << "a transport failure must not fill outputs";
    EXPECT_EQ(SoFar().frames.size(), 1u) << "the first reply frame ends the tries";
}

TEST_F(Transaction, ZeroTriesSendsNothing)
{
    auto p = Request(dev, 0x08);
    EXPECT_FALSE(dev.Transact(p, 0));
    EXPECT_EQ(dev.GetErrorFlags(), kErrNoReply);
    EXPECT_TRUE(SoFar().raw.empty());
}

TEST_F(Transaction, SilenceIsRetriedUpToTheTries)
{
    sim.setFaults(SimFaults{.silentNext = 1});
    uint16_t serial = 0;
    EXPECT_TRUE(dev.ReadSerialNumber(&serial));   // two tries
    EXPECT_EQ(serial, 1234);
    EXPECT_EQ(sim.frameCount(), 2u);

    sim.setFaults(SimFaults{.silent = true});
    sim.clearLog();
    EXPECT_FALSE(dev.ReadSerialNumber(&serial));
    EXPECT_EQ(dev.GetErrorFlags(), kErrNoReply);
    EXPECT_EQ(SoFar().frames.size(), 2u);
}

TEST_F(Transaction, AnActionEndsAtItsFirstRequestWithoutAReply)
{
    // The same two requests in and out of an action: on a line that answers, the very same bytes.
    auto run = [&](bool inAction) {
        std::optional<CKr7700Device::TFirstNoReplyEnds> action;
        if (inAction)
            action.emplace(dev);
        uint16_t serial = 0;
        const bool first = dev.SetTelemetryMask(10, 0);   // two tries
        const bool second = dev.ReadSerialNumber(&serial);   // two tries
        return std::pair(first && second, dev.LastFailureText());
    };
    sim.clearLog();
    ASSERT_TRUE(run(false).first);
    const auto healthy = sim.frames();
    sim.clearLog();
    ASSERT_TRUE(run(true).first);
    ASSERT_EQ(sim.frames().size(), healthy.size());
    for (size_t i = 0; i < healthy.size(); ++i) {
        EXPECT_EQ(sim.frames()[i].command, healthy[i].command);
        EXPECT_EQ(sim.frames()[i].data, healthy[i].data);
    }

    const struct {
        const char* name;
        SimFaults faults;
        bool inAction;
        std::vector<uint8_t> sent;   // commands on the line
        uint32_t flags;              // of the last request
        const char* text;            // its failure in words
    } cases[] = {
        {"silent, on its own", SimFaults{.silent = true}, false, {0x40, 0x40, 0x08, 0x08}, kErrNoReply, "no reply"},
        {"silent, in an action", SimFaults{.silent = true}, true, {0x40}, kErrNoReply,
         "not sent: the request before it (0x40) got no reply"},
        {"one reply lost, in an action", SimFaults{.silentNext = 1}, true, {0x40}, kErrNoReply,
         "not sent: the request before it (0x40) got no reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setFaults(c.faults);
        sim.clearLog();
        const auto [ok, text] = run(c.inAction);
        EXPECT_FALSE(ok);
        std::vector<uint8_t> sent;
        for (const auto& f : SoFar().frames)
            sent.push_back(f.command);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(dev.GetErrorFlags(), c.flags);
        EXPECT_EQ(text, c.text);
    }

    // Nested actions share the verdict; once the outer one ends, requests have their tries again.
    sim.setFaults(SimFaults{.silent = true});
    sim.clearLog();
    {
        CKr7700Device::TFirstNoReplyEnds outer(dev);
        {
            CKr7700Device::TFirstNoReplyEnds inner(dev);
            EXPECT_FALSE(dev.SetTelemetryMask(10, 0));
        }
        EXPECT_TRUE(outer.Ended());
        uint16_t serial = 0;
        EXPECT_FALSE(dev.ReadSerialNumber(&serial));
    }
    EXPECT_EQ(SoFar().frames.size(), 1u);
    uint16_t serial = 0;
    EXPECT_FALSE(dev.ReadSerialNumber(&serial));
    EXPECT_EQ(SoFar().frames.size(), 3u);
    EXPECT_EQ(dev.LastFailureText(), "no reply");
}

// A transfer that goes around Transact asks the action for its verdict: none before the first
// request without a reply, that request's command after it, and nothing on another thread.
TEST_F(Transaction, AnEndedActionSaysWhyAfterItsFirstRequestWithoutAReply)
{
    sim.setFaults(SimFaults{.silent = true});
    EXPECT_FALSE(dev.ActionEndedText().has_value()) << "outside an action";
    {
        CKr7700Device::TFirstNoReplyEnds action(dev);
        EXPECT_FALSE(dev.ActionEndedText().has_value()) << "nothing went unanswered yet";
        EXPECT_FALSE(dev.SetTelemetryMask(10, 0));
        EXPECT_EQ(dev.ActionEndedText().value_or(""), "not sent: the request before it (0x40) got no reply");
        std::optional<std::string> elsewhere = "unset";
        std::thread([&] { elsewhere = dev.ActionEndedText(); }).join();
        EXPECT_FALSE(elsewhere.has_value()) << "another thread's transfers are not this action's";
    }
    EXPECT_FALSE(dev.ActionEndedText().has_value()) << "the action is over";
}

// A transfer of the action that went around Transact (a raw block on a worker) and got no reply
// ends the action as one of its own requests would; outside an action it changes nothing.
TEST_F(Transaction, ARawTransferWithoutAReplyEndsTheActionToo)
{
    uint16_t serial = 0;
    dev.EndActionAfter(0x41, false);
    EXPECT_TRUE(dev.ReadSerialNumber(&serial)) << "outside an action";
    {
        CKr7700Device::TFirstNoReplyEnds action(dev);
        dev.EndActionAfter(0x41, false);
        EXPECT_TRUE(action.Ended());
        EXPECT_EQ(dev.ActionEndedText().value_or(""), "not sent: the request before it (0x41) got no reply");
        EXPECT_FALSE(dev.ReadSerialNumber(&serial));
        EXPECT_EQ(dev.LastFailureText(), "not sent: the request before it (0x41) got no reply");
    }
    EXPECT_EQ(FramesSoFar().size(), 1u) << "nothing went out after the unanswered transfer";
}

TEST_F(Transaction, StatusWordIsTakenFromTheLastTwoBytesAndOredIntoTheFlags)
{
    struct Case {
        std::vector<uint8_t> reply;
        bool result;
        uint16_t status;
        uint32_t flags;
    };
    const Case cases[] = {
        {{0x00, 0x04}, false, 0x0004, 0x0004},
        {{0x00, 0x00}, true, 0x0000, 0x0000},
        {{0x11, 0x22, 0x80, 0x00}, true, 0x8000, 0x8000},   // high byte alone is no failure
        // Too short to hold a status word: the word still comes from the last two bytes
        // received (the length byte and the one data byte; the command and the length byte).
        // Such a reply carries nothing, and fails as a bad reply unless its word already
        // forbids reading it (0x0107 says "unknown command").
        {{0x07}, false, 0x0107, 0x0107},
        {{}, false, 0x7000, 0x7000 | kErrBadReply},
    };
    for (const Case& c : cases) {
        sim.setHandler(0x70, [reply = c.reply](const SimRequest&) { return std::optional(reply); });
        auto p = Request(dev, 0x70);
        EXPECT_EQ(dev.Transact(p, 1), c.result);
        EXPECT_EQ(dev.GetStatusWord(), c.status);
        EXPECT_EQ(dev.GetErrorFlags(), c.flags);
    }
}

TEST_F(Transaction, OversizedReplyFailsAsABadReplyAndKeepsTheStatusWord)
{
    auto p0 = Request(dev, 0x08);
    ASSERT_TRUE(dev.Transact(p0, 1));
    sim.setHandler(0x71, [](const SimRequest&) { return std::optional(std::vector<uint8_t>(65, 0x04)); });
    auto p = Request(dev, 0x71);
    EXPECT_FALSE(dev.Transact(p, 1));
    EXPECT_EQ(dev.GetErrorFlags(), kErrBadReply);
    EXPECT_EQ(dev.GetStatusWord(), 0u);
    EXPECT_EQ(p.ReplyLength, 65);

    // The longest frame there is fits the reply area with its terminator.
    sim.setHandler(0x71, [](const SimRequest&) { return std::optional(std::vector<uint8_t>(255, 0xDB)); });
    auto q = Request(dev, 0x71);
    EXPECT_FALSE(dev.Transact(q, 1));
    EXPECT_EQ(q.ReplyLength, 255);
    EXPECT_EQ(q.ReplyData[254], 0xDB);
    EXPECT_EQ(q.ReplyData[255], 0);

    // Nothing of an oversized reply reaches a caller; a raw reader copies at most 64 bytes.
    sim.setHandler(0x04, [](const SimRequest&) { return std::optional(std::vector<uint8_t>(200, 'x')); });
    uint8_t buffer[80];
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_FALSE(dev.ReadFirmware(buffer));
    EXPECT_EQ(dev.GetErrorFlags(), kErrBadReply);
    EXPECT_EQ(buffer[0], 0);
    sim.setHandler(0x04, [](const SimRequest&) {
        std::vector<uint8_t> text(62, 'x');
        std::memcpy(text.data(), "v2.340", 6);   // a whole firmware text: it ends in its version
        return std::optional(SimWithStatus(text));
    });
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_TRUE(dev.ReadFirmware(buffer));
    EXPECT_EQ(buffer[61], 'x');
    EXPECT_EQ(buffer[63], 0) << "the status bytes are copied too";
    EXPECT_EQ(buffer[64], 0xEE);
}

TEST_F(Transaction, StatusTextListsEveryBitAndCountsTheNonFatalOnes)
{
    std::string text = "head\n";
    EXPECT_TRUE(dev.StatusText(text, 0x12));
    EXPECT_EQ(text, "head\nUnknown command\n\rError in parameters or command format\n\r");
    EXPECT_EQ(dev.NonFatalStatusCount, 2);
    std::string fatal;
    EXPECT_FALSE(dev.StatusText(fatal, 0x81));
    EXPECT_EQ(fatal, "Error EEPROM\n\rVoltage supply error\n\r");
    EXPECT_EQ(dev.NonFatalStatusCount, 2);
    std::string z;
    EXPECT_FALSE(dev.StatusText(z, 0x08));
    EXPECT_EQ(z, "TEC voltage at Z-metering does not drop for too long\n\r");
}

TEST_F(Transaction, BusyObjectFailsAtOnceSendsNothingAndLeavesOutputsAlone)
{
    // Another thread is inside a transaction: hold the lock the way it would.
    LockHeldElsewhere busy(dev.Lock);
    dev.ErrorFlags = 0x1234;   // the holder's result in the making

    float kp = -1, ki = -2, kd = -3;
    TDeviceStatus device{7, 7, 7, 7, 7};
    EXPECT_FALSE(dev.ReadPidCoefficients(0, &kp, &ki, &kd));
    EXPECT_TRUE(dev.WasBusy());
    EXPECT_FALSE(dev.ReadDeviceStatus(&device, nullptr, nullptr));   // rule A is false when busy
    EXPECT_FALSE(dev.Ping());
    EXPECT_FALSE(dev.CloseAllPorts());
    EXPECT_TRUE(dev.GetPortSlot(0)->Open);
    // The port slots stay as the holder uses them: every change is turned away, and says so.
    const HANDLE commandPort = dev.GetPortSlot(0)->Handle;
    TPortSlot other;
    InitPortSlot(other);
    other.Open = 1;
    EXPECT_FALSE(dev.RegisterPorts(&other, &other));
    EXPECT_TRUE(dev.WasBusy());
    EXPECT_FALSE(dev.ReleasePortSlot(0));
    TPortSlot copy;
    EXPECT_FALSE(dev.CopyPortSlot(0, copy));
    bool ran = false;
    EXPECT_FALSE(dev.WithLock([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(dev.TryLock().owns_lock());
    EXPECT_EQ(dev.GetPortSlot(0)->Handle, commandPort);
    EXPECT_EQ(dev.GetPortSlot(1)->Open, 0);
    EXPECT_EQ(kp, -1);
    EXPECT_EQ(ki, -2);
    EXPECT_EQ(kd, -3);
    EXPECT_EQ(device.isEEPROM, 7);
    EXPECT_EQ(dev.GetErrorFlags(), 0x1234u) << "a busy caller must not wipe the holder's flags";

    busy.Release();
    EXPECT_TRUE(SoFar().raw.empty());

    EXPECT_TRUE(dev.ReadPidCoefficients(0, &kp, &ki, &kd));
    EXPECT_FALSE(dev.WasBusy());
    EXPECT_EQ(kp, 10.0f);

    // Free again: the same calls go through, and the lock is re-entrant for its holder.
    ASSERT_TRUE(dev.CopyPortSlot(0, copy));
    EXPECT_EQ(copy.Handle, commandPort);
    {
        auto lock = dev.TryLock();
        ASSERT_TRUE(lock.owns_lock());
        EXPECT_TRUE(dev.ReadPidCoefficients(0, &kp, &ki, &kd)) << "its holder still transacts";
        EXPECT_TRUE(dev.ReleasePortSlot(0));
    }
    EXPECT_EQ(dev.GetPortSlot(0)->Handle, nullptr);
    EXPECT_EQ(dev.GetPortSlot(0)->Open, 0);
    EXPECT_TRUE(dev.RegisterPorts(&copy, nullptr));
    EXPECT_EQ(dev.GetPortSlot(0)->Handle, commandPort);
}

TEST_F(Transaction, SecondThreadDuringARealTransactionIsTurnedAway)
{
    // The reply is held until the second thread has been turned away: the first transaction is
    // under way then, however the machine schedules the two.
    SimHeldReply held(sim, 0x08);
    std::atomic<bool> slowResult{false};
    std::thread slow([&] {
        uint16_t serial = 0;
        slowResult = dev.ReadSerialNumber(&serial);
    });
    const bool requested = sim.waitForFrames(1, std::chrono::seconds(10));
    uint8_t mask = 0x55;
    const bool second = requested && dev.ReadAdcChannelMask(&mask);
    const bool turnedAway = dev.WasBusy();
    held.Release();
    slow.join();
    ASSERT_TRUE(requested);
    EXPECT_FALSE(second);
    EXPECT_TRUE(turnedAway);
    EXPECT_EQ(mask, 0x55);
    EXPECT_TRUE(slowResult);
    EXPECT_EQ(FramesSoFar().size(), 1u);
}

TEST_F(Transaction, PingTakesAnyFrameAndKeepsTheStatusWord)
{
    auto p = Request(dev, 0x70);   // unknown command: status 0x0002
    dev.Transact(p, 1);
    ASSERT_EQ(dev.GetStatusWord(), 0x0002);
    sim.setFaults(SimFaults{.replyCommand = 0x44, .extraStatusBits = 0x0010});
    EXPECT_TRUE(dev.Ping());
    EXPECT_EQ(dev.GetErrorFlags(), 0u);
    EXPECT_EQ(dev.GetStatusWord(), 0x0002);
    sim.setFaults(SimFaults{.silent = true});
    EXPECT_FALSE(dev.Ping());
    EXPECT_EQ(dev.GetErrorFlags(), kErrNoReply);
    EXPECT_EQ(SoFar().frames.size(), 3u) << "one attempt only";
}

TEST(PacketValues, BigEndianFloatsAndIntegersRoundTrip)
{
    CKr7700Device dev;
    dev.SetAddress(0, 0);
    TWakePacket p;
    InitPacket(p);
    dev.BeginFrame(p);
    EXPECT_EQ(dev.PutValue(p, 300.5f), 4);
    EXPECT_EQ(dev.PutValue(p, uint16_t(0x1234)), 2);
    EXPECT_EQ(dev.PutValue(p, uint8_t(0xAB)), 1);
    EXPECT_EQ(std::vector<uint8_t>(p.Data, p.WritePos),
              (std::vector<uint8_t>{0x43, 0x96, 0x40, 0x00, 0x12, 0x34, 0xAB}));
    // The request area has room for 65 bytes and not one more.
    while (p.WritePos < p.Data + 64)
        dev.PutValue(p, uint8_t(0));
    EXPECT_EQ(dev.PutValue(p, uint16_t(1)), 0);
    EXPECT_EQ(dev.PutValue(p, uint8_t(1)), 1);
    EXPECT_EQ(dev.PutValue(p, uint8_t(1)), 0);

    std::memcpy(p.ReplyData, "\x43\x96\x40\x00\xFF\xFF\xFF\xFE", 8);
    p.ReadPos = p.ReplyData;
    float f = 0;
    int32_t i = 0;
    p.ReadPos += dev.GetValue(p, f);
    p.ReadPos += dev.GetValue(p, i);
    EXPECT_EQ(f, 300.5f);
    EXPECT_EQ(i, -2);
    p.ReadPos = p.ReplyData + 254;
    uint32_t u = 7;
    EXPECT_EQ(dev.GetValue(p, u), 0);
    EXPECT_EQ(u, 7u);
}

// A worker transacts in a loop while the GUI side does what it does with ports: registers the
// slots again, applies time-outs to the command port and purges it under the object's lock, and
// opens and closes another port (the shared comm records). Every transaction that ran succeeds:
// nothing of the GUI side came between its request and its reply. Run under ThreadSanitizer in
// CI, this is also the check that none of it races.
TEST_F(Transaction, AWorkerTransactsWhileTheGuiSideChangesSlotsAndTimeouts)
{
    PtyPair other;
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0}, failed{0}, busy{0};
    std::thread worker([&] {
        while (!stop) {
            uint16_t serial = 0;
            if (dev.ReadSerialNumber(&serial))
                ++ran;
            else if (dev.WasBusy())
                ++busy;
            else
                ++failed;
        }
    });
    TPortSlot command;
    ASSERT_TRUE(dev.CopyPortSlot(0, command) || dev.WasBusy());
    for (int round = 0; round < 40 || ran < 20; ++round) {
        TPortSlot copy;
        if (dev.CopyPortSlot(0, copy))
            dev.RegisterPorts(&copy, nullptr);
        dev.WithLock([&] {
            const COMMTIMEOUTS t{MAXDWORD, MAXDWORD, 800u + round % 3, 0, 1000};
            comm::SetCommTimeouts(dev.Ports[0].Handle, &t);
            dev.Ports[0].Timeouts = t;
            PurgeCOM(dev.Ports[0].Handle);
        });
        HANDLE h = OpenCOM(other.cpath(), 9600 + 9600 * (round % 2), nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        CurrentTimeouts.ReadTotalTimeoutConstant = 500;
        CloseCOM(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (round > 2000)
            break;
    }
    stop = true;
    worker.join();
    EXPECT_GE(ran.load(), 20);
    EXPECT_EQ(failed.load(), 0) << ran << " ran, " << busy << " turned away";
}

// A line that hangs up (a pulled converter, a closed pseudo-terminal) ends the transfer at the
// failed read or write with kErrPortGone, never with "no reply": nothing was waited out and no
// further try is made.
TEST_F(Transaction, AHungUpLineEndsTheTransferAsPortGone)
{
    struct Case {
        const char* name;
        bool vanishBefore;     // the line is gone before the request
        bool vanishOnRequest;  // the controller hangs up instead of replying
        bool vanishWhileWaiting; // the line hangs up while the reply is awaited
    };
    const Case cases[] = {
        {"gone before the request", true, false, false},
        {"hangs up on the request", false, true, false},
        {"hangs up during the wait", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimController line;
        InstallCommandSet(line);
        ASSERT_TRUE(line.start());
        HANDLE h = OpenCOM(line.commandPortPath().c_str(), 19200, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        CKr7700Device device;
        TPortSlot slot;
        InitPortSlot(slot);
        slot.Handle = h;
        slot.Open = 1;
        slot.CommandInterface = 1;
        ASSERT_TRUE(device.RegisterPorts(&slot, nullptr));

        if (c.vanishBefore)
            line.vanish();
        if (c.vanishOnRequest)
            line.setFaults(SimFaults{.vanishOnRequest = true});
        std::thread puller;
        if (c.vanishWhileWaiting) {
            line.setFaults(SimFaults{.silent = true});
            puller = std::thread([&line] {
                if (line.waitForFrames(1, std::chrono::seconds(5)))
                    line.vanish();
            });
        }
        // One try: had the wait run out before the hang-up was seen, the flags would say no reply.
        uint8_t raw[64];
        std::memset(raw, 0x5A, sizeof raw);
        EXPECT_FALSE(device.ReadFirmware(raw));
        if (puller.joinable())
            puller.join();
        EXPECT_EQ(device.GetErrorFlags(), kErrPortGone);
        EXPECT_EQ(device.GetErrorFlags() & kErrNoReply, 0u);
        EXPECT_NE(device.GetErrorFlags() & kErrMaskFatal, 0u) << "every caller's transport test sees it";
        EXPECT_EQ(raw[0], 0x5A) << "nothing is parsed from a gone line";
        EXPECT_LE(line.frameCount(), 1u);

        // Every later call fails the same way at once, with as many tries as it likes.
        uint16_t serial = 0;
        EXPECT_FALSE(device.ReadSerialNumber(&serial));   // two tries
        EXPECT_EQ(device.GetErrorFlags(), kErrPortGone);
        EXPECT_FALSE(device.SetRegulationMode(0, rmIdle, 0, 3));
        EXPECT_EQ(device.GetErrorFlags(), kErrPortGone);
        EXPECT_FALSE(device.Ping());
        EXPECT_EQ(device.GetErrorFlags(), kErrPortGone);
        EXPECT_LE(line.frameCount(), 1u) << "nothing more reached the line";
        device.CloseAllPorts();
    }
}

TEST_F(Transaction, EveryRequestOnTheLineIsReportedWithWhatBecameOfIt)
{
    std::vector<std::pair<uint8_t, TExchangeOutcome>> noted;
    std::mutex notedLock;
    dev.ExchangeDone = [&](uint8_t command, TExchangeOutcome outcome) {
        std::lock_guard<std::mutex> guard(notedLock);
        noted.emplace_back(command, outcome);
    };
    using O = TExchangeOutcome;
    uint16_t serial = 0;
    uint8_t raw[64] = {};
    const struct {
        const char* name;
        SimFaults faults;
        std::function<void()> call;
        std::vector<std::pair<uint8_t, TExchangeOutcome>> expected;
    } cases[] = {
        {"answered", {}, [&] { dev.ReadSerialNumber(&serial); }, {{0x08, O::Answered}}},
        {"refused: an answer all the same", {.statusOnly = true}, [&] { dev.ReadSerialNumber(&serial); },
         {{0x08, O::Answered}}},
        {"a reply to another command: something answers", {.replyCommand = 0x05},
         [&] { dev.ReadSerialNumber(&serial); }, {{0x08, O::Answered}}},
        {"silent: one note for the request, whatever its tries", {.silent = true}, [&] { dev.ReadSerialNumber(&serial); },
         {{0x08, O::NoReply}}},
        {"silent in an action: the requests held back are not on the line", {.silent = true},
         [&] {
             CKr7700Device::TFirstNoReplyEnds action(dev);
             dev.SetTelemetryMask(10, 0);
             dev.ReadSerialNumber(&serial);
         },
         {{0x40, O::NoReply}}},
        {"the ping", {.silent = true}, [&] { dev.Ping(); }, {{0x03, O::NoReply}}},
        {"zero tries send nothing", {},
         [&] {
             auto p = Request(dev, 0x08);
             dev.Transact(p, 0);
         },
         {}},
        // A wait for a controller that answers nothing while it works: the silence it expects
        // is no news; an answer is, and so is a wait that ends without one.
        {"silence a wait expects", {.silent = true},
         [&] {
             CKr7700Device::TSilenceExpected silence;
             dev.Ping();
             dev.Ping();
         },
         {}},
        {"an answer in such a wait", {},
         [&] {
             CKr7700Device::TSilenceExpected silence;
             dev.Ping();
         },
         {{0x03, O::Answered}}},
        {"such a wait ending without its answer: its last silence, once", {.silent = true},
         [&] {
             CKr7700Device::TSilenceExpected silence;
             dev.Ping();
             auto p = Request(dev, 0x05);
             dev.Transact(p, 1);
             silence.NoteNoReply();
             silence.NoteNoReply();
         },
         {{0x05, O::NoReply}}},
        {"an answer after the silence leaves nothing to tell", {.silent = true},
         [&] {
             CKr7700Device::TSilenceExpected silence;
             dev.Ping();
             sim.clearFaults();
             dev.Ping();
             silence.NoteNoReply();
         },
         {{0x03, O::Answered}}},
        {"another thread's silence is told as always", {.silent = true},
         [&] {
             CKr7700Device::TSilenceExpected silence;
             std::thread([&] { dev.Ping(); }).join();
         },
         {{0x03, O::NoReply}}},
        {"the line hangs up", {.vanishOnRequest = true}, [&] { dev.ReadFirmware(raw); }, {{0x04, O::PortGone}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setFaults(c.faults);
        {
            std::lock_guard<std::mutex> guard(notedLock);
            noted.clear();
        }
        c.call();
        std::lock_guard<std::mutex> guard(notedLock);
        EXPECT_EQ(noted, c.expected);
    }

    // A caller turned away while another thread holds the object sent nothing: nothing is noted.
    {
        std::lock_guard<std::mutex> guard(notedLock);
        noted.clear();
    }
    LockHeldElsewhere held(dev.Lock);
    EXPECT_FALSE(dev.ReadSerialNumber(&serial));
    EXPECT_TRUE(dev.WasBusy());
    std::lock_guard<std::mutex> guard(notedLock);
    EXPECT_TRUE(noted.empty());
}

TEST_F(Transaction, ARequestWithoutAReplyIsNamedAfterTheLineAsItIsWhenNamed)
{
    // The reply time ran out; by the time the failure is put into words the line may have hung
    // up (the controller's side was closed just then): then the line is the reason.
    const struct {
        const char* name;
        bool inAction;    // a second request of the same action is held back
        bool hangUp;      // the line goes away after the time-out
        const char* text;
    } cases[] = {
        {"the line is still there", false, false, "no reply"},
        {"the line went away", false, true, "the port is gone"},
        {"held back, the line still there", true, false, "not sent: the request before it (0x40) got no reply"},
        {"held back, the line went away", true, true, "the port is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimController line;
        InstallCommandSet(line);
        ASSERT_TRUE(line.start());
        CKr7700Device device;
        ASSERT_NE(WireSimCommandPort(line, device, 19200, 19200), nullptr);
        line.setFaults(SimFaults{.silent = true});
        {
            std::optional<CKr7700Device::TFirstNoReplyEnds> action;
            if (c.inAction)
                action.emplace(device);
            EXPECT_FALSE(device.SetTelemetryMask(10, 0));
            if (c.inAction) {
                uint16_t serial = 0;
                EXPECT_FALSE(device.ReadSerialNumber(&serial));
            }
            EXPECT_NE(device.GetErrorFlags() & kErrNoReply, 0u);
            if (c.hangUp)
                line.vanish();
            EXPECT_EQ(device.LastFailureText(), c.text);
        }
        device.CloseAllPorts();
        line.stop();
    }
}
