// Times the thermistor table read at 19200 baud against the simulator, which paces its
// characters like the line (10 bits each), the read from a controller that keeps silent, and the
// readout of a channel's conversion settings (six 0x1B exchanges, then the searches and curve).
//
//   build/bench/bench_thermistor_table [rounds]
//
// The read's floor is the line (512 characters = 266.7 ms at 19200 baud) plus the two 100 ms
// pauses around the trigger; the controller answers the trigger at once, so the pause after it
// overlaps the line and the floor a pty can show is 100 ms + the line. What the program adds on
// top is its share.
#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/common/ProgramGlobals.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/thermistor/ThermistorModel.h"
#include "device/sensor/SensorMath.h"
#include "bench/common/BenchLink.h"

namespace {
using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    BenchLinkOf<TKR7700Adv> link(SimOptions{.withStream = false});
    if (!link.Start())
        return 1;
    TKR7700Adv& device = link.device;

    const double wire = 512 * 10 * 1000.0 / 19200;   // 266.7 ms
    double total = 0, best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const int result = device.ReadThermistorTable();
        const double ms = Ms(Clock::now() - t0);
        if (result != TKR7700Adv::kTableComplete) {
            std::fprintf(stderr, "read %d: %d\n", i, result);
            return 1;
        }
        total += ms;
        best = std::min(best, ms);
    }
    const double mean = total / rounds;
    const double floorPty = 100 + wire, floorLine = 200 + wire;
    std::printf("thermistor table read (512 characters, 19200 baud, paced), %d rounds\n", rounds);
    std::printf("  mean %.1f ms, best %.1f ms\n", mean, best);
    std::printf("  floor %.1f ms (pause 100 + line %.1f; the pause after the trigger overlaps the line):"
                " program share (mean) %.1f %%, (best) %.1f %%\n",
                floorPty, wire, 100 * (mean - floorPty) / mean, 100 * (best - floorPty) / best);
    std::printf("  against line + both pauses (%.1f ms): mean is %.1f %% of it\n", floorLine, 100 * mean / floorLine);

    // The readout: the exchanges alone, then with what the page computes from them.
    ResetSensorTables();
    StartupFormatSettings = QLocale::c();
    float low = 203, high = 403;
    TThermistorModel model(low, high);
    double exchanges = 0, readout = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        const TConversionSettings settings = ReadConversionSettings(device, 0);
        exchanges += Ms(Clock::now() - t0);
        t0 = Clock::now();
        model.ApplyReadout(settings, QStringLiteral("[K]"));
        readout += Ms(Clock::now() - t0);
    }
    exchanges /= rounds, readout /= rounds;
    // A pty carries frames at once; on a 19200-baud line the six exchanges take about 72 ms.
    std::printf("readout of channel 1: six 0x1B exchanges %.1f ms on the pty, then searches and curve %.2f ms;"
                " against the line's ~72 ms the program's share is %.1f %%\n",
                exchanges, readout, 100 * (exchanges + readout) / (72 + exchanges + readout));

    link.commands->edit([](SimCommandState& s) { s.thermistorTableFaults.silent = true; });
    const auto t0 = Clock::now();
    const int result = device.ReadThermistorTable();
    const double silent = Ms(Clock::now() - t0);
    std::printf("silent controller: result %d after %.1f ms (limit 1500 ms)\n", result, silent);
    return 0;
}
