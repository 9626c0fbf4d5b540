// Dump reads and writes against the simulated controller's memory: result codes, the detail
// record, and what each fault of the controller turns into.
#include <gtest/gtest.h>

#include <cstring>

#include "device/commands/CommandFormats.h"
#include "device/serial/SerialPort.h"
#include "device/transfer/FlashTransfer.h"
#include "tests/common/PeerLimits.h"
#include "tests/device/transfer/RawBlockTestLimits.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimFlashDump.h"
#include "tests/sim/SimLineMarker.h"

namespace {
using namespace std::chrono_literals;

// For a dump that comes: seconds for each character, which cost nothing when it comes at once.
// Short pauses: the simulator reads the trigger as soon as it comes.
TRawBlockLimits Fast()
{
    TRawBlockLimits l;
    l.FirstChar = peer::kAnswers;
    l.Gap = peer::kAnswers;
    l.PauseBefore = 10ms;
    l.PauseAfter = 10ms;
    l.PauseBeforeText = 30ms;
    return l;
}

class FlashTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only commands 0x41 and 0x42 get an output format, so the dump read and write requests
        // can be encoded. Blanking these two entries later is how a refused request is made.
        ClearCommandFormatTable();
        std::strcpy(CommandFormatTable[0x41].Out, "xxxx");
        std::strcpy(CommandFormatTable[0x42].Out, "xxxx");
        commands = InstallCommandSet(sim);
        ASSERT_TRUE(sim.start()) << sim.errorText();
        // Opens the simulator's command port at 19200 baud.
        port.Handle = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
        ASSERT_NE(port.Handle, nullptr);
    }
    void TearDown() override
    {
        CloseCOM(port.Handle);
        sim.stop();
    }
    void Firmware(const char* text)
    {
        // edit runs the lambda on the simulator's command state. Each case pairs a firmware text
        // with the layout the test reads.
        commands->edit([&](SimCommandState& s) { s.firmwareText = text; return 0; });
    }
    void Faults(SimDumpFaults f)
    {
        commands->edit([&](SimCommandState& s) { s.dumpFaults = f; return 0; });
    }
    // at() throws if fewer frames were logged.
    std::vector<uint8_t> RequestOf(size_t i) { return sim.frames().at(i).data; }

    SimController sim{SimOptions{.withStream = false}};
    std::shared_ptr<SimCommandSet> commands;
    TFlashPort port;
    // Sized for the 552-character 334 text plus its terminator, which is enough for either layout.
    char buffer[kFlashDump334Size + 1] = {};
};

