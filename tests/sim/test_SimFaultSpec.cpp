// The simulator's fault lines (kr7700-sim --fault and its control FIFO) and the FIFO itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "tests/sim/SimControl.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimFaultSpec.h"

namespace {
// Compares every SimFaults field one by one; a field missing here goes unchecked by each test that
// uses Same.
bool Same(const SimFaults& a, const SimFaults& b)
{
    return a.silent == b.silent && a.silentNext == b.silentNext && a.replyCommand == b.replyCommand &&
           a.extraStatusBits == b.extraStatusBits && a.noiseBeforeReply == b.noiseBeforeReply &&
           a.corruptCrc == b.corruptCrc && a.splitChunk == b.splitChunk && a.splitDelay == b.splitDelay &&
           a.replyDelay == b.replyDelay && a.vanishOnRequest == b.vanishOnRequest && a.statusOnly == b.statusOnly &&
           a.shortBy == b.shortBy && a.extraBytes == b.extraBytes && a.otherEcho == b.otherEcho &&
           a.echoByte == b.echoByte;
}

// Falls back to /tmp when TMPDIR is unset or empty; the process id keeps concurrent runs from
// sharing a path.
std::string TempPath(const char* leaf)
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + leaf + "-" + std::to_string(::getpid());
}
} // namespace

TEST(SimFaultSpec, EachKindSwitchesItsFaultOnAndOff)
{
    using ms = std::chrono::milliseconds;
    struct Case {
        const char* line;
        SimFaults expected;
    };
    // Arguments differ per kind: command and status are hexadecimal (44 is 0x44), noise:3 gives
    // the three bytes 0x20, 0x21, 0x22, split defaults its pause to 20 ms, and echo alone leaves
    // echoByte at its default.
    const Case cases[] = {
        {"silent", SimFaults{.silent = true}},
        {"silent-next:3", SimFaults{.silentNext = 3}},
        {"command:44", SimFaults{.replyCommand = 0x44}},
        {"status:0x0010", SimFaults{.extraStatusBits = 0x0010}},
        {"noise:3", SimFaults{.noiseBeforeReply = {0x20, 0x21, 0x22}}},
        {"crc", SimFaults{.corruptCrc = true}},
        {"split:2", SimFaults{.splitChunk = 2, .splitDelay = ms(20)}},
        {"split:1,500", SimFaults{.splitChunk = 1, .splitDelay = ms(500)}},
        {"delay:250", SimFaults{.replyDelay = ms(250)}},
        {"vanish", SimFaults{.vanishOnRequest = true}},
        {"status-only", SimFaults{.statusOnly = true}},
        {"short:2", SimFaults{.shortBy = 2}},
        {"long:62", SimFaults{.extraBytes = 62}},
        {"echo", SimFaults{.otherEcho = true}},
        {"echo:2", SimFaults{.otherEcho = true, .echoByte = 2}},
    };
    std::set<std::string> covered;
    SimController sim({.withStream = false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ApplySimFault(sim, c.line), "");
        EXPECT_TRUE(Same(sim.faults(), c.expected));
        // The kind is the text before ':', so "split:1,500" gives "split"; for "crc" find returns
        // npos and the whole line is kept.
        const std::string kind = std::string(c.line).substr(0, std::string(c.line).find(':'));
        // "off" must reset every field the kind set, back to a default SimFaults.
        EXPECT_EQ(ApplySimFault(sim, kind + " off"), "");
        EXPECT_TRUE(Same(sim.faults(), SimFaults{})) << "off puts it back";
        covered.insert(kind);
    }
    // Each kind the parser knows must have a case above, so a new kind fails here until it is
    // covered.
    for (const std::string& kind : SimFaultKinds())
        EXPECT_TRUE(covered.count(kind)) << kind << " has no case here";

    // Several at once add up; "clear" ends them all, those of single commands too.
    EXPECT_EQ(ApplySimFault(sim, "crc"), "");
    // A trailing "on" behaves like no switch at all.
    EXPECT_EQ(ApplySimFault(sim, "delay:10 on"), "");
    // "@46" aims the fault at command 0x46 only, in a set of its own that starts empty; the global
    // set stays as it was.
    EXPECT_EQ(ApplySimFault(sim, "silent@46"), "");
    EXPECT_TRUE(Same(sim.faults(), SimFaults{.corruptCrc = true, .replyDelay = ms(10)}));
    ASSERT_TRUE(sim.commandFaults(0x46).has_value());
    EXPECT_TRUE(Same(*sim.commandFaults(0x46), SimFaults{.silent = true})) << "a command starts from no faults";
    EXPECT_FALSE(sim.commandFaults(0x34).has_value());
    // Leading blanks and a trailing carriage return are tolerated; "clear" empties both the global
    // and the per-command sets.
    EXPECT_EQ(ApplySimFault(sim, " clear\r"), "");
    EXPECT_TRUE(Same(sim.faults(), SimFaults{}));
    EXPECT_FALSE(sim.commandFaults(0x46).has_value());
}

