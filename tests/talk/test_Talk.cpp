// kr7700-talk against the simulated controller: the output lines and the exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/serial/SerialPort.h"
#include "tests/common/PeerLimits.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimFaultSpec.h"
#include "tests/sim/SimLineMarker.h"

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
    // A method that reads a raw text: its characters get seconds on a busy machine, and a text
    // that stops is waited out once.
    TalkRun TalkRawTo(const std::string& method)
    {
        return Invoke("--raw-wait " + std::to_string(peer::kStops.count()) + " " + Quote(sim.commandPortName()) +
                      " " + method);
    }
    // What the simulator got from the tool's runs so far: the tool has ended, and a marker written
    // behind everything it wrote is read back.
    SimLineSoFar SoFar()
    {
        HANDLE port = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
        EXPECT_NE(port, nullptr);
        if (!port)
            return {};
        SimLineSoFar line = SimReadSoFar(sim, port);
        CloseCOM(port);
        EXPECT_TRUE(line.marked) << "the simulator did not read the line in time";
        return line;
    }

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
    EXPECT_EQ(SoFar().frames.size(), 1u) << "streamed reads send nothing";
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
    EXPECT_TRUE(SoFar().frames.empty());
    EXPECT_EQ(Invoke("/dev/no-such-port ReadFirmware").code, 2);
    EXPECT_EQ(Invoke("--baud fast " + Quote(sim.commandPortName()) + " Ping").code, 2);
    // A speed the port cannot take is named as such, not as a port that cannot be opened.
    const TalkRun odd = Invoke("--baud 12345 " + Quote(sim.commandPortName()) + " Ping");
    EXPECT_EQ(odd.code, 2);
    EXPECT_NE(odd.out.find("cannot run at 12345 baud"), std::string::npos) << odd.out;
    EXPECT_NE(Invoke("/dev/no-such-port ReadFirmware").out.find("cannot open port"), std::string::npos);

    TalkRun help = Invoke("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("WriteSetpoint CH KELVIN"), std::string::npos);
    EXPECT_NE(help.out.find("TuneDac CH"), std::string::npos);
}

// The probe takes only a reply that comes within 50 ms, as a controller's does; a simulator on a
// busy machine may be slower than that now and then, so a list that found nobody is taken again
// (a few times, each a whole run of the tool), and the one that found the controller must say
// all of it right.
TEST_F(Talk, ListFindsTheSimulatedControllerThroughTheProbe)
{
    TalkRun r = Invoke("list");   // environment of the call below only
    const std::string name = sim.commandPortName();
    std::string block;
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        r = TalkRun{};
        const std::string cmd = "KR7700_EXTRA_PORTS=" + Quote(sim.commandPortPath()) + " " + Quote(tool) + " list 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            r.out += buf;
        const int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.out;
        const size_t at = r.out.find("port=" + name + "\n");
        ASSERT_NE(at, std::string::npos) << r.out;
        block = r.out.substr(at, r.out.find("address=", at) + 12 - at);
        EXPECT_NE(block.find("busy=0"), std::string::npos) << block;
        if (block.find("probe=Unknown") == std::string::npos)
            break;
    }
    EXPECT_NE(block.find("probe=RS232"), std::string::npos) << block;
    EXPECT_NE(block.find("address=1"), std::string::npos) << block;
}

TEST_F(Talk, DumpSavedFromTheShellAndRestoredOnlyWhenTheFileChecks)
{
    const std::string home = std::getenv("HOME");
    const std::string saved = home + "/backup.txt";
    TalkRun r = TalkRawTo("ReadFlashDump " + Quote(saved));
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
    r = TalkRawTo("WriteFlashDump " + Quote(badPath));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("nothing sent"), std::string::npos) << r.out;
    EXPECT_TRUE(SoFar().frames.empty());

    r = TalkRawTo("WriteFlashDump " + Quote(saved));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("verdict=written and read back unchanged"), std::string::npos) << r.out;
    EXPECT_EQ(commands->snapshot().dumpWrites, 1u);
}

