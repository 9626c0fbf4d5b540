// Telemetry: line length, line parsing, the polled read and the streamed reader.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "tests/common/Eventually.h"
#include "tests/sim/SimLink.h"

namespace {
class Telemetry : public SimLink {
protected:
    // Waits (bounded) until the reader has parsed `count` lines.
    bool WaitForLines(uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (dev.ReaderLines < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Streams the lines "n 1.5;" (mask 0x0002) for n = 1..count a few at a time, each batch once
    // the reader has parsed the one before: the stream port holds a few kilobytes, and what does
    // not fit is lost as on a real line.
    bool StreamCounted(int count)
    {
        const uint64_t before = dev.ReaderLines;
        for (int n = 1; n <= count;) {
            std::string text;
            for (const int end = std::min(count, n + 49); n <= end; ++n)
                text += "\n" + std::to_string(n) + " 1.5;\r";
            sim.writeStream(text);
            if (!WaitForLines(before + uint64_t(n - 1)))
                return false;
        }
        return true;
    }
    // Bytes the simulator wrote to the stream that wait, unread, on the program's side of it.
    size_t WaitingOnTheStream()
    {
        int n = 0;
        return ioctl(comm::NativeHandle(streamPort), FIONREAD, &n) == 0 ? size_t(n) : 0;
    }
};

TTelemetryData Filled(float v)
{
    TTelemetryData t;
    t.Counter = -7;
    for (int bit = 0; bit < 7; ++bit)
        *TelemetryValue(t, bit) = v;
    t.Setpoint1 = t.Setpoint2 = v;
    t.Status1 = t.Status2 = 0xEE;
    t.DeviceStatus = 0xEEEE;
    return t;
}
}

TEST(TelemetryLineLength, FollowsTheFirmwareTable)
{
    EXPECT_EQ(CKr7700Device::ExpectedLineLength(0x3322, 340), 44);
    EXPECT_EQ(CKr7700Device::ExpectedLineLength(0x3322, 333), 48);
    EXPECT_EQ(CKr7700Device::ExpectedLineLength(0x0000, 333), 5);
    EXPECT_EQ(CKr7700Device::ExpectedLineLength(0x0000, 340), 0);
    EXPECT_EQ(CKr7700Device::ExpectedLineLength(0xFFFF, 340), 84);
    EXPECT_EQ(CKr7700Device::ExpectedLineLength(0xFFFF, 333), 82);
}

TEST(TelemetryLine, ParsesEachFieldOfTheMaskInOrder)
{
    TTelemetryData t = Filled(-1);
    CKr7700Device::ParseTelemetryLine("123 1.50 295.20 4 a2 300.0 301.5", 0x3322, &t);
    EXPECT_EQ(t.Counter, 123);
    EXPECT_FLOAT_EQ(t.TecVoltage1, 1.50f);
    EXPECT_FLOAT_EQ(t.Temperature1, 295.20f);
    EXPECT_EQ(t.Status1, 0x04);
    EXPECT_EQ(t.Status2, 0xA2);
    EXPECT_FLOAT_EQ(t.Setpoint1, 300.0f);
    EXPECT_FLOAT_EQ(t.Setpoint2, 301.5f);
    EXPECT_EQ(t.SupplyVoltage, -1.0f) << "fields outside the mask keep their values";
    EXPECT_EQ(t.DeviceStatus, 0xEEEE);

    TTelemetryData all = Filled(-1);
    CKr7700Device::ParseTelemetryLine("9 12.0 1 2 3 4 290.5 291.5 13 1ff 3c4 300.25 301.75", 0xFFFF, &all);
    EXPECT_EQ(all.Counter, 9);
    EXPECT_FLOAT_EQ(all.SupplyVoltage, 12.0f);
    EXPECT_FLOAT_EQ(all.TecCurrent2, 4.0f);
    EXPECT_FLOAT_EQ(all.Temperature2, 291.5f);
    EXPECT_EQ(all.Status1, 0x13);
    EXPECT_EQ(all.Status2, 0xFF) << "a status byte keeps the low 8 bits";
    EXPECT_EQ(all.DeviceStatus, 0x3C) << "the device status token gives at most two digits";
    EXPECT_FLOAT_EQ(all.Setpoint2, 301.75f);
}

TEST(TelemetryLine, BadTokensAndShortLinesLeaveFieldsUnchanged)
{
    struct Case {
        const char* line;
        uint16_t mask;
        int32_t counter;
        float v1;
        float t1;
        uint8_t s1;
    };
    const Case cases[] = {
        {"", 0x0122, -7, -1, -1, 0xEE},
        {"55", 0x0122, 55, -1, -1, 0xEE},                      // fewer tokens: leading fields only
        {"55 x1.0 296.5 zz", 0x0122, 55, -1, 296.5f, 0xEE},    // unscannable tokens skip their field
        {"abc 2.5", 0x0122, -7, 2.5f, -1, 0xEE},
        {"56 +2.5 1e2 0x1f", 0x0122, 56, 2.5f, 100.0f, 0x1F},
        {"57;2.5;;296", 0x0122, 57, 2.5f, 296.0f, 0xEE},       // ";" separates too
        {"99999999999999 1", 0x0122, -7, 1.0f, -1, 0xEE},      // out-of-range counter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TTelemetryData t = Filled(-1);
        CKr7700Device::ParseTelemetryLine(c.line, c.mask, &t);
        EXPECT_EQ(t.Counter, c.counter);
        EXPECT_EQ(t.TecVoltage1, c.v1);
        EXPECT_EQ(t.Temperature1, c.t1);
        EXPECT_EQ(t.Status1, c.s1);
    }
}

TEST(TelemetryLine, NeverReadsPastTheGivenLength)
{
    // The bytes after the length are not part of the line: "12" is the counter, not "1234".
    const char text[] = {'1', '2', '3', '4', ' ', '9', '.', '5'};
    TTelemetryData t = Filled(-1);
    CKr7700Device::ParseTelemetryLine(text, 2, 0x0002, &t);
    EXPECT_EQ(t.Counter, 12);
    EXPECT_EQ(t.TecVoltage1, -1.0f);
    // A float cut off by the length scans only what is inside.
    CKr7700Device::ParseTelemetryLine(text, 7, 0x0002, &t);
    EXPECT_EQ(t.Counter, 1234);
    EXPECT_EQ(t.TecVoltage1, 9.0f);
}

TEST_F(Telemetry, PolledReadFollowsTheMaskAndSetsTheReadyEvent)
{
    TManualResetEvent ready;
    dev.SetTelemetryReadyEvent(&ready);
    commands->edit([](SimCommandState& s) {
        s.channel[0].temperature = 296.25f;
        s.channel[1].setpoint = 305.5f;
    });
    ASSERT_TRUE(dev.SetTelemetryMask(10, 0x3322));
    TTelemetryData t = Filled(-1);
    ASSERT_TRUE(dev.ReadTelemetry(&t));
    EXPECT_TRUE(ready.IsSet());
    EXPECT_EQ(t.Counter, 1);
    EXPECT_FLOAT_EQ(t.Temperature1, 296.25f);
    EXPECT_FLOAT_EQ(t.Setpoint2, 305.5f);
    EXPECT_EQ(t.Status1, 0x10);
    EXPECT_EQ(t.SupplyVoltage, -1.0f);
    EXPECT_EQ(t.DeviceStatus, 0);
    dev.SetTelemetryReadyEvent(nullptr);
}

TEST_F(Telemetry, PolledNoReadyDataLeavesFieldsAndCopiesTheStatus)
{
    TManualResetEvent ready;
    dev.SetTelemetryReadyEvent(&ready);
    commands->edit([](SimCommandState& s) { s.noReadyData = true; });
    ASSERT_TRUE(dev.SetTelemetryMask(10, 0x0022));
    TTelemetryData t = Filled(-1);
    EXPECT_FALSE(dev.ReadTelemetry(&t));
    EXPECT_EQ(t.Counter, -7);
    EXPECT_EQ(t.TecVoltage1, -1.0f);
    EXPECT_EQ(t.DeviceStatus, 0x0004);
    EXPECT_FALSE(ready.IsSet());

    // Silence: the caller's status is the last status word the object holds.
    sim.setFaults(SimFaults{.silent = true});
    EXPECT_FALSE(dev.ReadTelemetry(&t));
    EXPECT_EQ(t.DeviceStatus, 0x0004);
    EXPECT_EQ(t.Counter, -7);
    dev.SetTelemetryReadyEvent(nullptr);
}

TEST_F(Telemetry, StartWithoutStreamPortFailsButStreamingIsOn)
{
    EXPECT_FALSE(dev.StartTelemetry());
    EXPECT_EQ(dev.Streaming, 1);
    TTelemetryData t = Filled(-1);
    EXPECT_FALSE(dev.ReadTelemetry(&t));
    const SimLineSoFar line = SoFar();
    ASSERT_TRUE(line.marked);
    EXPECT_TRUE(line.frames.empty()) << "streaming reads never send";
    dev.StopTelemetry(true);
    EXPECT_EQ(dev.Streaming, 0);
}

TEST_F(Telemetry, ReaderSkipsNoiseDropsLongLinesAndParsesTheRest)
{
    OpenStreamPort();
    dev.TelemetryMask = 0x3322;
    ASSERT_TRUE(dev.StartTelemetry());
    std::string text = "junk";
    text += "\n" + std::string(81, '7');          // too long: dropped
    text += "\n;\n  ;\nxyz zz;";                   // no value in them: no sample
    text += "\n123 1.50 295.20 4 a2 300.0 301.5;";
    sim.writeStream(text);
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_EQ(dev.ReaderDroppedLines, 1u);
    TTelemetryData t = Filled(-1);
    ASSERT_TRUE(dev.ReadTelemetry(&t));
    EXPECT_EQ(t.Counter, 123);
    EXPECT_FLOAT_EQ(t.TecVoltage1, 1.5f);
    EXPECT_EQ(t.Status2, 0xA2);
    EXPECT_FLOAT_EQ(t.Setpoint2, 301.5f);
    EXPECT_FALSE(dev.DataEvent.IsSet()) << "the sample was taken";
    EXPECT_FALSE(dev.ReadTelemetry(&t)) << "no new sample";
    EXPECT_EQ(dev.ReaderLines, 1u) << "only the line with values was a sample";
    dev.StopTelemetry(true);
}

TEST(TelemetryLine, ALineIsASampleOnlyWhenATokenScanned)
{
    struct Case {
        const char* line;
        bool sample;
    };
    const Case cases[] = {
        {"", false}, {";", false}, {"   ", false}, {"xyz", false}, {"- + .", false},
        {"7", true}, {"junk 1.5", true}, {"x x x 1f", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TTelemetryData t = Filled(-1);
        EXPECT_EQ(CKr7700Device::ParseTelemetryFields(c.line, std::strlen(c.line), 0x3322, &t), c.sample);
    }
}

TEST_F(Telemetry, StreamAtTenMillisecondsLosesAndTearsNothing)
{
    OpenStreamPort();
    commands->edit([](SimCommandState& s) { s.streamPattern = true; });
    ASSERT_TRUE(dev.StartTelemetry());
    ASSERT_TRUE(dev.SetTelemetryMask(1, 0xB77F));   // every field, streamed every 10 ms

    // Samples are taken while the reader parses two seconds of the stream, however long a busy
    // machine makes the simulator take for them (the bound only keeps a dead stream from
    // hanging the test).
    constexpr uint64_t kLines = 200;
    std::vector<TTelemetryData> seen;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dev.ReaderLines < kLines && std::chrono::steady_clock::now() < giveUp) {
        TTelemetryData t = Filled(-1);
        if (dev.ReadTelemetry(&t))
            seen.push_back(t);
    }
    ASSERT_TRUE(dev.SetTelemetryMask(10, 0));
    const uint64_t streamed = commands->snapshot().linesStreamed;
    ASSERT_GE(streamed, kLines);
    // Every line that was sent was parsed, none dropped (the first may have been cut by the
    // mask change).
    EXPECT_TRUE(WaitForLines(streamed - 1));
    EXPECT_EQ(dev.ReaderDroppedLines, 0u);

    ASSERT_FALSE(seen.empty());
    int32_t last = 0;
    for (const TTelemetryData& t : seen) {
        SCOPED_TRACE(t.Counter);
        EXPECT_GT(t.Counter, last);
        last = t.Counter;
        const float base = float(t.Counter % 100);
        for (int bit = 0; bit < 7; ++bit)
            EXPECT_FLOAT_EQ(*TelemetryValue(t, bit), base + 0.25f * float(bit % 4));
        EXPECT_FLOAT_EQ(t.Setpoint1, base + 0.5f);
        EXPECT_FLOAT_EQ(t.Setpoint2, base + 0.75f);
        EXPECT_EQ(t.Status1, uint8_t(t.Counter & 0xFF));
        EXPECT_EQ(t.Status2, uint8_t((t.Counter + 1) & 0xFF));
    }
    dev.StopTelemetry(true);
}

TEST_F(Telemetry, StopWithoutWaitKeepsTheReaderAndStartFindsIt)
{
    OpenStreamPort();
    dev.TelemetryMask = 0x0002;
    ASSERT_TRUE(dev.StartTelemetry());
    const auto firstReader = dev.ReaderThreadId;
    dev.StopTelemetry(false);
    EXPECT_EQ(dev.Streaming, 0);
    sim.writeStream(std::string("\n5 0.25;"));
    ASSERT_TRUE(WaitForLines(1)) << "the reader goes on reading";
    ASSERT_TRUE(dev.StartTelemetry());
    EXPECT_EQ(dev.ReaderThreadId, firstReader) << "no second reader";
    TTelemetryData t = Filled(-1);
    ASSERT_TRUE(dev.ReadTelemetry(&t));
    EXPECT_EQ(t.Counter, 5);

    dev.StopTelemetry(true);
    EXPECT_FALSE(dev.ReaderThread.joinable());
    const std::string late = "\n6 0.5;";
    sim.writeStream(late);
    // The line reaches the port and stays there: nobody reads it.
    EXPECT_TRUE(Eventually([&] { return WaitingOnTheStream() >= late.size(); }));
    EXPECT_EQ(WaitingOnTheStream(), late.size()) << "a stopped reader reads nothing";
    EXPECT_EQ(dev.ReaderLines, 1u) << "a stopped reader reads nothing";
    // Closing all ports stops a reader too.
    ASSERT_TRUE(dev.StartTelemetry());
    EXPECT_TRUE(dev.CloseAllPorts());
    EXPECT_FALSE(dev.ReaderThread.joinable());
    EXPECT_EQ(dev.GetPortSlot(1)->Handle, nullptr);
}

// What the reader takes for a sample: only a whole line of the mask it is read under. Lines cut
// short, spliced from two lines, sent under another mask or with a token of the wrong form
// would otherwise put a voltage into a temperature, or a temperature into a status byte.
TEST(TelemetrySample, OnlyAWholeLineOfTheMaskIsASample)
{
    struct Case {
        const char* why;
        const char* line;
        uint16_t mask;
        bool sample;
    };
    const char* good = "123 1.50 295.20 04 a2 300.0 301.5";   // mask 0x3322
    const Case cases[] = {
        {"the line of the mask", good, 0x3322, true},
        {"nan is a number's form", "5 0.800 nan 10 10 300.00 300.00", 0x3322, true},
        {"signs and exponents", "+7 -1.5e0 +296 0x1f 0 300 3e2", 0x3322, true},
        {"device status with four digits", "8 1.0 04 a2 3c04 300 301", 0x3722 & ~0x0020, true},
        {"counter alone under an empty mask", "9", 0x0000, true},
        {"one token short", "123 1.50 295.20 04 a2 300.0", 0x3322, false},
        {"one token too many", "123 1.50 295.20 04 a2 300.0 301.5 7", 0x3322, false},
        {"the line of another mask (one chart more)", "123 12.0 1.50 295.20 04 a2 300.0 301.5", 0x3322, false},
        {"a float where a status byte belongs", "123 1.50 295.20 4.0 a2 300.0 301.5", 0x3322, false},
        {"a status byte of three digits", "123 1.50 295.20 104 a2 300.0 301.5", 0x3322, false},
        {"a status token that is no hex", "123 1.50 295.20 0g a2 300.0 301.5", 0x3322, false},
        {"a counter with a fraction", "12.5 1.50 295.20 04 a2 300.0 301.5", 0x3322, false},
        {"a number with junk after it", "123 1.50x 295.20 04 a2 300.0 301.5", 0x3322, false},
        {"a number cut to its sign", "123 - 295.20 04 a2 300.0 301.5", 0x3322, false},
        {"spliced: the head of one line, the tail of the next",
         "123 1.50 29" "4 1.51 295.21 04 a2 300.0 301.5", 0x3322, false},
        {"spliced: a lost ';' joins two whole lines", "123 1.50 295.20 04 a2 300.0 301.5\n124 1.51 295.21 04 a2 300.0 301.5",
         0x3322, false},
        {"spliced: halves that keep the count but not the forms", "123 1.50 04 a2 04 a2 301.5", 0x3322, false},
        {"empty", "", 0x3322, false},
        {"blanks only", "   ", 0x3322, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TTelemetryData t = Filled(-1);
        const TTelemetryData before = t;
        EXPECT_EQ(CKr7700Device::ParseTelemetrySample(c.line, std::strlen(c.line), c.mask, &t), c.sample);
        if (!c.sample)
            EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << "a line that is no sample writes nothing";
    }

    TTelemetryData t = Filled(-1);
    ASSERT_TRUE(CKr7700Device::ParseTelemetrySample(good, std::strlen(good), 0x3322, &t));
    EXPECT_EQ(t.Counter, 123);
    EXPECT_FLOAT_EQ(t.TecVoltage1, 1.5f);
    EXPECT_FLOAT_EQ(t.Temperature1, 295.2f);
    EXPECT_EQ(t.Status1, 0x04);
    EXPECT_EQ(t.Status2, 0xA2);
    EXPECT_FLOAT_EQ(t.Setpoint2, 301.5f);
    EXPECT_EQ(t.SupplyVoltage, -1.0f) << "fields outside the mask keep their values";
}

TEST_F(Telemetry, TheReaderPublishesNoLineThatDoesNotFitItsMask)
{
    OpenStreamPort();
    dev.TelemetryMask = 0x3322;
    ASSERT_TRUE(dev.StartTelemetry());
    std::string text;
    text += "\n122 1.40 295.10 04 a2 300.0 301.5;";          // whole
    text += "\n123 1.50 29";                                   // cut: its ';' and the next '\n' lost...
    text += "4 1.51 295.21 04 a2 300.0 301.5;";               // ...so it runs into the next line's tail
    text += "\n125 12.0 1.50 295.20 04 a2 300.0 301.5;";     // sent under another mask
    text += "\n126 1.60 295.30 4.0 a2 300.0 301.5;";          // a float as a status byte
    text += "\n127 1.70 295.40 05 a3 300.0 301.5;";           // whole
    sim.writeStream(text);
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_TRUE(Eventually([&] { return dev.ReaderRejectedLines >= 3; }));
    EXPECT_EQ(dev.ReaderRejectedLines, 3u);
    std::vector<int32_t> counters;
    TTelemetryData t = Filled(-1);
    while (dev.TakeTelemetry(&t))
        counters.push_back(t.Counter);
    EXPECT_EQ(counters, (std::vector<int32_t>{122, 127}));
    EXPECT_FLOAT_EQ(t.TecVoltage1, 1.7f);
    EXPECT_EQ(t.Status1, 0x05);
    dev.StopTelemetry(true);
}

// A stream left running (the controller kept sending while nobody took the samples) must not
// reach the next start: neither the samples taken off the port before, nor the bytes still
// waiting on it, nor the line the reader is in the middle of.
TEST_F(Telemetry, ABacklogLeftOnTheStreamDoesNotReachTheNextStart)
{
    OpenStreamPort();
    dev.TelemetryMask = 0x3322;
    ASSERT_TRUE(dev.StartTelemetry());
    std::string old;
    for (int i = 1; i <= 40; ++i)
        old += "\n" + std::to_string(i) + " 1.00 295.00 04 a2 300.0 301.5;";
    sim.writeStream(old);
    ASSERT_TRUE(WaitForLines(40));
    // The stopped reader leaves the rest of the backlog on the port, half a line included.
    dev.StopTelemetry(true);
    const std::string backlog = "\n41 1.00 295.00 04 a2 300.0 301.5;\n42 1.00 295.00 04 a2 300.0 301.5;\n43 1.00 29";
    sim.writeStream(backlog);
    ASSERT_TRUE(Eventually([&] { return WaitingOnTheStream() >= backlog.size(); })) << "the backlog is on the port";

    ASSERT_TRUE(dev.StartTelemetry());
    dev.DiscardTelemetryBacklog();   // the taker's new start, after the controller took its mask
    // Lines sent after the discard are taken once the reader has dropped what came before
    // (a line or two of a real stream may go with it; here the next line must be kept).
    for (int i = 0; i < 500 && dev.ReaderSeenEpoch != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(dev.ReaderSeenEpoch, 1u);
    const uint64_t before = dev.ReaderLines;
    sim.writeStream("5.00 04 a2 300.0 301.5;\n1 2.00 296.00 06 a2 300.0 301.5;");
    ASSERT_TRUE(WaitForLines(before + 1));
    // The line sent last is read last: once it is taken, whatever came before it has been too.
    std::vector<int32_t> counters;
    TTelemetryData t = Filled(-1);
    EXPECT_TRUE(Eventually([&] {
        while (dev.TakeTelemetry(&t))
            counters.push_back(t.Counter);
        return !counters.empty() && counters.back() == 1;
    }));
    EXPECT_EQ(counters, std::vector<int32_t>{1}) << "only the line sent after the start";
    EXPECT_FLOAT_EQ(t.TecVoltage1, 2.0f);
    dev.StopTelemetry(true);
}

// A window held for a while by an action under the busy cursor, at the fastest stream a
// controller is seen to send (about 300 lines a second): every line that came meanwhile waits
// for it, in order. The taker takes nothing until the reader has parsed them all.
TEST_F(Telemetry, ATakerHeldForSecondsAtTheFastestStreamLosesNoSample)
{
    OpenStreamPort();
    dev.TelemetryMask = 0x0002;
    ASSERT_TRUE(dev.StartTelemetry());
    const int sent = 3 * 300;
    ASSERT_TRUE(StreamCounted(sent));
    std::vector<int32_t> counters;
    TTelemetryData t = Filled(-1);
    while (dev.TakeTelemetry(&t))
        counters.push_back(t.Counter);
    std::vector<int32_t> expected(sent);
    for (int i = 0; i < sent; ++i)
        expected[size_t(i)] = i + 1;
    EXPECT_EQ(counters, expected) << "every counter, once, in order";
    EXPECT_EQ(dev.ReaderDroppedSamples, 0u);
    dev.StopTelemetry(true);
}

TEST_F(Telemetry, ATakerThatFallsBehindGetsTheNewestSamples)
{
    OpenStreamPort();
    dev.TelemetryMask = 0x0002;
    ASSERT_TRUE(dev.StartTelemetry());
    const int sent = int(CKr7700Device::kTelemetryBacklog) * 4;
    ASSERT_TRUE(StreamCounted(sent));
    std::vector<int32_t> counters;
    TTelemetryData t = Filled(-1);
    while (dev.TakeTelemetry(&t))
        counters.push_back(t.Counter);
    ASSERT_EQ(counters.size(), CKr7700Device::kTelemetryBacklog);
    EXPECT_EQ(counters.front(), sent - int(CKr7700Device::kTelemetryBacklog) + 1);
    EXPECT_EQ(counters.back(), sent) << "the newest line wins";
    EXPECT_EQ(dev.ReaderDroppedSamples, uint64_t(sent) - CKr7700Device::kTelemetryBacklog);
    dev.StopTelemetry(true);
}
