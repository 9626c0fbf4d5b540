// How long the program manager's transfers and the boot page's opening take against a simulated
// controller whose replies come as late as a 19200-baud line would bring them, and how much of
// that is the program's own time (everything but the line).
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <functional>

#include "app/pages/settings/BootModeLogic.h"
#include "app/pages/program/ProgramTransfer.h"
#include "device/protocol/CKr7700Device.h"
#include "bench/common/BenchLink.h"

namespace {
// n bytes take n * 10 bits at 19200 baud.
std::chrono::microseconds LineTime(int bytes)
{
    return std::chrono::microseconds(bytes * 10 * 1000000LL / 19200);
}

void Measure(const char* title, int bytesPerExchange, int rounds, const std::function<void(CKr7700Device&)>& work)
{
    BenchLink link(SimOptions{.withStream = false});
    if (!link.Start())
        return;
    // Whole milliseconds is what the simulator's delay takes; the wire time is counted the same.
    const auto perExchange = std::chrono::duration_cast<std::chrono::milliseconds>(LineTime(bytesPerExchange) +
                                                                                   std::chrono::microseconds(500));
    SimFaults faults;
    faults.replyDelay = perExchange;
    link.sim.setFaults(faults);

    using clock = std::chrono::steady_clock;
    clock::duration total{};
    size_t exchanges = 0;
    for (int i = 0; i < rounds; ++i) {
        link.sim.clearLog();
        const auto t0 = clock::now();
        work(link.device);
        total += clock::now() - t0;
        exchanges += link.sim.frameCount();
    }
    const double ms = std::chrono::duration<double, std::milli>(total).count() / rounds;
    const double perRound = double(exchanges) / rounds;
    const double lineMs = perRound * double(perExchange.count());
    std::printf("%-26s %4.0f exchanges %9.1f ms  (line %8.1f ms, program %6.1f ms = %4.1f%%)\n", title, perRound, ms,
                lineMs, ms - lineMs, 100.0 * (ms - lineMs) / ms);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::pair<int, TProgramLine>> lines;
    for (int i = 0; i < kProgramLines; ++i)
        lines.emplace_back(i, TProgramLine{300.0f + i, 10, 3, 1, (i + 1) % 50});
    // Command 0x45 is about 17 bytes each way with the extended address, the status and the CRC.
    Measure("program read (50 lines)", 36, 3, [](CKr7700Device& d) { TProgramTransfer(d).ReadProgram(1); });
    Measure("manager open (16 status)", 36, 3, [](CKr7700Device& d) { TProgramTransfer(d).ReadStatuses(); });
    Measure("Save (50 lines + mark)", 36, 3, [&](CKr7700Device& d) { TProgramTransfer(d).SaveLines(1, lines); });
    // The boot page's seven reads are shorter: some 25 bytes both ways.
    Measure("boot page open (7 reads)", 25, 10, [](CKr7700Device& d) { TBootModeLogic(d).Read(); });
    return 0;
}