// What a run of the tool may take beyond its tries: starting the process and the other 23 runs
// beside it, on a machine that may be busy with other work too. The bound catches a call that
// hangs or waits far past its tries; the tries themselves are counted by the frames the
// simulator received, which no load changes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long long kToolSlackMs = 30000;
#else
constexpr long long kToolSlackMs = 10000;
#endif

// Every fault the simulator can be given on its command line, against a handful of readers and
// writers run through kr7700-talk: no call reports success for a reply that failed, no call
// fails a reply that carries what it asked for, the exit code follows the result, no call sends
// more requests than its tries, and no call lasts longer than its tries times the bound of one
// frame read (the 800 ms wait, the line time of the longest hunt and frame at 19200 baud,
// 100 ms) plus the tool's start.
TEST(TalkFaultMatrix, EveryFaultAgainstReadersAndWriters)
{
    struct Method {
        const char* call;
        int tries;
    };
    const Method methods[] = {
        {"ReadRegulation 0", 1},            // rule S, echoes the channel
        {"WriteSetpoint 1 300.5", 1},       // rule S, the reply written back, echoes the channel
        {"ReadDeviceStatus", 2},            // rule A reader
        {"ReadTelemetry 0x0022", 2},        // polled telemetry, its layout from the mask
        {"SetOutputVoltage 0 0.5", 1},      // rule A writer: the status word alone is its whole reply
    };
    struct Row {
        std::vector<std::string> faults;
        const char* expected;   // per method: P passes, F fails
    };
    const Row rows[] = {
        {{}, "PPPPP"},
        {{"silent"}, "FFFFF"},
        {{"silent-next:5"}, "FFFFF"},
        {{"command:44"}, "FFFFF"},
        {{"status:0002"}, "FFFFF"},
        {{"status:0010"}, "FFPFF"},   // refused: only a rule A reader still takes its data
        {{"status:0020"}, "FFPFP"},   // another device error: rule A passes
        {{"noise:100"}, "PPPPP"},
        {{"noise:600"}, "FFFFF"},     // no frame start within the hunt
        {{"crc"}, "FFFFF"},
        {{"split:3,20"}, "PPPPP"},
        {{"noise:600", "split:1,300"}, "FFFFF"},   // junk trickled slower than ever ends a hunt
        {{"delay:300"}, "PPPPP"},
        {{"delay:2000"}, "FFFFF"},
        {{"vanish"}, "FFFFF"},
        {{"status-only"}, "FFFFP"},
        {{"short:1"}, "FFFFP"},
        {{"long:63"}, "FFFFF"},       // over 64 data bytes
        {{"echo"}, "FFPPP"},
        {{"echo@34"}, "FFPPP"},
        {{"silent@46"}, "PPPFP"},
        {{"crc@4A", "status:0002@21"}, "PPFPF"},
    };
    const int64_t boundPerTry = 800 + (1031 * 10 * 1000 + 19199) / 19200 + 100;
    const std::string tool = KR_TALK_PATH;

    struct Cell {
        const Row* row;
        const Method* method;
        int code = -1;
        std::string out;
        int64_t ms = 0;
        size_t frames = 0;
        std::string error;
    };
    std::vector<Cell> cells;
    for (const Row& row : rows)
        for (const Method& m : methods)
            cells.push_back({&row, &m});

    // Each cell on a simulator of its own, many at once: the cells mostly wait for a reply that
    // never comes, and a slow fault never holds up another.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < cells.size(); i = next++) {
            Cell& c = cells[i];
            SimController sim;
            auto commands = InstallCommandSet(sim);
            commands->edit([](SimCommandState& s) { s.telemetryMask = 0x0022; });
            for (const std::string& f : c.row->faults) {
                const std::string e = ApplySimFault(sim, f);
                if (!e.empty())
                    c.error = f + ": " + e;
            }
            if (!sim.start()) {
                c.error = sim.errorText();
                continue;
            }
            const std::string cmd = Quote(tool) + " " + Quote(sim.commandPortName()) + " " + c.method->call + " 2>&1";
            const auto start = std::chrono::steady_clock::now();
            FILE* p = popen(cmd.c_str(), "r");
            if (!p) {
                c.error = "popen";
                continue;
            }
            char buf[512];
            while (fgets(buf, sizeof buf, p))
                c.out += buf;
            const int status = pclose(p);
            c.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            c.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Counted once the simulator has read all the tool wrote (a line that vanished has
            // nothing more to read).
            c.frames = sim.frameCount();
            if (HANDLE port = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr)) {
                const SimLineSoFar line = SimReadSoFar(sim, port);
                CloseCOM(port);
                if (line.marked)
                    c.frames = line.frames.size();
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 24; ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();

    for (const Cell& c : cells) {
        std::string faults;
        for (const std::string& f : c.row->faults)
            faults += (faults.empty() ? "" : " ") + f;
        SCOPED_TRACE("--fault " + (faults.empty() ? std::string("(none)") : faults) + ", " + c.method->call);
        ASSERT_EQ(c.error, "");
        const size_t column = size_t(&*c.method - methods);
        const bool pass = c.row->expected[column] == 'P';
        EXPECT_EQ(c.code, pass ? 0 : 1) << c.out;
        EXPECT_NE(c.out.find(pass ? "result=true" : "result=false"), std::string::npos) << c.out;
        EXPECT_LE(c.frames, size_t(c.method->tries)) << c.out;
        EXPECT_LT(c.ms, c.method->tries * boundPerTry + kToolSlackMs) << c.out;
    }
}

TEST_F(Talk, ThermistorTableLinesAndValidFlags)
{
    const std::string table = SimDefaultThermistorTable();
    struct Case {
        const char* name;
        SimRawSendFaults faults;
        int code;
        std::vector<std::string> lines;
        bool named = false;   // the table with names in its lines
    };
    // Lines that carry a name and a "-" besides their mark: printable, so a table all the same.
    std::string named = table;
    for (int line : {0, 3, 17, 30})
        named.replace(size_t(line) * 16, 14, "NTC-10k ch_#1 ");
    named.replace(size_t(5) * 16 + 14, 2, "5-");
    std::vector<Case> cases(5);
    cases[0] = {"whole", {}, 0,
                {"received=512", "line00=" + table.substr(0, 16), "line17=" + table.substr(17 * 16, 16),
                 "line31=" + table.substr(31 * 16, 16), "valid=01111111011111110111111101111111", "verdict=ok"}};
    cases[1] = {"stops after 20", {}, 1, {"received=20", "line01=" + table.substr(16, 4), "line02=\n", "valid=000"}};
    cases[1].faults.onlyChars = 20;
    // A byte no text holds makes the read a failed one, as a short table does.
    cases[2] = {"0xFF inside", {}, 1, {"received=512", "line00=00?A", "verdict=the table has a byte 0xFF at character 3"}};
    cases[2].faults.badAt = 2, cases[2].faults.badByte = 0xFF;
    cases[3] = {"names in the lines", {}, 0,
                {"received=512", "line00=NTC-10k ch_#1 00", "line03=NTC-10k ch_#1 55", "line17=NTC-10k ch_#1 55",
                 "valid=01111011011111110111111101111111", "verdict=ok"}};
    cases[4] = {"names and a 0x00", {}, 1,
                {"received=512", "line03=NTC-10k ch_#1 55", "line17=NTC-10k ?h_#1 55",
                 "verdict=the table has a byte 0x00 at character 281 (line 18), not a printable character"}};
    cases[4].faults.badAt = 280, cases[4].faults.badByte = 0x00;
    cases[3].named = cases[4].named = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands->edit([&](SimCommandState& s) {
            s.thermistorTableFaults = c.faults;
            s.thermistorTable = c.named ? named : table;
        });
        const TalkRun r = TalkRawTo("ReadThermistorTable");
        EXPECT_EQ(r.code, c.code) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        sim.rawTap().disarm();
    }
}

