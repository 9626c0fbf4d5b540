// kr7700-talk against the simulated controller: the output lines and the exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

namespace {
struct TalkRun {
    int code = -1;
    std::string out;
};

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Talk : public ::testing::Test {
protected:
    void SetUp() override
    {
        commands = InstallCommandSet(sim);
        ASSERT_TRUE(sim.start()) << sim.errorText();
        tool = KR_TALK_PATH;
    }

    TalkRun Invoke(const std::string& args)
    {
        TalkRun r;
        const std::string cmd = Quote(tool) + " " + args + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return r;
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            r.out += buf;
        const int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    TalkRun TalkTo(const std::string& method) { return Invoke(Quote(sim.commandPortName()) + " " + method); }

    SimController sim;
    std::shared_ptr<SimCommandSet> commands;
    std::string tool;
};
}

TEST_F(Talk, MethodsPrintTheirOutputsAndTheResultLine)
{
    struct Case {
        const char* call;
        int code;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"ReadFirmware", 0, {"text=KR7700 v2.340", "result=true flags=0x00000 status=0x0000"}},
        {"ReadRegulation 0", 0, {"setpoint=300", "deviation=0.5", "d1=10", "d2=10"}},
        {"WriteSetpoint 1 300.5", 0, {"setpoint=300.5"}},
        {"SetTelemetryMask 10 0x3322", 0, {"result=true"}},
        {"ReadTelemetry 0x3322", 0, {"Counter=1", "Temperature1=295.15", "Status1=0x10", "Setpoint2=300.5"}},
        {"Ping", 0, {"result=true flags=0x00000"}},
        {"ReadDeviceStatus", 0, {"isKR7707=1", "ch1.ChlPresent=1", "ch2.Mode=0"}},
        {"SetDacMode 0 7", 1, {"result=false flags=0x00010 status=0x0010"}},
        {"TuneDac 0", 0, {"dac2=-10000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        TalkRun r = TalkTo(c.call);
        EXPECT_EQ(r.code, c.code) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << r.out;
    }
    EXPECT_FLOAT_EQ(commands->snapshot().channel[1].setpoint, 300.5f);
    EXPECT_EQ(commands->snapshot().telemetryMask, 0x3322);
}

TEST_F(Talk, AddressOptionsShapeTheRequest)
{
    TalkRun r = Invoke("--address 0 " + Quote(sim.commandPortName()) + " ReadSerialNumber");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("serial=1234"), std::string::npos);
    auto frames = sim.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].address, 0);
    EXPECT_TRUE(frames[0].data.empty());

    // A controller at another extended address keeps silent.
    r = Invoke("--adv-address 0300 " + Quote(sim.commandPortPath()) + " ReadSerialNumber");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("flags=0x80000"), std::string::npos) << r.out;
}

TEST_F(Talk, StreamedTelemetryComesFromTheStreamPort)
{
    commands->edit([](SimCommandState& s) { s.channel[0].temperature = 280.0f; });
    TalkRun set = TalkTo("SetTelemetryMask 1 0x8022");
    ASSERT_EQ(set.code, 0) << set.out;
    TalkRun r = Invoke("--stream " + Quote(sim.streamPortName()) + " " + Quote(sim.commandPortName()) +
                  " ReadTelemetry 0x8022");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Temperature1=280"), std::string::npos) << r.out;
    const size_t before = sim.frameCount();
    EXPECT_EQ(before, 1u) << "streamed reads send nothing";
}

TEST_F(Talk, BadUsageExitsWithTwo)
{
    const char* calls[] = {
        "NoSuchMethod",                // unknown method
        "ReadRegulation 2",            // channel out of range
        "WriteSetpoint 0 warm",        // not a number
        "SetOutputVoltage 0",          // missing argument
        "ReadFirmware extra",          // too many
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        TalkRun r = TalkTo(call);
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line: " << r.out;
    }
    EXPECT_EQ(sim.frameCount(), 0u);
    EXPECT_EQ(Invoke("/dev/no-such-port ReadFirmware").code, 2);
    EXPECT_EQ(Invoke("--baud fast " + Quote(sim.commandPortName()) + " Ping").code, 2);

    TalkRun help = Invoke("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("WriteSetpoint CH KELVIN"), std::string::npos);
    EXPECT_NE(help.out.find("TuneDac CH"), std::string::npos);
}

TEST_F(Talk, ListFindsTheSimulatedControllerThroughTheProbe)
{
    TalkRun r = Invoke("list");   // environment of the call below only
    r = TalkRun{};
    const std::string cmd = "KR7700_EXTRA_PORTS=" + Quote(sim.commandPortPath()) + " " + Quote(tool) + " list 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        r.out += buf;
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.out;
    const std::string name = sim.commandPortName();
    const size_t at = r.out.find("port=" + name + "\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string block = r.out.substr(at, r.out.find("address=", at) + 12 - at);
    EXPECT_NE(block.find("probe=RS232"), std::string::npos) << block;
    EXPECT_NE(block.find("busy=0"), std::string::npos) << block;
    EXPECT_NE(block.find("address=1"), std::string::npos) << block;
}

TEST_F(Talk, DumpSavedFromTheShellAndRestoredOnlyWhenTheFileChecks)
{
    const std::string home = std::getenv("HOME");
    const std::string saved = home + "/backup.txt";
    TalkRun r = TalkTo("ReadFlashDump " + Quote(saved));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("verdict=ok"), std::string::npos) << r.out;
    std::string text;
    {
        FILE* f = std::fopen(saved.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[1024];
        text.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    EXPECT_EQ(text, commands->currentDump());

    // A changed byte without its checksum: refused before anything goes out.
    std::string bad = text;
    bad[4] = bad[4] == '0' ? '1' : '0';
    const std::string badPath = home + "/bad.txt";
    {
        FILE* f = std::fopen(badPath.c_str(), "wb");
        std::fwrite(bad.data(), 1, bad.size(), f);
        std::fclose(f);
    }
    sim.clearLog();
    r = TalkTo("WriteFlashDump " + Quote(badPath));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("nothing sent"), std::string::npos) << r.out;
    EXPECT_EQ(sim.frameCount(), 0u);

    r = TalkTo("WriteFlashDump " + Quote(saved));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("verdict=written and read back unchanged"), std::string::npos) << r.out;
    EXPECT_EQ(commands->snapshot().dumpWrites, 1u);
}
