// bench_monitor: how fast the Device Monitor is where it matters.
//   bench_monitor update           UpdateCharts plus both replots with 2,001 and 100,001 points
//   bench_monitor stream [s=60] [hold_ms=0]
//                                  streamed telemetry at period 1 (10 ms): records lost, and the
//                                  share of one core the GUI thread used; with hold_ms, the GUI
//                                  thread is held that long every 5 s (an action elsewhere), and
//                                  the records the device dropped and the monitor said are shown
//   bench_monitor poll [s=10]      polling with mask 0x3322 against a simulator that answers at
//                                  about the pace of a 19200 baud line: polls per second
//   bench_monitor                  all three
// Runs offscreen; prints one line per measurement.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <qcustomplot.h>

#include "app/common/IniFile.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/TKR7700Adv.h"
#include "bench/common/BenchLink.h"
#include "windows/monitor/uChart.h"

namespace {
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class FakeLink final : public TMainLink {
public:
    TKR7700Adv* device = nullptr;
    IniFile settings;
    TKR7700Adv* Device() override { return device; }
    IniFile& Settings() override { return settings; }
    QWidget* MainWindow() override { return nullptr; }
    void UpdateUnitLabels() override {}
    QString NormalizeDecimalSeparator(const QString& text) const override { return text; }
};

class Host final : public TMonitorHost {
public:
    explicit Host(FakeLink& link, QAction& action) : link_(link), action_(action) {}
    TMainLink& Link() override { return link_; }
    void ReadDevicesStatusQuietly() override {}
    TChannelStatus ChannelStatus(int) const override
    {
        TChannelStatus s{};
        s.ChlPresent = 1;
        return s;
    }
    void StoreDeviceStatus(const TDeviceStatus&, const TChannelStatus&, const TChannelStatus&) override {}
    QAction* MonitorAction() override { return &action_; }
    QIcon HotImage(int) const override { return QIcon(); }
    void ShowHelp(int) override {}

private:
    FakeLink& link_;
    QAction& action_;
};

struct Rig : BenchLinkOf<TKR7700Adv> {
    FakeLink link;
    QAction action{nullptr};
    TfrmChart* monitor = nullptr;