// A write whose reply gives the written value back as another one was not done: the tool
// prints the value the controller holds, says so and exits 1; the same call on a controller
// that keeps the value passes.
TEST_F(Talk, AWriteAnsweredWithAnotherValueExitsOne)
{
    const struct {
        const char* fault;
        const char* call;
        std::vector<std::string> lines;
    } cases[] = {
        {"echo", "WriteDigitalOutput 1", {"enable=0", "why=the controller holds another value: output enable 0, not 1"}},
        {"echo", "WriteDisplaySettings 0x05",
         {"display=0x04", "why=the controller holds another value: display byte 0x04, not 0x05"}},
        {"echo:1", "WriteSetpoint 1 300.5",
         {"setpoint=75.125", "why=the controller holds another value: setpoint 75.125 K, not 300.5 K"}},
        {"echo:3", "ProgramLine 0 3 5 2.5 600 0x31 7",
         {"value=10", "why=the controller holds another value: line 10, 600, 0x31, 7, not 2.5, 600, 0x31, 7"}},
        {"echo:2", "ProgramLine 2 3 0 0 0 0 0", {"line=1", "why=the controller holds another value: status 1, not 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " --fault " + c.fault);
        sim.clearFaults();
        TalkRun r = TalkTo(c.call);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("why="), std::string::npos) << r.out;
        ASSERT_EQ(ApplySimFault(sim, c.fault), "");
        r = TalkTo(c.call);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("result=false flags=0x20000"), std::string::npos) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
    }
    sim.clearFaults();
}

