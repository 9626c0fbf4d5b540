// How long a silent controller holds the main window: the real window, connected to the
// simulated controller through its own port panel, is switched silent and its pages' main
// actions are pressed one after another; for each the program prints the longest time its event
// loop did not turn and whether the busy cursor was up all through that stall.
//
// A timing program, never a test: its numbers depend on the machine and the load.
//
// Run (from the build folder):
//   QT_QPA_PLATFORM=offscreen ./bench/bench_silent_window            all actions
//   QT_QPA_PLATFORM=offscreen ./bench/bench_silent_window PID Z      only actions whose name holds a word
//
// How it measures:
// - a 5 ms heartbeat timer on the window's thread stamps each turn of the event loop; a stall
//   is the gap between two stamps, so work inside a nested event loop (a progress box, a wait
//   that lets events run) is no stall;
// - the busy note reports each time the cursor goes up and down (on the window's thread, so
//   nothing is sampled or missed); "no-cursor ms" is the longest part of any stall without the
//   cursor, and the longest stall counts as "busy cursor" when the cursor was up through all of
//   it but at most 50 ms (the press before the note, the drawing after it);
// - every action is pressed from inside the event loop through the window's own QAction or
//   button (found by object name), then the loop runs on for a settle time so that stalls from
//   timers the action started are caught too; message boxes and input boxes are answered by the
//   scripted prompter (defaults; inputs cancelled), and a modal window that stays open longer
//   than 8 s is closed (the progress boxes' Cancel).
// Target: no stall over one reply time-out plus 0.5 s (1300 ms) without the busy cursor, none
// over 2000 ms at all.
//
// Beside each action the table gives the connection banner's state after it ("warning" after a
// request without a reply) and after the simulator answers again and one request got its reply
// ("connected" again; "gone" would mean the line was taken for lost).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSettings>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/YelstroApplication.h"
#include "app/common/BusyNote.h"
#include "app/common/InstallerCheck.h"
#include "app/common/Opener.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/pid/PidTuning.h"
#include "app/pages/port/PortPanel.h"
#include "app/ports/PortController.h"
#include "app/ports/SerialPortList.h"
#include "app/uMainYelstro.h"
#include "tests/common/PortPanelClicks.h"
#include "tests/ports/PortsTestSupport.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "windows/limit/uLimit.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int64_t kReplyTimeoutMs = 800;
constexpr int64_t kNoCursorLimitMs = kReplyTimeoutMs + 500;
constexpr int64_t kAnyLimitMs = 2000;
constexpr int64_t kEdgeMs = 50;   // a stall "with the busy cursor" may lack it this long (the press, the drawing after)
constexpr int kSettleMs = 2500;          // after an action: stalls from the timers it started
constexpr int kModalCloseMs = 8000;

// The stamps of the event loop and of the busy cursor, all taken on the window's thread: the
// heartbeat ends each gap, the busy note reports the cursor going up and down, so the part of a
// stall without the cursor is measured, not sampled.
class StallMeter {
public:
    // From the heartbeat.
    void Beat()
    {
        const auto now = Clock::now();
        const int64_t gap = Ms(now - last_);
        CloseUncovered(now);
        if (gap > longest_) {
            longest_ = gap;
            longestBusy_ = (up_ || gapSawCursor_) && gapUncovered_ <= kEdgeMs;
        }
        longestWithoutCursor_ = std::max(longestWithoutCursor_, gapUncovered_);
        gapUncovered_ = 0;
        gapSawCursor_ = up_;
        last_ = now;
        uncoveredFrom_ = now;
    }
    // From the busy note: the cursor went up or down.
    void Cursor(bool up)
    {
        const auto now = Clock::now();
        CloseUncovered(now);
        up_ = up;
        gapSawCursor_ = gapSawCursor_ || up;
        uncoveredFrom_ = now;
    }
    void Reset()
    {
        longest_ = longestWithoutCursor_ = gapUncovered_ = 0;
        longestBusy_ = false;
        gapSawCursor_ = up_;
        last_ = uncoveredFrom_ = Clock::now();
    }
    struct Result { int64_t longest; bool busy; int64_t longestWithoutCursor; };
    Result Take() const { return {longest_, longestBusy_, longestWithoutCursor_}; }

private:
    static int64_t Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }
    void CloseUncovered(Clock::time_point now)
    {
        if (!up_)
            gapUncovered_ = std::max(gapUncovered_, Ms(now - uncoveredFrom_));
    }

    Clock::time_point last_ = Clock::now();
    Clock::time_point uncoveredFrom_ = last_;
    bool up_ = false;
    bool gapSawCursor_ = false;     // the cursor was up at some time in the running gap
    int64_t gapUncovered_ = 0;      // the longest part of the running gap without the cursor
    int64_t longest_ = 0;
    bool longestBusy_ = false;
    int64_t longestWithoutCursor_ = 0;
};