    bool Connect(bool stream)
    {
        if (!Start(19200, stream))
            return false;
        device.FirmwareNumber = 340;
        device.SetTelemetryReadyEvent(&TelemetryReadyEvent);
        link.device = &device;
        return true;
    }
    TfrmChart& Open()
    {
        monitor = TfrmChart::actMonitorExecute(nullptr, std::make_unique<Host>(link, action));
        return *monitor;
    }
    ~Rig()
    {
        delete monitor;
        device.StopTelemetry(true);
    }
};

// A slowly moving temperature and voltage with a little noise, or (jagged) a saw-tooth over the
// whole range, the worst case for the line drawing.
double Sample(int chart, int i, bool jagged)
{
    if (jagged)
        return chart == 0 ? 27.0 + (i % 50) * 0.1 : (i % 90) * 0.1 - 4.5;
    const double noise = ((i * 7919) % 13) * 0.002;
    return chart == 0 ? 25.0 + 10.0 * std::sin(i / 3000.0) + noise : 2.0 * std::cos(i / 2000.0) + noise;
}

void BenchUpdate()
{
    for (bool jagged : {false, true})
    for (int points : {2001, 100001}) {
        FakeLink link;
        QAction action(nullptr);
        ChartXPoint = (points - 1) / 10;
        TfrmChart* monitor = TfrmChart::actMonitorExecute(nullptr, std::make_unique<Host>(link, action));
        TTelemetryData record{};
        record.Status1 = record.Status2 = 0x10;
        // A full series to start from (the first update after this takes the monitor's own path).
        for (int k = 0; k < 2; ++k) {
            QVector<QCPGraphData> fill;
            fill.reserve(points);
            for (int i = 0; i < points; ++i)
                fill.append(QCPGraphData(i, Sample(k, i, jagged)));
            monitor->Series(k)->data()->set(fill, true);
        }
        monitor->FTelemetry = record;
        monitor->UpdateCharts();
        QApplication::processEvents();
        const int rounds = points > 10000 ? 100 : 400;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rounds; ++i) {
            record.Temperature1 = float(273.15 + Sample(0, points + i, jagged));
            record.TecVoltage1 = float(Sample(1, points + i, jagged));
            monitor->FTelemetry = record;
            monitor->UpdateCharts();
            monitor->Chart(0)->replot(QCustomPlot::rpImmediateRefresh);
            monitor->Chart(1)->replot(QCustomPlot::rpImmediateRefresh);
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6 / rounds;
        std::printf("update+replot data=%s points=%d series=%d ms_per_update=%.3f (target < 5)\n",
                    jagged ? "sawtooth" : "smooth", points, monitor->Series(0)->data()->size(), ms);
        delete monitor;
    }
    ChartXPoint = 200;
}

void BenchStream(int seconds, int holdMs)
{
    Rig rig;
    if (!rig.Connect(true)) {
        std::printf("stream: simulator not available\n");
        return;
    }
    ChartXPoint = 10000;   // keeps every record of the run
    TfrmChart& m = rig.Open();
    m.TelemetryTime()->setValue(1);
    int holds = 0;
    QTimer hold;
    hold.setInterval(5000);
    QObject::connect(&hold, &QTimer::timeout, [&] {
        ++holds;
        QThread::msleep(holdMs);
    });
    const double cpu0 = ThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    m.btStartClick();
    if (holdMs > 0)
        hold.start();
    QTest::qWait(seconds * 1000);
    hold.stop();
    m.btStopClick();
    QTest::qWait(100);
    for (int i = 0; i < 100; ++i)
        m.TelemetryTimerTimer();
    const double cpu = ThreadCpuSeconds() - cpu0;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const uint64_t streamed = rig.commands->snapshot().linesStreamed;
    const uint64_t parsed = rig.device.ReaderLines;
    const int plotted = m.Series(1)->data()->size();
    std::printf("stream period=1 seconds=%.1f streamed=%llu parsed=%llu plotted=%d lost=%lld gui_cpu_pct=%.1f\n",
                elapsed, (unsigned long long)streamed, (unsigned long long)parsed, plotted,
                (long long)streamed - plotted, 100.0 * cpu / elapsed);
    if (holdMs > 0) {
        int said = 0;
        for (int i = 0; i < m.StateList(0)->count(); ++i)
            said += m.StateList(0)->item(i)->text().contains(QLatin1String("LOST"));
        std::printf("stream held=%dx%dms dropped_by_device=%llu lost_lines_in_state_log=%d status=\"%s\"\n", holds,
                    holdMs, (unsigned long long)rig.device.ReaderDroppedSamples.load(), said,
                    qPrintable(m.StatusMessage()->text()));
    }
    ChartXPoint = 200;
}

void BenchPoll(int seconds, bool paced)
{
    Rig rig;
    if (!rig.Connect(false)) {
        std::printf("poll: simulator not available\n");
        return;
    }
    // One exchange (a 7-byte request, a 29-byte reply: 36 bytes of 10 bits) takes 18.75 ms at
    // 19200 baud: the controller answers after that long, so the wire bound is 53 polls a
    // second and what the program adds shows as the gap to it.
    SimFaults pace;
    pace.replyDelay = std::chrono::milliseconds(19);
    if (paced)
        rig.sim.setFaults(pace);
    TfrmChart& m = rig.Open();
    m.SetInterfaceIndex(0);
    m.grInterfaceClick();
    std::printf("poll mask=0x%04X\n", m.FMask);
    const size_t before = rig.sim.frameCount();
    QElapsedTimer wall;
    wall.start();
    m.btStartClick();
    QTest::qWait(seconds * 1000);
    m.TelemetryTimer()->stop();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    size_t polls = 0;
    for (const SimFrameRecord& f : rig.sim.frames())
        polls += f.command == 0x46;
    (void)before;
    const double rate = double(polls) / elapsed;
    std::printf("poll %s seconds=%.1f polls=%zu polls_per_s=%.1f wire_bound=53 share=%.0f%% (target 90%%) plotted=%d\n",
                paced ? "paced-19200" : "unpaced", elapsed, polls, rate, 100.0 * rate / 53.0,
                m.Series(0)->data()->size());
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StartupFormatSettings = QLocale::c();
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int seconds = argc > 2 ? atoi(argv[2]) : 0;
    if (what.isEmpty() || what == QLatin1String("update"))
        BenchUpdate();
    if (what.isEmpty() || what == QLatin1String("stream"))
        BenchStream(seconds > 0 ? seconds : 60, argc > 3 ? atoi(argv[3]) : 0);
    if (what.isEmpty() || what == QLatin1String("poll"))
        for (bool paced : {true, false})
            BenchPoll(seconds > 0 ? seconds : 10, paced);
    return 0;
}
