// Raw text blocks against the simulated controller's raw tap: what goes on the line, and that
// every way a controller can fail to deliver ends the read in bounded time with what came.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "device/commands/CommandFormats.h"
#include "device/serial/SerialPort.h"
#include "device/transfer/RawBlock.h"
#include "tests/common/Eventually.h"
#include "tests/common/PeerLimits.h"
#include "tests/device/transfer/RawBlockTestLimits.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimLineMarker.h"

namespace {
using namespace std::chrono_literals;

constexpr uint8_t kRead = 0x41, kWrite = 0x42;

std::string Text(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back("0123456789ABCDEF"[i % 16]);
    return s;
}

// For a text that comes: the simulator gets seconds for each character, which costs nothing when
// it sends at once. Short pauses: the simulator reads the trigger as soon as it comes.
TRawBlockLimits TestLimits()
{
    TRawBlockLimits l;
    l.FirstChar = peer::kAnswers;
    l.Gap = peer::kAnswers;
    l.PauseBefore = 20ms;
    l.PauseAfter = 20ms;
    l.PauseBeforeText = 50ms;
    return l;
}

class RawBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearCommandFormatTable();
        std::strcpy(CommandFormatTable[kRead].Out, "xxxx");
        std::strcpy(CommandFormatTable[kWrite].Out, "xxxx");
        // The handlers run on the simulator's thread: what the test body set is taken under the
        // lock (the line between the two is no ordering the race checker can see).
        sim.setHandler(kRead, [this](const SimRequest&) -> std::optional<std::vector<uint8_t>> {
            std::unique_lock lk(m);
            const std::string t = text;
            const SimRawSendFaults f = sendFaults;
            lk.unlock();
            sim.rawTap().armSend(t, f);
            return std::nullopt;
        });
        sim.setHandler(kWrite, [this](const SimRequest&) -> std::optional<std::vector<uint8_t>> {
            std::unique_lock lk(m);
            const size_t cut = cutAt;
            lk.unlock();
            sim.rawTap().armReceive(552, [this](const std::string& got, bool complete) {
                std::lock_guard lk(m);
                stored = got;
                storedComplete = complete;
            }, cut);
            return std::nullopt;
        });
        ASSERT_TRUE(sim.start()) << sim.errorText();
        port = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override
    {
        if (port)
            CloseCOM(port);
        sim.stop();
    }

    SimController sim{SimOptions{.withStream = false}};
    HANDLE port = nullptr;
    std::string text = Text(548);
    SimRawSendFaults sendFaults;
    size_t cutAt = std::numeric_limits<size_t>::max();
    std::mutex m;
    std::string stored;
    bool storedComplete = false;

    // Puts one byte on the line behind whatever the program wrote and waits until the armed tap
    // has taken it: by then the simulator has read everything that came before.
    void SendMarkerToTheTap()
    {
        const uint8_t marker = kMarker;
        DWORD written = 0;
        ASSERT_TRUE(comm::WriteFile(port, &marker, 1, &written));
        ASSERT_EQ(written, 1u);
        ASSERT_TRUE(Eventually([&] { return !sim.rawOutsideFrames().empty(); })) << "the tap never took the marker";
    }
    static constexpr uint8_t kMarker = 0x55;
};

