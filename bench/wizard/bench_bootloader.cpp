// Times the boot-loader run from the programming page against the simulated loader.
//
//   build/bench/bench_bootloader [paced-records]
//
// 1. A 64 KiB image (4,097 records) to a loader that acknowledges at once: the program's time
//    per record, from the loader's receipt of the first record to that of the last (target
//    under 0.4 ms: a tenth of a record's 46 characters at 115200 baud). Once through the page
//    (hand-overs to the window included) and once through the run alone.
// 2. A paced run at 57600 baud: the loader takes each character 10 bits long and answers one
//    character time later. Bound: records x 46 characters x 10 bits / 57600 plus the fixed waits
//    (nine 100 ms pauses and the last 1 s read) = 32.7 s + 1.9 s for the whole image. With an
//    argument only that many records are sent (the end record last) and the bound is scaled.
// Also the load and check of the 64 KiB file.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <chrono>
#include <sys/resource.h>
#include <cstdio>

#include "tests/sim/SimBootLoader.h"
#include "tests/sim/SimController.h"
#include "wizard/BootLoaderRun.h"
#include "wizard/FirmwareLines.h"
#include "wizard/Wizard.h"

namespace {

using Steady = std::chrono::steady_clock;
double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QByteArray MakeHex(const QString& dir, int size)
{
    QByteArray bin;
    quint32 x = 12345;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bin.append(char(x >> 24));
    }
    QFile f(dir + "/fw.bin");
    f.open(QIODevice::WriteOnly);
    f.write(bin);
    f.close();
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("objcopy"), {"-I", "binary", "-O", "ihex", "fw.bin", "fw.hex"});
    p.waitForFinished(30000);
    QFile hex(dir + "/fw.hex");
    hex.open(QIODevice::ReadOnly);
    return hex.readAll();
}

// Time between the loader's receipt of the first and the last record, per record.
double PerRecordMs(const std::vector<SimLoaderEvent>& events, size_t* records)
{
    Steady::time_point first{}, last{};
    size_t n = 0;
    for (const auto& e : events) {
        if (e.what.empty() || e.what[0] != ':')
            continue;
        if (n++ == 0)
            first = e.when;
        last = e.when;
    }
    *records = n;
    return n > 1 ? Ms(last - first) / double(n - 1) : 0.0;
}

class NoReport final : public TBootLoaderReport {
public:
    bool ShowMessageText(QString) override { return true; }
    bool AddStaticText(QString) override { return true; }
    bool StepProgress() override { return true; }
};

struct PageRun {
    int code = 1;
    double wholeMs = 0;
    double cpuMs = 0;   // the process's processor time (all threads, the simulator's included)
};

double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