StallMeter* gMeter = nullptr;

struct Step {
    std::string name;
    std::function<bool()> press;   // false: the control was not found or not enabled
};

QAbstractButton* Button(QWidget* root, const char* name)
{
    auto* b = root ? root->findChild<QAbstractButton*>(QString::fromLatin1(name)) : nullptr;
    return b && b->isEnabled() ? b : nullptr;
}

// The connection banner in one word.
const char* BannerState(const TBannerView& banner)
{
    if (banner.Label39.startsWith(QLatin1String("connection lost")))
        return "gone";
    if (banner.Label40.startsWith(QLatin1String("no reply to ")))
        return "warning";
    return banner.Connected ? "connected" : "-";
}

// The PID page restarting its telemetry counter while the controller leaves 0x40 unanswered.
// The restart comes only with the telemetry stream, which the window of the other rows does not
// open, so this row has a window of its own: both ports opened through its port panel, a PID
// START on a healthy line, then 0x40 goes unanswered and the streamed counter passes the limit.
// The page's tries are measured for kPidRestartRunMs, then STOP, then the settle time.
constexpr int kPidRestartRunMs = 6000;
struct PidRestartRow {
    StallMeter::Result stalls, beforeStop;   // the whole row; the tries alone, before STOP
    std::string banner, bannerAfterSilentOff;
    size_t tries = 0, triesAfterStop = 0;
};

