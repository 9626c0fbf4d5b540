// bench_pid: how the PID tuning page keeps up.
//  1. Poll mode at 19200 baud against the simulated controller: telemetry records per second, and
//     the program's own share (CPU time of the stepping thread: request, reply, plotting) of each
//     step's wall time and of the timer's 10 ms interval. Target: under 10 %.
//  2. A full redraw of the chart holding 10 runs of 100,000 points each. Target: under 10 ms.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/common/ProgramGlobals.h"
#include "app/pages/pid/PidChart.h"
#include "app/pages/pid/PidTuning.h"
#include "bench/common/BenchLink.h"

#include <qcustomplot.h>

namespace {
using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

int PollMode(QWidget& host)
{
    BenchLink link;
    if (!link.Start())
        return 1;
    // A pseudo-terminal moves bytes at once; the line's time at 19200 baud (10 bits a character)
    // is put back as a reply delay: 7 request characters of 0x46 and 19 of its reply with the
    // temperature and setpoint of one channel.
    constexpr int kLineCharacters = 7 + 19;
    link.sim.setFaults(SimFaults{.replyDelay = std::chrono::milliseconds(kLineCharacters * 10 * 1000 / 19200)});

    TPidTuning pid([&]() -> CKr7700Device* { return &link.device; });
    TPidChart chart(&host);
    chart.Plot()->resize(900, 500);
    pid.SelectChannel(0);
    pid.FPidPresent[0] = 1;
    if (!pid.Start({10, 0.5, 1, 300, 10}).Ok()) {
        std::fprintf(stderr, "START failed\n");
        return 1;
    }
    QCPGraph* run = chart.AddSeries(QStringLiteral("bench"));

    constexpr int kSteps = 200;
    std::printf("poll mode, 19200 baud, %d steps back to back:\n", kSteps);
    for (const bool plot : {false, true}) {
        int records = 0;
        const double cpu0 = ThreadCpuSeconds();
        const auto t0 = Clock::now();
        for (int i = 0; i < kSteps; ++i) {
            const TPidTuning::TStep step = pid.Step(10);
            if (step.Record) {
                ++records;
                if (plot) {
                    chart.AddPoint(run, step.X, step.Y);
                    chart.Replot();
                }
            }
        }
        const double wall = Seconds(Clock::now() - t0);
        const double cpu = ThreadCpuSeconds() - cpu0;
        std::printf(" %s\n", plot ? "with the point plotted and the chart redrawn every step:" : "telemetry alone:");
        std::printf("  records/s                          %8.1f\n", records / wall);
        std::printf("  wall time per step                 %8.3f ms\n", wall / kSteps * 1e3);
        std::printf("  program CPU per step               %8.3f ms\n", cpu / kSteps * 1e3);
        std::printf("  program share of a step            %8.1f %%\n", 100.0 * cpu / wall);
    }
    return 0;
}

void Replot(QWidget& host)
{
    TPidChart chart(&host);
    chart.Plot()->resize(900, 500);
    constexpr int kSeries = 10;
    constexpr int kPoints = 100000;
    for (int s = 0; s < kSeries; ++s) {
        QCPGraph* g = chart.AddSeries(QStringLiteral("run %1").arg(s));
        QVector<double> keys(kPoints), values(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            keys[i] = i / 100.0;
            values[i] = 290.0 + 5.0 * s + 3.0 * std::sin(i / 700.0) + 0.2 * ((i * 7919) % 13) / 13.0;
        }
        g->setData(keys, values, true);
    }
    auto measure = [&](const char* what) {
        chart.Replot();   // warm
        std::vector<double> times;
        for (int i = 0; i < 30; ++i) {
            const auto t0 = Clock::now();
            chart.Replot();
            times.push_back(Seconds(Clock::now() - t0) * 1e3);
        }
        std::sort(times.begin(), times.end());
        std::printf("  %-34s median %6.2f ms, worst %6.2f ms\n", what, times[times.size() / 2], times.back());
    };
    std::printf("replot, %d series of %d points, 900x500:\n", kSeries, kPoints);
    chart.Plot()->xAxis->setRange(0, kPoints / 100.0);
    chart.Plot()->yAxis->setRange(280, 345);
    measure("whole runs in view");
    const auto [from, to] = TPidTuning::BottomWindow(0, kPoints / 100.0 - 0.01);
    chart.Plot()->xAxis->setRange(from, to);
    measure("last 20 units in view (a run)");
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StartupFormatSettings = QLocale::c();
    QWidget host;
    if (const int rc = PollMode(host))
        return rc;
    Replot(host);
    return 0;
}