PageRun RunFromPage(SimController& sim, const QString& hexPath, const QByteArray& baud)
{
    TfrmWizard w(nullptr);
    w.SetOptions(true, false, {});
    w.FillPortList();
    w.SelectPort(QString::fromStdString(sim.commandPortName()));
    w.findChild<QComboBox*>(QStringLiteral("cbDownloadBaud"))->setCurrentText(QString::fromLatin1(baud));
    w.show();
    w.findChild<QRadioButton*>(QStringLiteral("rb1File"))->click();
    w.findChild<QLineEdit*>(QStringLiteral("File1"))->setText(hexPath);
    w.GoToPage(TfrmWizard::ProgramPage);
    const auto t0 = Steady::now();
    const double cpu0 = CpuMs();
    w.findChild<QPushButton*>(QStringLiteral("btStart"))->click();
    // The window's thread sleeps between events, as under the dialog's own loop.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!w.ProgrammingRuns())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return {w.FLastRun.Code, Ms(Steady::now() - t0), CpuMs() - cpu0};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KR7700_UDEV_SCAN", "0");
    QApplication app(argc, argv);
    const int pacedRecords = argc > 1 ? std::max(2, std::atoi(argv[1])) : 4097;

    QTemporaryDir dir;
    const QByteArray hex = MakeHex(dir.path(), 65536);
    const QString hexPath = dir.path() + "/fw.hex";

    // Load and check.
    double loadBest = 1e9;
    size_t recordCount = 0;
    for (int i = 0; i < 10; ++i) {
        const auto t0 = Steady::now();
        QFile f(hexPath);
        f.open(QIODevice::ReadOnly);
        TFirmwareLines lines;
        lines.Clear();
        lines.AddPart(f.readAll());
        lines.Finish();
        loadBest = std::min(loadBest, Ms(Steady::now() - t0));
        recordCount = lines.Lines().size();
    }
    std::printf("load and check of 64 KiB (%zu records): %.1f ms (best of 10; target < 50 ms)\n", recordCount, loadBest);

    SimController sim(SimOptions{.withStream = false});
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", sim.errorText().c_str());
        return 1;
    }
    qputenv("KR7700_EXTRA_PORTS", QByteArray::fromStdString(sim.commandPortPath()));

    // 1. Acknowledged at once: through the page, then the run alone.
    {
        std::unique_ptr<SimBootLoader> loader;
        size_t n = 0;
        for (int round = 0; round < 3; ++round) {
            loader.reset();
            loader = std::make_unique<SimBootLoader>(sim);
            const PageRun run = RunFromPage(sim, hexPath, "115200");
            const double per = PerRecordMs(loader->events(), &n);
            std::printf("page run %d, instant loader: result %d, %zu records, %.3f ms per record (target < 0.4 ms), "
                        "whole run %.0f ms, processor time %.3f ms per record\n", round + 1, run.code, n, per, run.wholeMs,
                        run.cpuMs / double(n));
        }
        loader.reset();

        loader = std::make_unique<SimBootLoader>(sim);
        TBootLoaderSettings s;
        s.PortPath = QByteArray::fromStdString(sim.commandPortPath());
        s.Baud = 115200;
        SetFixedLoaderCommands(s.Commands);
        BuildLoaderRegisterCommands({"0A", "F8", "2A", "A6", "63"}, s.Commands);
        TFirmwareLines lines;
        lines.Clear();
        lines.AddPart(hex);
        lines.Finish();
        s.Lines = lines.Lines();
        NoReport report;
        std::atomic<bool> stop{false};
        const auto t0 = Steady::now();
        const auto result = RunBootLoader(s, report, stop);
        const double whole = Ms(Steady::now() - t0);
        const double per2 = PerRecordMs(loader->events(), &n);
        std::printf("run alone, instant loader: result %d, %zu records, %.3f ms per record, whole run %.0f ms\n",
                    result.Code, n, per2, whole);
    }

    // 2. Paced at 57600.
    {
        QByteArray text;
        if (pacedRecords < int(recordCount)) {
            int taken = 0;
            for (const QByteArray& line : hex.split('\n')) {
                if (line.trimmed().isEmpty())
                    continue;
                if (++taken < pacedRecords)
                    text += line.trimmed() + "\n";
            }
            text += ":00000001FF\n";
        } else {
            text = hex;
        }
        const QString pacedPath = dir.path() + "/paced.hex";
        QFile f(pacedPath);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        const int n = std::min(pacedRecords, int(recordCount));
        auto loader = std::make_unique<SimBootLoader>(sim, SimBootLoaderOptions{.pace = true});
        const PageRun run = RunFromPage(sim, pacedPath, "57600");
        const double lines = n * 46 * 10 * 1000.0 / 57600;
        const double bound = lines + 1900;
        std::printf("paced at 57600, page: result %d, %d records, whole run %.0f ms; bound %.0f ms (%.0f ms of records + "
                    "1900 ms fixed): %+.1f%%\n", run.code, n, run.wholeMs, bound, lines, (run.wholeMs / bound - 1) * 100);
        // The same without the window: what the simulated line itself adds (its own wake-ups).
        loader.reset();
        loader = std::make_unique<SimBootLoader>(sim, SimBootLoaderOptions{.pace = true});
        TBootLoaderSettings s;
        s.PortPath = QByteArray::fromStdString(sim.commandPortPath());
        s.Baud = 57600;
        SetFixedLoaderCommands(s.Commands);
        BuildLoaderRegisterCommands({"0A", "F8", "2A", "A6", "63"}, s.Commands);
        TFirmwareLines parsed;
        parsed.Clear();
        parsed.AddPart(text);
        parsed.Finish();
        s.Lines = parsed.Lines();
        NoReport report;
        std::atomic<bool> stop{false};
        const auto t0 = Steady::now();
        const auto alone = RunBootLoader(s, report, stop);
        const double aloneMs = Ms(Steady::now() - t0);
        std::printf("paced at 57600, run alone: result %d, whole run %.0f ms: %+.1f%%\n", alone.Code, aloneMs,
                    (aloneMs / bound - 1) * 100);
        if (n < int(recordCount))
            std::printf("  scaled to 4,097 records: about %.0f ms against a bound of %.0f ms\n",
                        (run.wholeMs - 1900) * 4097.0 / n + 1900, 4097 * 46 * 10 * 1000.0 / 57600 + 1900);
    }
    sim.stop();
    return 0;
}
