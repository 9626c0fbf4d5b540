// Open to "connected": marks the simulated controller's port, presses Open (the full device
// information read) and Close, and reports the transactions and the time per connection, once
// with an instant simulator and once with replies paced like a 19200-baud line.
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/PortController.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

namespace {
class ScanOne : public TPortEnumerator {
public:
    explicit ScanOne(QString name) : name_(std::move(name)) {}
    std::vector<TScannedPort> List(int, uint8_t) override
    {
        TScannedPort p;
        p.PortName = name_;
        p.DevPath = QStringLiteral("/dev/") + name_;
        p.ProbeResult = QStringLiteral("RS232");
        p.AnsweringAddress = 1;
        p.ContainerId = QStringLiteral("{bench}");
        return {p};
    }

private:
    QString name_;
};

// A frame of n bytes takes n * 10 bits at 19200 baud.
std::chrono::milliseconds LineTime(int bytes)
{
    return std::chrono::milliseconds((bytes * 10 * 1000 + 19199) / 19200);
}

void Run(const char* title, std::chrono::milliseconds replyDelay, int rounds)
{
    SimController sim(SimOptions{.withStream = false});
    InstallCommandSet(sim);
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", sim.errorText().c_str());
        return;
    }
    SimFaults faults;
    faults.replyDelay = replyDelay;
    sim.setFaults(faults);

    QTemporaryDir dir;
    TPortSettingsStore settings(
        [&] { return std::make_unique<QSettings>(dir.filePath(QStringLiteral("ports.conf")), QSettings::NativeFormat); });
    ScanOne scan(QString::fromStdString(sim.commandPortName()));
    TSerialPortList list;
    list.SetEnumerator(&scan);
    TPortHost host;
    TKR7700Adv device;
    ScriptedPrompter prompts;
    TPortController controller(list, settings, [&] { return &device; }, host);
    controller.SetPrompter(&prompts);
    controller.ScanBaud = [] { return 19200; };
    controller.Rescan();

    using clock = std::chrono::steady_clock;
    clock::duration total{};
    size_t transactions = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!list.Row(0).Selected1)
            list.CellClick(0, TSerialPortList::colSelected1);
        sim.clearLog();
        const auto t0 = clock::now();
        controller.Open();
        total += clock::now() - t0;
        transactions += sim.frameCount();
        if (i < 2 && std::getenv("KR_BENCH_VERBOSE"))
            for (const auto& f : sim.frames())
                std::printf("  command %02X fw %d err %X\n", f.command, int(device.FirmwareNumber), device.GetErrorFlags());
        controller.Close();
    }
    const double perOpenMs = std::chrono::duration<double, std::milli>(total).count() / rounds;
    const double perTransactions = double(transactions) / rounds;
    const double waitedMs = perTransactions * double(replyDelay.count());
    std::printf("%-28s %3.0f transactions  %8.2f ms per open", title, perTransactions, perOpenMs);
    if (replyDelay.count() > 0)
        std::printf("  (line %6.1f ms, program %5.2f ms = %4.1f%%)", waitedMs, perOpenMs - waitedMs,
                    100.0 * (perOpenMs - waitedMs) / perOpenMs);
    std::printf("\n");
    sim.stop();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Requests of about 5 bytes and replies of about 20 with the status: some 13 ms of line per exchange.
    Run("instant simulator", std::chrono::milliseconds(0), 50);
    Run("19200-baud paced replies", LineTime(25), 10);
    return 0;
}