TEST_F(RawBlockTest, WholeTextInArrivalOrderAndThePortTimeoutsKept)
{
    COMMTIMEOUTS before{};
    ASSERT_TRUE(comm::GetCommTimeouts(port, &before));
    size_t lastProgress = 0;
    const auto r = ReadRawBlock(port, 1, kRead, "0200", TRawWakeForm::Binary, 548, TestLimits(),
                                [&](size_t done, size_t expected) {
                                    EXPECT_EQ(expected, 548u);
                                    EXPECT_GT(done, lastProgress);
                                    lastProgress = done;
                                });
    EXPECT_EQ(r.Outcome, TRawBlockOutcome::Complete);
    EXPECT_EQ(r.Code(), 1);
    EXPECT_EQ(r.Count, 548u);
    EXPECT_EQ(r.Text, text);
    EXPECT_EQ(lastProgress, 548u);

    const auto frames = sim.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].address, 1);
    EXPECT_EQ(frames[0].command, kRead);
    EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0x02, 0x00}));
    // The trigger went raw, outside any frame.
    EXPECT_EQ(sim.rawTap().triggers(), 1u);
    EXPECT_EQ(sim.rawReceived().back(), '0');

    COMMTIMEOUTS after{};
    ASSERT_TRUE(comm::GetCommTimeouts(port, &after));
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(RawBlockTest, ControllerThatFailsToDeliverEndsTheReadWithWhatCame)
{
    struct Case {
        const char* name;
        SimRawSendFaults faults;
        TRawBlockLimits limits;
        TRawBlockOutcome outcome;
        size_t count;
    };
    // The long pause outlasts the gap limit by seconds, so a reader that wakes late still finds
    // nothing come; the short one is far below it.
    const Case cases[] = {
        {"silent after the trigger", {.silent = true}, NeverStarts(TestLimits()), TRawBlockOutcome::Silent, 0},
        {"only 300 characters", {.onlyChars = 300}, StopsPartWay(TestLimits()), TRawBlockOutcome::Gap, 300},
        {"a long pause at 100", {.pauseAt = 100, .pause = peer::kStops + 3s}, StopsPartWay(TestLimits()), TRawBlockOutcome::Gap,
         100},
        {"a short pause at 100", {.pauseAt = 100, .pause = 60ms}, StopsPartWay(TestLimits()), TRawBlockOutcome::Complete, 548},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lk(m);
            sendFaults = c.faults;
        }
        const auto r = ReadRawBlock(port, 1, kRead, "0200", TRawWakeForm::Binary, 548, c.limits);
        EXPECT_EQ(r.Outcome, c.outcome);
        EXPECT_EQ(r.Count, c.count);
        EXPECT_EQ(r.Text, text.substr(0, c.count));
        EXPECT_EQ(r.Code(), 1);
        sim.rawTap().disarm();
    }
}

TEST_F(RawBlockTest, TextSlowerThanTheWholeBlockAllowsIsOvertime)
{
    // The line is said to run ten times faster than the controller sends, and the controller
    // holds the rest of its text back far beyond the whole block's limit: its first characters
    // get seconds to come (the block's own allowance), and no gap ends the read first.
    {
        std::lock_guard lk(m);
        sendFaults = {.pauseAt = 100, .pause = 60s};
    }
    TRawBlockLimits limits = TestLimits();
    limits.Baud = 192000;
    limits.TotalExtra = peer::kStops;
    limits.Gap = 60s;
    const auto r = ReadRawBlock(port, 1, kRead, "0200", TRawWakeForm::Binary, 548, limits);
    sim.rawTap().disarm();
    EXPECT_EQ(r.Outcome, TRawBlockOutcome::Overtime);
    EXPECT_GT(r.Count, 0u);
    EXPECT_LE(r.Count, 100u);
    EXPECT_EQ(r.Text, text.substr(0, r.Count));
}

TEST_F(RawBlockTest, CancelEndsTheReadAtOnce)
{
    std::atomic<bool> cancel{false};
    {
        std::lock_guard lk(m);
        sendFaults = {.pauseAt = 50, .pause = 5s};
    }
    TRawBlockLimits limits = TestLimits();
    limits.Gap = 10s;
    const auto r = ReadRawBlock(port, 1, kRead, "0200", TRawWakeForm::Binary, 548, limits,
                                [&](size_t done, size_t) {
                                    if (done >= 50)
                                        cancel = true;
                                },
                                &cancel);
    EXPECT_EQ(r.Outcome, TRawBlockOutcome::Cancelled);
    EXPECT_EQ(r.Count, 50u);
}