std::optional<PidRestartRow> MeasurePidCounterRestart(SimController& sim, SimCommandSet& commands, StallMeter& meter)
{
    const QString cmdName = QString::fromStdString(sim.commandPortName());
    const QString streamName = QString::fromStdString(sim.streamPortName());
    TPortPanel::SetEnumeratorFactory([cmdName, streamName] {
        auto e = std::make_unique<FakeEnumerator>();
        e->ports = {Scanned(cmdName, QStringLiteral("RS232"), QStringLiteral("{sim}"), QString(), false, 1),
                    Scanned(streamName, QStringLiteral("Unknown"), QStringLiteral("{sim}"))};
        return e;
    });
    sim.clearFaults();
    auto window = std::make_unique<TfrmMainYelstro>();
    window->show();
    QTest::qWait(200);
    std::optional<PidRestartRow> row;
    // Requests of 0x40 with a mask: the run's restarts, not the STOP's mask 0.
    auto restarts = [&sim] {
        size_t n = 0;
        for (const SimFrameRecord& f : sim.frames())
            n += f.command == 0x40 && f.data.size() >= 3 && f.data[f.data.size() - 2] != 0 ? 1 : 0;
        return n;
    };
    const bool opened = OpenPortsInPanel(*window->PortPanel(), cmdName, streamName);
    QTest::qWait(300);
    QAction* pid = window->Action(QStringLiteral("actPID"));
    if (opened && window->CurrentPort().IsOpenedCommandInterface() && pid && pid->isEnabled()) {
        pid->trigger();
        QWidget* page = window->Pages()->currentWidget();
        QAbstractButton* start = Button(page, "btStartPid");
        if (start)
            start->click();
        QTest::qWait(1000);   // the run plots from the stream
        if (start && !start->isEnabled()) {
            sim.clearLog();
            sim.setCommandFaults(0x40, SimFaults{.silent = true});
            meter.Reset();
            commands.edit([](SimCommandState& st) { st.counter = TPidTuning::kCounterLimit + 500; });
            QTest::qWait(kPidRestartRunMs);
            row.emplace();
            row->tries = restarts();
            row->banner = BannerState(window->PortPanel()->Controller().Banner());
            meter.Beat();
            row->beforeStop = meter.Take();
            if (QAbstractButton* stop = Button(page, "btStopPid"))
                stop->click();
            QTest::qWait(kSettleMs);
            meter.Beat();
            row->stalls = meter.Take();
            row->triesAfterStop = restarts() - row->tries;
            sim.clearCommandFaults(0x40);
            QTest::qWait(200);
            if (TKR7700Adv* device = window->Device())
                device->Ping();
            QTest::qWait(100);
            row->bannerAfterSilentOff = BannerState(window->PortPanel()->Controller().Banner());
        }
    }
    window->close();
    window.reset();
    return row;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("data"));
    QDir(home.path()).mkpath(QStringLiteral("config"));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    YelstroApplication app(argc, argv);
    std::vector<std::string> only(argv + 1, argv + argc);

    ResetProgramGlobals();
    StartupFormatSettings = QLocale::c();
    ScriptedPrompter prompts;
    RecordingOpener opener;
    Prompter::Install(&prompts);
    Opener::Install(&opener);
    InstallerCheck::Install(nullptr);

    SimController sim;
    auto commands = InstallCommandSet(sim);
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", sim.errorText().c_str());
        return 1;
    }
    const QString cmdName = QString::fromStdString(sim.commandPortName());
    TPortPanel::SetEnumeratorFactory([cmdName] {
        auto e = std::make_unique<FakeEnumerator>();
        e->ports = {Scanned(cmdName, QStringLiteral("RS232"), QStringLiteral("{sim}"), QString(), false, 1)};
        return e;
    });

    auto window = std::make_unique<TfrmMainYelstro>();
    window->show();
    // Connects through the port panel as a person does, with the controller answering, then
    // silences it. Also used again when a silent request has switched the device actions off.
    auto connectThenSilence = [&] {
        sim.clearFaults();
        TPortPanel& panel = *window->PortPanel();
        if (window->CurrentPort().IsOpenedCommandInterface())
            if (auto* close = window->findChild<QAbstractButton*>(QStringLiteral("btCloseCOM")))
                close->click();
        QTest::qWait(200);
        QTableView* grid = panel.Grid();
        const QRect rect = grid->visualRect(
            panel.PortList()->index(panel.PortList()->FindPort(cmdName), TSerialPortList::colSelected1));
        if (!panel.PortList()->Row(panel.PortList()->FindPort(cmdName)).Selected1)
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseClick(panel.OpenButton(), Qt::LeftButton);
        QTest::qWait(300);
        const bool connected = window->CurrentPort().IsOpenedCommandInterface();
        sim.setFaults(SimFaults{.silent = true});
        return connected;
    };
    if (!connectThenSilence()) {
        std::fprintf(stderr, "the window did not connect to the simulator\n");
        return 1;
    }

    StallMeter meter;
    gMeter = &meter;
    TBusyNote::SetCursorWatch([](bool up) {
        if (gMeter)
            gMeter->Cursor(up);
    });
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { meter.Beat(); });
    heartbeat.start(5);

    // A modal window left open (a progress box waiting, a window of its own) is closed.
    QPointer<QWidget> modal;
    QElapsedTimer modalFor;
    QTimer modalKiller;
    QObject::connect(&modalKiller, &QTimer::timeout, [&] {
        QWidget* now = QApplication::activeModalWidget();
        if (now != modal) {
            modal = now;
            modalFor.start();
        } else if (modal && modalFor.elapsed() > kModalCloseMs) {
            modal->close();
        }
    });
    modalKiller.start(100);

    TfrmMainYelstro* w = window.get();
    auto act = [w](const char* name) {
        return [w, name] {
            QAction* a = w->Action(QString::fromLatin1(name));
            if (!a || !a->isEnabled())
                return false;
            a->trigger();
            return true;
        };
    };
    auto page = [w]() -> QWidget* { return w->Pages()->currentWidget(); };
    auto button = [page](const char* name) {
        return [page, name] {
            QAbstractButton* b = Button(page(), name);
            if (!b)
                return false;
            b->click();
            return true;
        };
    };
    QPointer<QWidget> monitor;
    auto monitorAction = [&monitor](const char* name) {
        return [&monitor, name] {
            QAction* a = monitor ? monitor->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
            if (!a || !a->isEnabled())
                return false;
            a->trigger();
            return true;
        };
    };

    // The monitor started while the controller answers, then the controller falls silent.
    auto startThenSilent = [&monitor, &sim] {
        auto* start = monitor ? monitor->findChild<QAbstractButton*>(QStringLiteral("btStart")) : nullptr;
        if (!start)
            return false;
        sim.clearFaults();
        start->click();
        sim.setFaults(SimFaults{.silent = true});
        return true;
    };
    const std::vector<Step> steps = {
        {"Communication: open", act("actCommunication")},
        {"Communication: Apply", button("btCommunicationApply")},
        {"Temperature limits: open", act("actTemperatureLimit")},
        {"Temperature limits: Apply", button("btTemperatureApply")},
        {"Boot mode: open", act("actBootMode")},
        {"Boot mode: Apply", button("btAutoStartApply")},
        {"Signal criterion: open", act("actCriterionOfSignal")},
        {"Signal criterion: Apply", button("btCriterionOfSignalApply")},
        {"KR7707: open", act("actKR7707")},
        // The page read while the controller answers, so that Apply has values to write, then
        // Apply once it is silent.
        {"KR7707: Apply", [&] {
             sim.clearFaults();
             const bool read = act("actKR7707")();
             sim.setFaults(SimFaults{.silent = true});
             return read && button("RzBitBtn9")();
         }},
        {"Thermistor: open", act("actThermistor")},
        {"Thermistor: channel 2", button("rbChN2")},
        {"Thermistor: channel 1", button("rbChN1")},
        {"Thermistor: Measurement", button("RzBitBtn5")},
        {"Thermistor: Calibrate", button("RzBitBtn7")},
        {"Thermistor: Show current", button("btShowCurrentThermistor")},
        {"Program manager: open", act("actReadProgram")},
        {"Program manager: Refresh", button("BtnRefresh")},
        {"Program manager: Save", button("BtnSave")},
        {"Program manager: Finish", button("BtnFinish")},
        {"Program manager: Not valid", button("Btn1")},
        {"Program manager: Clear", button("BtnClear")},
        {"PID: open", act("actPID")},
        {"PID: channel 2", button("chnPid2")},
        {"PID: channel 1", button("chnPid1")},
        {"PID: START", button("btStartPid")},
        {"PID: STOP", button("btStopPid")},
        // The page opened and a run started while the controller answers (so the fields hold
        // what START needs), then STOP once it is silent.
        {"PID: STOP, silent", [&] {
             sim.clearFaults();
             if (!act("actPID")())
                 return false;
             QAbstractButton* start = Button(page(), "btStartPid");
             if (start)
                 start->click();
             QAbstractButton* stop = Button(page(), "btStopPid");
             sim.setFaults(SimFaults{.silent = true});
             if (!start || start->isEnabled() || !stop)
                 return false;   // the run did not start
             stop->click();
             return true;
         }},
        {"Z-meter: open", act("actZMeter")},
        {"Z-meter: Get Reference", button("btGetRefZ_1")},
        {"Z-meter: Z start", button("btStartZ_1")},
        {"Z-meter: result", button("btGetResultZ")},
        {"Memory: open", act("actShowFlash")},
        {"Memory: Reload", button("RzBitBtn16")},
        {"Memory: Backup", act("actBacupFLASH")},
        {"Terminal: open", act("actTerminal")},
        {"Terminal: Send", button("btSend")},
        {"Device: firmware", act("actSendFirmware")},
        {"Device: identifier", act("actSendID")},
        {"Device: information", act("actSendInfo")},
        {"Voltage limit window", act("actReadDACMaxValues")},
        // The window opened through its action while the controller answers, then the tuning of
        // channel 1 pressed once it is silent; only the tuning is measured.
        {"Limit: tuning, silent", [&] {
             QAction* open = w->Action(QStringLiteral("actReadDACMaxValues"));
             if (!open || !open->isEnabled())
                 return false;
             TfrmLimit limit(*w, w);
             w->SetVoltageLimitWindow(&limit);
             sim.clearFaults();
             bool tuned = false;
             QTimer shown;
             QObject::connect(&shown, &QTimer::timeout, [&] {
                 if (QApplication::activeModalWidget() != &limit)
                     return;
                 shown.stop();
                 if (QAbstractButton* tune = Button(&limit, "btn1")) {
                     sim.setFaults(SimFaults{.silent = true});
                     meter.Reset();
                     tune->click();
                     tuned = true;
                 }
                 limit.close();
             });
             shown.start(20);
             open->trigger();   // returns once the modal window is closed
             shown.stop();
             w->SetVoltageLimitWindow(nullptr);
             sim.setFaults(SimFaults{.silent = true});
             return tuned;
         }},
        {"Monitor: open", [&] {
             if (!act("actMonitor")())
                 return false;
             for (QWidget* top : QApplication::topLevelWidgets())
                 if (top->objectName() == QLatin1String("frmChart"))
                     monitor = top;
             return true;
         }},
        {"Monitor Run: Stop regulation", monitorAction("miStopRegulation")},
        {"Monitor Run: Start T-regulation", monitorAction("StartTregulation1")},
        {"Monitor Run: Voltage", monitorAction("Voltage1")},
        {"Monitor Run: Start PID", monitorAction("miStartPID")},
        {"Monitor Run: Only setpoint change", monitorAction("miChangeSetpoint")},
        {"Monitor Run: Constant voltage", monitorAction("miVoltage")},
        {"Monitor Run: Program", monitorAction("miRunProgram")},
        // The monitor started while the controller answers, then Stop once it is silent.
        {"Monitor: Stop", [&] {
             auto* stop = monitor ? monitor->findChild<QAbstractButton*>(QStringLiteral("btStop")) : nullptr;
             if (!stop || !startThenSilent())
                 return false;
             stop->click();
             return true;
         }},
        // The monitor started while the controller answers, then polling a silent one: the
        // settle time holds two of its polls.
        {"Monitor: polling, silent", [&] { return startThenSilent(); }},
        // The monitor started while the controller answers, then closed once it is silent.
        {"Monitor: close", [&] {
             if (!startThenSilent())
                 return false;
             monitor->close();
             return true;
         }},
        // The status read behind the monitor's opening, on its own.
        {"Device: status", act("actGetDevicesStatus")},
    };

    std::printf("%-36s %10s %6s %14s %6s  %-9s %s\n", "action", "stall ms", "busy", "no-cursor ms", "", "banner",
                "after silent off");
    int failed = 0, run = 0;
    for (const Step& step : steps) {
        if (!only.empty()) {
            bool wanted = false;
            for (const std::string& word : only)
                wanted = wanted || step.name.find(word) != std::string::npos;
            if (!wanted)
                continue;
        }
        bool pressed = false;
        for (int attempt = 0; attempt < 2 && !pressed; ++attempt) {
            // A control that is off (the device actions after a lost line): the connection is
            // made again, unmeasured, and the control pressed once more.
            if (attempt == 1 && !connectThenSilence())
                break;
            prompts.Forget();
            QTest::qWait(200);
            meter.Reset();
            bool returned = false;
            QTimer::singleShot(0, [&] {
                pressed = step.press();
                returned = true;
            });
            QElapsedTimer cap;
            cap.start();
            while (!returned && cap.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        if (pressed)
            QTest::qWait(kSettleMs);
        meter.Beat();
        const StallMeter::Result r = meter.Take();
        if (!pressed) {
            std::printf("%-36s %10s %6s %14s %6s\n", step.name.c_str(), "-", "-", "-", "n/a");
            continue;
        }
        // The banner after the action; then the controller answers again and one request gets
        // its reply, and the banner is looked at once more. Silent again for the next action.
        const TPortController& ports = w->PortPanel()->Controller();
        const std::string afterAction = BannerState(ports.Banner());
        sim.clearFaults();
        QTest::qWait(200);
        {
            TKR7700Adv* device = w->Device();
            std::unique_lock<std::recursive_mutex> free;
            for (int i = 0; i < 100 && device && !(free = device->TryLock()).owns_lock(); ++i)
                QTest::qWait(50);
            if (free.owns_lock()) {
                free.unlock();
                device->Ping();
            }
        }
        QTest::qWait(100);
        const std::string afterSilentOff = BannerState(ports.Banner());
        sim.setFaults(SimFaults{.silent = true});
        ++run;
        const bool pass = r.longest <= kAnyLimitMs && r.longestWithoutCursor <= kNoCursorLimitMs;
        failed += pass ? 0 : 1;
        std::printf("%-36s %10lld %6s %14lld %6s  %-9s %s\n", step.name.c_str(), static_cast<long long>(r.longest),
                    r.busy ? "yes" : "no", static_cast<long long>(r.longestWithoutCursor), pass ? "pass" : "FAIL",
                    afterAction.c_str(), afterSilentOff.c_str());
        std::fflush(stdout);
    }
    // The rows that need a window of their own: the one above is closed first.
    if (only.empty() || std::any_of(only.begin(), only.end(), [](const std::string& word) {
            return std::string("PID: counter restart, silent 0x40").find(word) != std::string::npos;
        })) {
        if (monitor)
            monitor->close();
        window->close();
        window.reset();
        const char* name = "PID: counter restart, silent 0x40";
        if (const std::optional<PidRestartRow> row = MeasurePidCounterRestart(sim, *commands, meter)) {
            ++run;
            const StallMeter::Result& r = row->stalls;
            const bool pass = r.longest <= kAnyLimitMs && r.longestWithoutCursor <= kNoCursorLimitMs &&
                              row->triesAfterStop == 0;
            failed += pass ? 0 : 1;
            std::printf("%-36s %10lld %6s %14lld %6s  %-9s %s\n", name, static_cast<long long>(r.longest),
                        r.busy ? "yes" : "no", static_cast<long long>(r.longestWithoutCursor), pass ? "pass" : "FAIL",
                        row->banner.c_str(), row->bannerAfterSilentOff.c_str());
            std::printf("%-36s %zu restart requests in %d ms (longest stall %lld ms, %lld ms without the cursor), "
                        "%zu after STOP\n",
                        "", row->tries, kPidRestartRunMs, static_cast<long long>(row->beforeStop.longest),
                        static_cast<long long>(row->beforeStop.longestWithoutCursor), row->triesAfterStop);
        } else {
            std::printf("%-36s %10s %6s %14s %6s\n", name, "-", "-", "-", "n/a");
        }
    }

    std::printf("\n%d actions pressed, %d over the target (stall > %lld ms without the busy cursor, or > %lld ms)\n", run,
                failed, static_cast<long long>(kNoCursorLimitMs), static_cast<long long>(kAnyLimitMs));

    heartbeat.stop();
    TBusyNote::SetCursorWatch(nullptr);
    gMeter = nullptr;
    modalKiller.stop();
    if (monitor)
        monitor->close();
    if (window)
        window->close();
    window.reset();
    TPortPanel::SetEnumeratorFactory(nullptr);
    sim.stop();
    Prompter::Install(nullptr);
    Opener::Install(nullptr);
    return 0;
}
