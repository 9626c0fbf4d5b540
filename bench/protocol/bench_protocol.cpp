// bench_protocol: how fast the protocol object is where it matters.
//   ReadDeviceStatus     one typed command round trip against the simulator answering at once
//   ParseTelemetryLine   one streamed line with every field
//   TelemetryReaderCpu   CPU the reader thread uses following a 10 ms stream (reported as a
//                        counter "reader_cpu_pct", percent of one core)
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "device/protocol/CKr7700Device.h"
#include "bench/common/BenchLink.h"

namespace {
// Rig: a simulator link at 115200 baud, with or without the telemetry stream; ok records whether
// Start succeeded, so each benchmark can skip rather than time a dead link.
struct Rig : BenchLink {
    bool ok = false;

    explicit Rig(bool stream)
    {
        ok = Start(115200, stream);
        device.FirmwareNumber = 340;
    }
};

// Times whole command round trips and stops at the first unanswered request; real time is measured
// because most of the time is spent waiting on the link.
void BM_ReadDeviceStatus(benchmark::State& state)
{
    Rig rig(false);
    if (!rig.ok) {
        state.SkipWithError("simulator not available");
        return;
    }
    TDeviceStatus d;
    TChannelStatus c1, c2;
    for (auto _ : state) {
        if (!rig.device.ReadDeviceStatus(&d, &c1, &c2)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadDeviceStatus)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ParseTelemetryLine(benchmark::State& state)
{
    static const char kLine[] = "1234567 12.004 1.523 -2.417 0.761 -1.208 295.21 301.47 33 13 1f 300.00 301.50";
    TTelemetryData t{};
    for (auto _ : state) {
        // sizeof kLine - 1 leaves out the terminating null, and 0xB77F is the same all-field mask
        // the stream uses below; DoNotOptimize keeps the parsed record from being discarded.
        CKr7700Device::ParseTelemetryLine(kLine, sizeof kLine - 1, 0xB77F, &t);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseTelemetryLine);

// Reads the CPU time the thread has used so far from its own CPU clock; it returns -1 if either
// call fails.
double ThreadCpuSeconds(std::thread& thread)
{
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_TelemetryReaderCpu(benchmark::State& state)
{
    Rig rig(true);
    if (!rig.ok) {
        state.SkipWithError("simulator not available");
        return;
    }
    rig.device.StartTelemetry();
    rig.device.SetTelemetryMask(1, 0xB77F);   // every field, every 10 ms
    // The 200 ms pause lets the stream start before any sample is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = 0, wall = 0;
    uint64_t lines = 0;
    // With one iteration this is a single 3 s window: reader CPU time over wall time, so 0.06 s of
    // CPU in 3 s gives reader_cpu_pct 2.
    for (auto _ : state) {
        const uint64_t lines0 = rig.device.ReaderLines;
        const double cpu0 = ThreadCpuSeconds(rig.device.ReaderThread);
        const auto t0 = std::chrono::steady_clock::now();
        TTelemetryData t;
        const auto end = t0 + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end)
            rig.device.ReadTelemetry(&t);   // the GUI side taking samples as a monitor would
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += ThreadCpuSeconds(rig.device.ReaderThread) - cpu0;
        lines += rig.device.ReaderLines - lines0;
    }
    // The zero mask is sent before the reader thread is stopped.
    rig.device.SetTelemetryMask(10, 0);
    rig.device.StopTelemetry(true);
    // If the loop never ran, wall stays 0 and the counter reports -1 instead of dividing by zero.
    state.counters["reader_cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : -1;
    state.counters["lines_per_s"] = wall > 0 ? double(lines) / wall : 0;
    state.counters["dropped"] = double(rig.device.ReaderDroppedLines);
}
BENCHMARK(BM_TelemetryReaderCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
