// Times the memory dump read and restore at 19200 baud against the simulator, which paces its
// characters like the line (10 bits each), and the memory page's tab change.
//
//   build/bench/bench_flash [rounds]
//
// The read's floor is the line (552 characters = 287.5 ms at 19200 baud) plus the two 100 ms
// pauses around the trigger; what the program adds on top is its share.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/flash/FlashPage.h"
#include "device/commands/CommandFormats.h"
#include "device/serial/SerialPort.h"
#include "device/transfer/FlashTransfer.h"
#include "bench/common/BenchLink.h"
#include "tests/common/FakePageContext.h"

namespace {
using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    ClearCommandFormatTable();
    std::strcpy(CommandFormatTable[0x41].Out, "xxxx");
    std::strcpy(CommandFormatTable[0x42].Out, "xxxx");

    BenchLinkOf<TKR7700Adv> link(SimOptions{.withStream = false});
    if (!link.Start())
        return 1;
    const HANDLE port = link.port;
    auto& commands = link.commands;
    TKR7700Adv& device = link.device;

    TFlashPort row;
    row.Handle = port;
    char buffer[kFlashDump334Size + 1] = {};
    const double wire = 552 * 10 * 1000.0 / 19200;   // 287.5 ms

    double readTotal = 0, readBest = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        TFlashDetail d;
        ReadFlashDumpText(334, row, buffer, {}, {}, nullptr, &d);
        const double ms = Ms(Clock::now() - t0);
        if (d.Verdict != TFlashVerdict::Received) {
            std::fprintf(stderr, "read %d incomplete\n", i);
            return 1;
        }
        readTotal += ms;
        readBest = std::min(readBest, ms);
    }
    const double readMean = readTotal / rounds;
    std::printf("dump read (552 characters, 19200 baud), %d rounds\n", rounds);
    // The controller answers the trigger at once, so the pause after it runs while the text comes:
    // the floor is the pause before the trigger plus the line time.
    const double floor = 100 + wire;
    std::printf("  mean %.1f ms, best %.1f ms; floor %.1f ms (pause before the trigger 100 + line %.1f; the pause "
                "after it overlaps the line)\n",
                readMean, readBest, floor, wire);
    std::printf("  program share (mean) %.1f %%, (best) %.1f %%\n", 100 * (readMean - floor) / readMean,
                100 * (readBest - floor) / readBest);

    double writeTotal = 0;
    const int writeRounds = std::max(1, rounds / 2);
    for (int i = 0; i < writeRounds; ++i) {
        const std::string dump = commands->currentDump();
        std::memcpy(buffer, dump.data(), dump.size());
        const auto t0 = Clock::now();
        TFlashDetail d;
        const int code = WriteFlashDumpText(334, row, buffer, {}, {}, nullptr, &d);
        writeTotal += Ms(Clock::now() - t0);
        if (code != 552) {
            std::fprintf(stderr, "restore %d: %d\n", i, code);
            return 1;
        }
    }
    std::printf("restore (write 552 + read back), %d rounds\n", writeRounds);
    // On a pseudo-terminal the characters leave at once; a real line adds their 287.5 ms.
    std::printf("  mean %.1f ms; floor on a pty %.1f ms (500 pause + read-back %.1f), on a line + %.1f\n",
                writeTotal / writeRounds, 500 + 100 + wire, 100 + wire, wire);

    // Tab change: the two 0x3B reads (wire time) and the fills of both tabs.
    device.FirmwareNumber = 340;
    std::memcpy(device.FlashDump334, commands->currentDump().data(), 552);
    device.ConvertFlashDump(334, 333);
    device.ParseFlashDump(333, true);
    device.ParseFlashDump(334, true);
    FakePageContext context;
    context.device = &device;
    context.port.Handle = port;
    context.port.Opened = true;
    TFlashPage page(context);
    page.show();
    double change = 0, fill = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        page.PageControlFlashChange();
        change += Ms(Clock::now() - t0);
        t0 = Clock::now();
        page.ShowFlashView333();
        fill += Ms(Clock::now() - t0);
    }
    // One 0x3B exchange for comparison.
    const auto t0 = Clock::now();
    uint8_t mode = 0;
    float value = 0;
    uint16_t delay = 0;
    int answered = 0;
    for (int i = 0; i < rounds; ++i)
        answered += device.ReadBootMode(0, &mode, &value, &delay) ? 1 : 0;
    const double exchange = Ms(Clock::now() - t0) / rounds;
    if (answered != rounds)
        std::printf("(0x3B answered %d of %d, flags 0x%05X)\n", answered, rounds, unsigned(device.GetErrorFlags()));
    std::printf("tab change: mean %.2f ms (two 0x3B exchanges of %.2f ms each); one tab's fill %.2f ms\n",
                change / rounds, exchange, fill / rounds);
    return 0;
}