TEST_F(FlashTransferTest, ReadsTheControllersLayoutWhole)
{
    struct Case {
        const char* firmware;
        int layout;
        int32_t advAddress;
        std::vector<uint8_t> request;
    };
    const Case cases[] = {
        {"KR7700 v2.340", 334, 0x0200, {0x02, 0x00}},
        // Layout 333 always asks with 02 00, whatever the row's address.
        {"KR7700 v2.333", 333, 0x0300, {0x02, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        // Clearing the log makes frame 0 this case's request.
        sim.clearLog();
        Firmware(c.firmware);
        port.DevAdvAddress = c.advAddress;
        TFlashDetail d;
        EXPECT_EQ(ReadFlashDumpText(c.layout, port, buffer, Fast(), {}, nullptr, &d), 1);
        EXPECT_EQ(d.Verdict, TFlashVerdict::Received);
        const std::string text(buffer);
        EXPECT_EQ(text, commands->currentDump());
        // The simulator's own builder and the program's check agree on the format.
        EXPECT_TRUE(CheckFlashDump(text, c.layout).Ok());
        EXPECT_EQ(RequestOf(0), c.request);
    }
}

TEST_F(FlashTransferTest, ShortOrSilentDumpLeavesZerosAfterWhatCame)
{
    // The 'Z' fill shows where zeros are written: a strlen of 300 means a zero sits right after
    // what came.
    std::memset(buffer, 'Z', sizeof buffer - 1);
    Faults({.send = {.onlyChars = 300}});
    TFlashDetail d;
    // The result is still 1 after the stop; only the verdict and the raw outcome tell this read
    // from a whole one.
    EXPECT_EQ(ReadFlashDumpText(334, port, buffer, StopsPartWay(Fast()), {}, nullptr, &d), 1);
    EXPECT_EQ(d.Verdict, TFlashVerdict::Incomplete);
    EXPECT_EQ(d.Raw.Outcome, TRawBlockOutcome::Gap);
    EXPECT_EQ(std::strlen(buffer), 300u);
    EXPECT_EQ(std::string(buffer), commands->currentDump().substr(0, 300));

    Faults({.send = {.silent = true}});
    EXPECT_EQ(ReadFlashDumpText(334, port, buffer, NeverStarts(Fast()), {}, nullptr, &d), 1);
    EXPECT_EQ(d.Raw.Outcome, TRawBlockOutcome::Silent);
    // Silence also returns 1 and leaves the buffer empty from its first character.
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(FlashTransferTest, NothingSentWithoutPortOrEncodableRequest)
{
    std::memset(buffer, 'Z', sizeof buffer - 1);
    TFlashPort none;
    // A default port has no handle, so the call returns -1 before anything is sent.
    EXPECT_EQ(ReadFlashDumpText(334, none, buffer), -1);
    CommandFormatTable[0x41].Out[0] = 0;   // CmdFormat.ini without the entry
    CommandFormatTable[0x42].Out[0] = 0;
    TFlashDetail d;
    EXPECT_EQ(ReadFlashDumpText(334, port, buffer, Fast(), {}, nullptr, &d), -1);
    EXPECT_EQ(d.Raw.Outcome, TRawBlockOutcome::Refused);
    EXPECT_EQ(WriteFlashDumpText(334, port, buffer, Fast()), -1);
    EXPECT_EQ(buffer[0], 'Z');
    // A marked line with nothing raw before the mark shows that neither call put a byte on the
    // wire.
    const SimLineSoFar line = SimReadSoFar(sim, port.Handle);
    ASSERT_TRUE(line.marked);
    EXPECT_TRUE(line.raw.empty());
}

TEST_F(FlashTransferTest, WriteIsReadBackAndEachFaultNamed)
{
    struct Case {
        const char* name;
        SimDumpFaults faults;
        int code;
        TFlashVerdict verdict;
        std::optional<int> firstDifference;
    };
    // A verified write returns 552, the number of characters written; Written is 552 in every
    // case. A failed check returns -3, and FirstDifference is -1 when nothing came back. Character
    // 100 is 4 + 2*48, the start of data byte 48, where the sent dump begins to differ.
    const Case cases[] = {
        {"stored as sent", {}, 552, TFlashVerdict::Verified, std::nullopt},
        {"byte 40 stored changed", {.changeByte = 40}, -3, TFlashVerdict::Differs, 40},
        {"write cut at 100", {.cutWriteAt = 100}, -3, TFlashVerdict::Differs, 48},
        {"read-back silent", {.send = {.silent = true}}, -3, TFlashVerdict::NotVerified, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands->edit([](SimCommandState& s) { s.dump334.clear(); return 0; });
        Faults(c.faults);
        // A dump that differs from the controller's from byte 48 on.
        std::string dump = commands->currentDump();
        // Every character from byte 48 up to the checksum changes, since 'A' becomes 'B' and any
        // other character becomes 'A'. SimSealDump then writes a matching checksum.
        for (size_t i = 4 + 2 * 48; i < dump.size() - 2; ++i)
            dump[i] = dump[i] == 'A' ? 'B' : 'A';
        SimSealDump(dump);
        std::memcpy(buffer, dump.data(), dump.size());
        TFlashDetail d;
        // A silent read-back needs NeverStarts, so the wait ends on the silence.
        EXPECT_EQ(WriteFlashDumpText(334, port, buffer, c.faults.send.silent ? NeverStarts(Fast()) : Fast(), {}, nullptr, &d),
                  c.code);
        EXPECT_EQ(d.Verdict, c.verdict);
        EXPECT_EQ(d.Written, 552u);
        EXPECT_EQ(d.FirstDifference, c.firstDifference);
        // The buffer holds what the controller sent back.
        EXPECT_EQ(std::string(buffer), c.faults.send.silent ? std::string() : commands->currentDump());
        const auto frames = sim.frames();
        ASSERT_GE(frames.size(), 2u);
        // The write frame 0x42 is followed by a 0x41 read frame, the read-back that verification
        // rests on.
        EXPECT_EQ(frames[frames.size() - 2].command, 0x42);
        EXPECT_EQ(frames.back().command, 0x41);
        sim.clearLog();
    }
}
} // namespace
