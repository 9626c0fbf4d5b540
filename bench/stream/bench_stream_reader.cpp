// bench_stream_reader: the telemetry stream reader following a writer that sends 3 lines every
// 10 ms (three times the fastest period a controller has) for 60 s, while a taker takes the
// samples every millisecond as the Device Monitor does.
//
//   bench_stream_reader [--seconds N] [--lines-per-tick N] [--damage-every N]
//
// Every field of a line tells the line it belongs to (line n sends n.1, n.2, ... and the status
// bytes n and n+1), so a sample is checked against the counter it carries:
//   mis-parsed  a sample whose fields are all of one line, but not of the line its counter names
//   spliced     a sample whose fields come from two or more lines
// Every --damage-every'th line (default 100; 0: none) is sent damaged the way a line with lost
// bytes is: either its ";" and the next line feed are lost, so it runs into the next line, or
// its end and the next line's start are lost. Their counters are remembered: a sample with
// one of them was taken from a damaged line ("from damaged" in the report).
// The reader's processor time comes from its thread's CPU clock, as a percentage of one core
// over the run.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "device/protocol/CKr7700Device.h"
#include "device/serial/SerialPort.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

namespace {
// Supply voltage, TEC1 voltage, both temperatures, both status bytes, both setpoints; streamed.
constexpr uint16_t kMask = 0xB363;
constexpr int kFloatBits[] = {0, 1, 5, 6};

std::string Field(int32_t line, int k)
{
    return std::to_string(line) + "." + std::to_string(k);
}

std::string Line(int32_t n)
{
    std::string s = std::to_string(n);
    int k = 1;
    for (int bit : kFloatBits) {
        (void)bit;
        s += " " + Field(n, k++);
    }
    char status[16];
    std::snprintf(status, sizeof status, " %02x %02x", unsigned(n & 0xFF), unsigned((n + 1) & 0xFF));
    s += status;
    s += " " + Field(n, 5) + " " + Field(n, 6);
    return s;
}

// The line a float field came from, or -1 when it is no field of any line.
int32_t LineOf(float v, int k)
{
    const double line = std::round(double(v) - 0.1 * k);
    return std::fabs(double(v) - (line + 0.1 * k)) < 0.02 ? int32_t(line) : -1;
}

struct Verdict {
    bool misParsed = false;
    bool spliced = false;
};

Verdict Check(const TTelemetryData& t)
{
    std::set<int32_t> lines;
    int k = 1;
    for (int bit : kFloatBits)
        lines.insert(LineOf(*TelemetryValue(t, bit), k++));
    lines.insert(LineOf(t.Setpoint1, 5));
    lines.insert(LineOf(t.Setpoint2, 6));
    Verdict v;
    if (lines.size() > 1 || *lines.begin() < 0 || uint8_t(t.Status2 - t.Status1) != 1 ||
        t.Status1 != uint8_t(*lines.begin() & 0xFF))
        v.spliced = true;
    else if (*lines.begin() != t.Counter)
        v.misParsed = true;
    return v;
}

double ThreadCpuSeconds(std::thread& thread)
{
    clockid_t id;
    if (pthread_getcpuclockid(thread.native_handle(), &id) != 0)
        return NAN;
    timespec ts{};
    if (clock_gettime(id, &ts) != 0)
        return NAN;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
}

int main(int argc, char** argv)
{
    double seconds = 60;
    int perTick = 3;
    int damageEvery = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--lines-per-tick" && i + 1 < argc)
            perTick = std::atoi(argv[++i]);
        else if (a == "--damage-every" && i + 1 < argc)
            damageEvery = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--lines-per-tick N] [--damage-every N]\n", argv[0]);
            return 2;
        }
    }

    SimController sim;
    auto commands = InstallCommandSet(sim);
    if (!sim.start()) {
        std::fprintf(stderr, "bench_stream_reader: the simulator did not start: %s\n", sim.errorText().c_str());
        return 1;
    }
    CKr7700Device dev;
    TPortSlot streamSlot;
    InitPortSlot(streamSlot);
    streamSlot.Handle = OpenCOM(sim.streamPortPath().c_str(), 115200, nullptr, nullptr);
    streamSlot.Open = streamSlot.Handle != nullptr;
    if (!streamSlot.Handle) {
        std::fprintf(stderr, "bench_stream_reader: the stream port did not open\n");
        return 1;
    }
    dev.RegisterPorts(nullptr, &streamSlot);
    dev.FirmwareNumber = 340;
    dev.TelemetryMask = kMask;
    if (!dev.StartTelemetry()) {
        std::fprintf(stderr, "bench_stream_reader: the reader did not start\n");
        return 1;
    }

    std::mutex damagedMutex;
    std::set<int32_t> damaged;
    std::atomic<bool> writing{true};
    uint64_t written = 0, damagedWritten = 0;
    std::thread writer([&] {
        const auto tick = std::chrono::milliseconds(10);
        auto next = std::chrono::steady_clock::now();
        const auto end = next + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds));
        int32_t n = 0;
        while (next < end) {
            std::string chunk;
            for (int i = 0; i < perTick; ++i) {
                ++n;
                const std::string line = Line(n);
                if (damageEvery > 0 && n % damageEvery == 0) {
                    std::lock_guard lock(damagedMutex);
                    damaged.insert(n);
                    ++damagedWritten;
                    if ((n / damageEvery) % 2) {
                        chunk += "\n" + line;   // ";" and the next line feed lost
                    } else {
                        // Its end and the next line's head lost: "n a b c" + "d e f;" of n+1.
                        const std::string following = Line(n + 1);
                        damaged.insert(n + 1);
                        ++damagedWritten;
                        chunk += "\n" + line.substr(0, line.size() / 2) + following.substr(following.size() / 3) + ";";
                        ++n;
                        ++written;
                    }
                } else {
                    chunk += "\n" + line + ";\r";
                }
                ++written;
            }
            sim.writeStream(chunk);
            next += tick;
            std::this_thread::sleep_until(next);
        }
        writing = false;
    });

    // The taker: every millisecond, everything waiting, as the monitor's live step.
    uint64_t taken = 0, misParsed = 0, spliced = 0, fromDamaged = 0;
    const double cpu0 = ThreadCpuSeconds(dev.ReaderThread);
    const auto t0 = std::chrono::steady_clock::now();
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
        TTelemetryData t{};
        bool any = false;
        while (dev.TakeTelemetry(&t)) {
            any = true;
            ++taken;
            const Verdict v = Check(t);
            misParsed += v.misParsed;
            spliced += v.spliced;
            std::lock_guard lock(damagedMutex);
            fromDamaged += damaged.count(t.Counter);
        }
        const auto now = std::chrono::steady_clock::now();
        if (any)
            quietSince = now;
        if (!writing && now - quietSince > std::chrono::milliseconds(300))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ThreadCpuSeconds(dev.ReaderThread) - cpu0;

    const uint64_t whole = written - damagedWritten;
    std::printf("bench_stream_reader: %d lines per 10 ms for %.1f s, mask 0x%04X, every %d. line damaged\n", perTick,
                seconds, kMask, damageEvery);
    std::printf("  lines written           %llu (%llu whole, %llu damaged)\n", (unsigned long long)written,
                (unsigned long long)whole, (unsigned long long)damagedWritten);
    std::printf("  samples parsed          %llu (a line after one whose \";\" was lost goes with it)\n",
                (unsigned long long)dev.ReaderLines.load());
    std::printf("  samples taken           %llu\n", (unsigned long long)taken);
    std::printf("  lines refused           %llu (not of the mask)\n", (unsigned long long)dev.ReaderRejectedLines.load());
    std::printf("  lines dropped too long  %llu\n", (unsigned long long)dev.ReaderDroppedLines.load());
    std::printf("  samples dropped unread  %llu\n", (unsigned long long)dev.ReaderDroppedSamples.load());
    std::printf("  mis-parsed              %llu\n", (unsigned long long)misParsed);
    std::printf("  spliced                 %llu\n", (unsigned long long)spliced);
    std::printf("  from damaged lines      %llu\n", (unsigned long long)fromDamaged);
    std::printf("  reader CPU              %.3f s of %.1f s = %.2f %% of a core\n", cpu, wall, 100.0 * cpu / wall);
    dev.StopTelemetry(true);
    dev.CloseAllPorts();
    sim.stop();
    return 0;
}