TEST_F(RawBlockTest, NothingSentWithoutPortOrWithARequestThatIsNotTheTwoAddressBytes)
{
    struct Case {
        const char* name;
        HANDLE handle;
        uint8_t command;
        const char* text;
        TRawWakeForm form;
        TRawBlockOutcome outcome;
    };
    const Case cases[] = {
        {"no port", nullptr, kRead, "0200", TRawWakeForm::Binary, TRawBlockOutcome::NoPort},
        {"no request format for the command", port, 0x1E, "0200", TRawWakeForm::Binary, TRawBlockOutcome::Refused},
        {"text the format cannot take whole", port, kRead, "02", TRawWakeForm::Binary, TRawBlockOutcome::Refused},
        {"symbolic text not four characters", port, kRead, "200", TRawWakeForm::Symbolic, TRawBlockOutcome::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ReadRawBlock(c.handle, 1, c.command, c.text, c.form, 548, TestLimits());
        EXPECT_EQ(r.Outcome, c.outcome);
        EXPECT_EQ(r.Code(), -1);
        EXPECT_EQ(r.Count, 0u);
    }
    const SimLineSoFar line = SimReadSoFar(sim, port);
    ASSERT_TRUE(line.marked);
    EXPECT_TRUE(line.raw.empty());
}

TEST(RawRequest, SymbolicFormSendsTheCharactersBinaryTheEncodedBytes)
{
    ClearCommandFormatTable();
    std::strcpy(CommandFormatTable[0x1E].Out, "xxxx");
    EXPECT_EQ(EncodeRawRequest(0x1E, "0200", TRawWakeForm::Symbolic), (std::vector<uint8_t>{'0', '2', '0', '0'}));
    EXPECT_EQ(EncodeRawRequest(0x1E, "0300", TRawWakeForm::Binary), (std::vector<uint8_t>{0x03, 0x00}));
    // A format that makes more than the address of the text is refused as well.
    std::strcpy(CommandFormatTable[0x1E].Out, "xxxx xx");
    EXPECT_EQ(EncodeRawRequest(0x1E, "0200 05", TRawWakeForm::Binary), std::nullopt);
}

TEST_F(RawBlockTest, LineGoneBeforeTheRequestIsNotSent)
{
    sim.vanish();
    const auto r = ReadRawBlock(port, 1, kRead, "0200", TRawWakeForm::Binary, 548, TestLimits());
    EXPECT_EQ(r.Outcome, TRawBlockOutcome::NotSent);
    EXPECT_EQ(r.Code(), 0);
}

TEST_F(RawBlockTest, WriteSendsTheFrameThenTheWholeTextRaw)
{
    const std::string dump = Text(552);
    const auto r = WriteRawBlockData(port, 1, kWrite, {0x02, 0x00}, dump, TestLimits());
    EXPECT_EQ(r.Outcome, TRawBlockOutcome::Complete);
    EXPECT_EQ(r.Count, 552u);
    ASSERT_TRUE(sim.waitForFrames(1, 10s));
    ASSERT_TRUE(Eventually([&] { return sim.rawTap().receives() > 0; })) << "the receive never ended";
    std::lock_guard lk(m);
    EXPECT_EQ(stored, dump);
    EXPECT_TRUE(storedComplete);
    EXPECT_EQ(sim.frames()[0].data, (std::vector<uint8_t>{0x02, 0x00}));
}

TEST_F(RawBlockTest, ReceiveCutShortLeavesTheRestToTheFrameDecoder)
{
    {
        std::lock_guard lk(m);
        cutAt = 100;
    }
    const auto r = WriteRawBlockData(port, 1, kWrite, {0x02, 0x00}, Text(552), TestLimits());
    EXPECT_EQ(r.Outcome, TRawBlockOutcome::Complete);
    ASSERT_TRUE(Eventually([&] { return sim.rawTap().receives() > 0; })) << "the receive never ended";
    std::lock_guard lk(m);
    EXPECT_EQ(stored, Text(100));
    EXPECT_FALSE(storedComplete);
}

TEST_F(RawBlockTest, CancelDuringThePauseSendsNoText)
{
    std::atomic<bool> cancel{true};
    const auto r = WriteRawBlockData(port, 1, kWrite, {0x02, 0x00}, Text(552), TestLimits(), &cancel);
    EXPECT_EQ(r.Outcome, TRawBlockOutcome::Cancelled);
    EXPECT_EQ(r.Count, 0u);
    // The frame went out: the simulator's handler arms its receive when it reads it. Bytes the
    // program wrote after the frame would reach the armed tap before the marker does.
    ASSERT_TRUE(Eventually([&] { return sim.rawTap().armed(); })) << "the simulator never read the frame";
    SendMarkerToTheTap();
    EXPECT_EQ(sim.rawOutsideFrames(), std::vector<uint8_t>{kMarker}) << "no text before the marker";
    EXPECT_EQ(sim.rawTap().receives(), 0u);
    EXPECT_TRUE(sim.rawTap().armed());
}
} // namespace