// A step of the tuning that fails ends it before its next write: with the coefficient read
// silent the controller keeps its coefficients and the tool exits 1 naming the command.
TEST_F(Talk, TuningWithTheCoefficientReadSilentWritesNothing)
{
    ASSERT_EQ(ApplySimFault(sim, "silent@24"), "");
    TalkRun r = TalkTo("TuneDac 0");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("TuneResult=Command 0x24 (read output coefficients) failed: no reply."), std::string::npos)
        << r.out;
    const auto s = commands->snapshot();
    EXPECT_FLOAT_EQ(s.channel[0].dac1, 5400.0f);
    EXPECT_FLOAT_EQ(s.channel[0].dac2, -12000.0f);
    for (const SimFrameRecord& f : SoFar().frames)
        EXPECT_NE(f.command, 0x23);
}

// The tool prints the coefficients only when the tuning has them from the controller: a step
// that failed before the coefficient read leaves nothing to print, a step after it the values
// read.
TEST_F(Talk, TuningPrintsOnlyTheCoefficientsItRead)
{
    struct Case {
        const char* fault;
        bool printed;
    };
    const Case cases[] = {
        {"silent@24", false},   // the coefficient read itself
        {"silent@16", false},   // the first measurement, before the read
        {"status:0010@22", true},   // the output code, after the read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(ApplySimFault(sim, "clear"), "");
        ASSERT_EQ(ApplySimFault(sim, c.fault), "");
        commands->edit([](SimCommandState& s) {
            s.channel[0].dac1 = 5400.0f;
            s.channel[0].dac2 = -12000.0f;
        });
        const TalkRun r = TalkTo("TuneDac 0");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("TuneResult=Command 0x"), std::string::npos) << r.out;
        if (c.printed) {
            EXPECT_NE(r.out.find("dac1=5400\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("dac2=-12000\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("dac"), std::string::npos) << r.out;
        }
    }
}

// A firmware text cut short ends in no version: the read fails, and the dump methods that need
// the firmware's layout say so instead of guessing one.
TEST_F(Talk, AFirmwareTextCutShortIsAFailedRead)
{
    ASSERT_EQ(ApplySimFault(sim, "short:2@04"), "");
    TalkRun r = TalkTo("ReadFirmware");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("flags=0x20000"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("v2.3"), std::string::npos) << "nothing of the cut text is taken: " << r.out;

    const std::string home = std::getenv("HOME");
    const std::string saved = home + "/firmware-cut.txt";
    {
        FILE* f = std::fopen(saved.c_str(), "wb");
        const std::string dump = commands->currentDump();
        std::fwrite(dump.data(), 1, dump.size(), f);
        std::fclose(f);
    }
    for (const std::string& call : std::vector<std::string>{"ReadFlashDump", "WriteFlashDump " + Quote(saved)}) {
        SCOPED_TRACE(call);
        sim.clearLog();
        r = TalkTo(call);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("verdict=the firmware could not be read (reply too short"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("0110"), std::string::npos) << r.out;
        for (const SimFrameRecord& f : SoFar().frames)
            EXPECT_EQ(f.command, 0x04) << "nothing but the firmware read went out";
    }
    EXPECT_EQ(commands->snapshot().dumpWrites, 0u);
}