TEST(SimFaultSpec, BadLinesNameTheValueAndTheRangeAndChangeNothing)
{
    struct Case {
        const char* line;
        std::vector<std::string> said;   // parts of the error text
    };
    const Case cases[] = {
        {"delay:abc", {"\"abc\"", "0..600000"}},
        {"delay:-5", {"\"-5\"", "0..600000"}},
        {"delay", {"takes MS"}},
        {"crc:1", {"takes no arguments"}},
        {"split:0", {"\"0\"", "1..1024"}},
        {"split:4,5,6", {"takes N[,MS]"}},
        {"command:80", {"\"80\"", "0..7F hexadecimal"}},
        {"status:10000", {"\"10000\"", "0..FFFF hexadecimal"}},
        {"noise:5000", {"\"5000\"", "1..4096"}},
        {"echo:x", {"\"x\"", "0..252"}},
        {"silent@80", {"\"80\"", "00..7F hexadecimal"}},
        {"silent@", {"\"\"", "00..7F"}},
        {"wobble", {"unknown fault \"wobble\""}},
        {"silent maybe", {"\"maybe\"", "on or off"}},
        {"", {"empty"}},
    };
    SimController sim({.withStream = false});
    // "0004" is read as hexadecimal 0x0004; every bad line below must leave exactly this state.
    ASSERT_EQ(ApplySimFault(sim, "status:0004"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string error = ApplySimFault(sim, c.line);
        for (const std::string& part : c.said)
            EXPECT_NE(error.find(part), std::string::npos) << error;
        EXPECT_TRUE(Same(sim.faults(), SimFaults{.extraStatusBits = 0x0004}));
    }
    // --help lists every kind with its arguments' ranges.
    const std::string help = SimFaultHelp();
    for (const std::string& kind : SimFaultKinds())
        EXPECT_NE(help.find("    " + kind), std::string::npos) << kind;
    EXPECT_NE(help.find("split:N[,MS]"), std::string::npos);
    EXPECT_NE(help.find("MS 0..60000"), std::string::npos);
}

TEST(SimControlChannel, TakesWholeLinesAndLeavesAnythingButAFifoAlone)
{
    const std::string path = TempPath("kr-sim-control");
    ::unlink(path.c_str());
    {
        // Open creates the FIFO, which the stat checks below confirm.
        SimControlChannel channel;
        std::string error;
        ASSERT_TRUE(channel.Open(path, &error)) << error;
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // A non-blocking write-only open of a FIFO fails unless a reader holds it, so success
        // shows the channel keeps its read end open.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        // Only the complete line comes back, with its "\r\n" removed; "status:10" is held until
        // the newline written next completes it.
        const std::string text = "silent on\r\nstatus:10";
        ASSERT_EQ(::write(writer, text.data(), text.size()), ssize_t(text.size()));
        EXPECT_EQ(channel.TakeLines(), (std::vector<std::string>{"silent on"}));
        ASSERT_EQ(::write(writer, "\nclear\n", 7), 7);
        ::close(writer);   // a writer going away is no end for the channel
        EXPECT_EQ(channel.TakeLines(), (std::vector<std::string>{"status:10", "clear"}));
        EXPECT_TRUE(channel.TakeLines().empty());
    }
    struct stat st{};
    // Destroying the channel removes the FIFO it created.
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "the FIFO it made goes with it";

    // A plain file at the path is refused and kept as it was.
    {
        std::ofstream(path) << "keep";
    }
    SimControlChannel channel;
    std::string error;
    // An existing plain file is refused with "not a FIFO", and its contents survive.
    EXPECT_FALSE(channel.Open(path, &error));
    EXPECT_NE(error.find("not a FIFO"), std::string::npos) << error;
    std::ifstream in(path);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    ::unlink(path.c_str());
}
