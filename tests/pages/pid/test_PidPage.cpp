// The PID page in the real window against the simulated controller: runs in both telemetry
// sources, refused starts, AUTO-PID done, cancelled and timed out, the chart's tools, the unit
// change, "PID.tee", leaving the page and closing mid-wait; a controller that goes silent or a
// line that hangs up while the page reads, runs or waits.
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>

#include "app/common/BusyNote.h"
#include "app/common/IniFile.h"
#include "app/common/StaleMark.h"
#include "app/pages/pid/PIDPage.h"
#include "app/pages/shared/ValueField.h"
#include "tests/pages/PageWindowFixture.h"
#include "tests/pages/ScaledClock.h"
#include "tests/sim/SimFaultSpec.h"
#include "tests/sim/SimLineMarker.h"
#include "tests/sim/SimLink.h"

namespace {
using namespace std::chrono_literals;

class PidWindow : public PageWindow {
protected:
    // The controller shows kelvin unless a test asks for degrees Celsius.
    TPIDPage& Open(bool withStream, bool celsius = false)
    {
        commands->edit([&](SimCommandState& s) { s.displayByte = celsius ? 0x10 : 0x00; });
        Connect(withStream);
        Act("actPID")->trigger();
        auto* page = static_cast<TPIDPage*>(window->Page(QStringLiteral("TabPID")));
        EXPECT_EQ(window->Pages()->currentWidget(), page);
        sim.clearLog();
        return *page;
    }
    int Points(QCPGraph* graph) { return graph ? graph->data()->size() : -1; }
    // Runs the timer until the current series holds `count` points.
    bool PlotUntil(TPIDPage& page, int count)
    {
        // Bounded only against a run that never plots: a busy machine may take its time.
        return QTest::qWaitFor([&] { return Points(page.CurrentSeries()) >= count; }, 30000);
    }
    std::vector<uint8_t> LastPayload(uint8_t command)
    {
        const auto sent = Sent(command);
        return sent.empty() ? std::vector<uint8_t>{} : Payload(sent.back());
    }
    // Starts AUTO-PID, lets it probe once, presses the wait box's Cancel and waits for the end.
    void StartAutoPidAndCancelIt(TPIDPage& page)
    {
        QSignalSpy done(&page.AutoPidWait(), &TProbeWait::Finished);
        QTest::mouseClick(page.AutoPidButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(0x05).empty(); }, 5000));
        QPushButton* cancel = page.AutoPidBox()->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        ASSERT_TRUE(done.wait(5000));
    }
};
} // namespace

TEST_F(PidWindow, StartPlotsPolledRecordsOfChannelTwoUntilStop)
{
    commands->edit([](SimCommandState& s) {
        s.channel[0].kp = 12.5f;
        s.channel[0].setpoint = 301.0f;
        s.channel[1].kd = 4.25f;
    });
    TPIDPage& page = Open(false);
    // Opening reads the checked channel's values, choosing another reads that one's.
    EXPECT_DOUBLE_EQ(page.KP()->Number().value_or(NAN), 12.5);
    EXPECT_DOUBLE_EQ(page.SetPoint()->Number().value_or(NAN), 301.0);
    page.Channel(1)->setChecked(true);
    EXPECT_DOUBLE_EQ(page.KD()->Number().value_or(NAN), 4.25);
    page.KP()->ShowValue(20.0);
    page.SetPoint()->ShowValue(310.0);
    sim.clearLog();
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    EXPECT_EQ(LastPayload(0x40), (std::vector<uint8_t>{10, 0x20, 0x40})) << "polled: no stream bit";
    EXPECT_EQ(LastPayload(0x35).at(1), 3) << "PID mode";
    ASSERT_NE(page.CurrentSeries(), nullptr);
    EXPECT_EQ(page.CurrentSeries()->name(), QStringLiteral("20.000 0.500 4.250"));
    EXPECT_FALSE(page.StartButton()->isEnabled());
    EXPECT_FALSE(page.Channel(0)->isEnabled()) << "no channel change during a run";
    EXPECT_TRUE(page.Timer()->isActive());

    ASSERT_TRUE(PlotUntil(page, 3));
    EXPECT_FALSE(page.LedText().isEmpty());
    EXPECT_GE(Sent(0x46).size(), 3u);
    const double firstX = page.CurrentSeries()->data()->constBegin()->key;
    EXPECT_EQ(page.Chart().Plot()->xAxis->range().lower, firstX);
    EXPECT_EQ(page.Chart().Plot()->xAxis->range().upper, 21.0);

    QTest::mouseClick(page.StopButton(), Qt::LeftButton);
    EXPECT_EQ(LastPayload(0x35).at(1), 0);
    EXPECT_EQ(LastPayload(0x40), (std::vector<uint8_t>{10, 0, 0}));
    EXPECT_FALSE(page.Timer()->isActive());
    EXPECT_TRUE(page.StartButton()->isEnabled());
    EXPECT_TRUE(page.Channel(0)->isEnabled());
    EXPECT_EQ(prompts.Count(), 0);

    // A second run is a second series in the next colour.
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    EXPECT_EQ(page.Chart().SeriesCount(), 2);
    EXPECT_NE(page.Chart().Series(0)->pen().color(), page.Chart().Series(1)->pen().color());
}

TEST_F(PidWindow, StartPlotsStreamedRecordsInCelsius)
{
    TPIDPage& page = Open(true, true);
    EXPECT_EQ(page.SetPointLabel()->text(), QStringLiteral("PID Setpoint [°C]"));
    page.SetPoint()->ShowValue(25.0);
    sim.clearLog();
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    EXPECT_EQ(LastPayload(0x40), (std::vector<uint8_t>{10, 0x80, 0x20})) << "stream bit with temperature 1";
    const auto mode = LastPayload(0x35);
    ASSERT_EQ(mode.size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(mode.begin() + 2, mode.end()), FloatBytes(298.15f));
    ASSERT_TRUE(PlotUntil(page, 2));
    EXPECT_TRUE(Sent(0x46).empty()) << "records come from the stream";
    const double y = page.CurrentSeries()->data()->constBegin()->value;
    EXPECT_LT(y, 100.0) << "plotted in degrees Celsius";

    // Kelvin again: the plotted temperatures and the left axis move with the unit.
    QTest::mouseClick(page.StopButton(), Qt::LeftButton);
    const double lower = page.Chart().Plot()->yAxis->range().lower;
    const double before = page.CurrentSeries()->data()->constBegin()->value;
    window->miKelvinClick();
    window->miKelvinClick();   // no second shift
    EXPECT_NEAR(page.CurrentSeries()->data()->constBegin()->value, before + 273.15, 1e-9);
    EXPECT_NEAR(page.Chart().Plot()->yAxis->range().lower, lower + 273.15, 1e-9);
    EXPECT_TRUE(page.LedText().isEmpty());
}

TEST_F(PidWindow, ARefusedStartShowsWhyAndStartsNoSeries)
{
    TPIDPage& page = Open(false);
    page.SetPoint()->ShowValue(400.0);   // the limits are 253.15 .. 353.15 K
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Input ERROR!"));
    EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Critical);
    for (uint8_t command : {0x31, 0x40, 0x35})
        EXPECT_TRUE(Sent(command).empty()) << int(command);
    EXPECT_EQ(page.Chart().SeriesCount(), 0);
    EXPECT_FALSE(page.Timer()->isActive());
    EXPECT_TRUE(page.StartButton()->isEnabled());

    // A refused write of the Set buttons is told.
    prompts.Forget();
    sim.setHandler(0x31, [](const SimRequest&) { return std::optional(SimWithStatus({}, 0x0010)); });
    QTest::mouseClick(page.SetCoefficientButton(1), Qt::LeftButton);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("(0x31)")));
}

TEST_F(PidWindow, AutoPidFinishesAndFillsTheFields)
{
    commands->edit([](SimCommandState& s) {
        s.autoPidDuration = 400ms;
        s.autoPidQuiet = SimCommandState::AutoPidQuiet::EmptyText;
    });
    TPIDPage& page = Open(false);
    QSignalSpy done(&page.AutoPidWait(), &TProbeWait::Finished);
    QTest::mouseClick(page.AutoPidButton(), Qt::LeftButton);
    ASSERT_TRUE(page.AutoPidWait().Running());
    EXPECT_FALSE(window->isEnabled());
    ASSERT_NE(page.AutoPidBox(), nullptr);
    EXPECT_TRUE(page.AutoPidBox()->isVisible());
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(page.AutoPidBox(), nullptr);
    EXPECT_EQ(prompts.Count(), 0);
    EXPECT_DOUBLE_EQ(page.KP()->Number().value_or(NAN), 14.0);
    EXPECT_DOUBLE_EQ(page.KI()->Number().value_or(NAN), 0.8);
    EXPECT_DOUBLE_EQ(page.KD()->Number().value_or(NAN), 2.5);
    EXPECT_NEAR(page.SetPoint()->Number().value_or(NAN), 305.15, 1e-9);
    // Probes at least 250 ms apart: a 400 ms tuning takes at most three.
    EXPECT_LE(Sent(0x05).size(), 3u);
}

TEST_F(PidWindow, AutoPidCancelledOrTimedOutReadsNothing)
{
    commands->edit([](SimCommandState& s) {
        s.autoPidEndless = true;
        s.autoPidQuiet = SimCommandState::AutoPidQuiet::EmptyText;
    });
    TPIDPage& page = Open(false);
    const double kp = page.KP()->Number().value_or(NAN);
    ASSERT_NO_FATAL_FAILURE(StartAutoPidAndCancelIt(page));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("cancelled")));
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("may still be tuning")));
    EXPECT_TRUE(Sent(0x32).empty());
    EXPECT_EQ(page.KP()->Number().value_or(NAN), kp);
    EXPECT_TRUE(window->isEnabled());

    // The deadline ("AutoPidTimeout", 600 s by default) on a clock a thousand times faster.
    ScaledClock fast(1000);
    Clock::Install(&fast);
    prompts.Forget();
    sim.clearLog();
    QSignalSpy done(&page.AutoPidWait(), &TProbeWait::Finished);
    QTest::mouseClick(page.AutoPidButton(), Qt::LeftButton);
    ASSERT_TRUE(done.wait(10000));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("did not finish within 6"))) << prompts.Questions()[0].text;
    EXPECT_GE(page.AutoPidWait().Elapsed(), 600s);
    EXPECT_TRUE(Sent(0x32).empty());

    // A refused start waits for nothing.
    prompts.Forget();
    sim.clearLog();
    commands->edit([](SimCommandState& s) { s.refuseAutoPid = true; });
    QTest::mouseClick(page.AutoPidButton(), Qt::LeftButton);
    EXPECT_FALSE(page.AutoPidWait().Running());
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("(0x51)")));
    EXPECT_TRUE(Sent(0x05).empty());
}

// A setpoint greyed as old after a wait that read nothing stays old in the other unit: the value
// shown is converted and keeps its mark and cause. A fresh one is shown from the cache as before.
TEST_F(PidWindow, AnOldSetpointKeepsItsMarkAcrossAUnitChange)
{
    commands->edit([](SimCommandState& s) {
        s.autoPidEndless = true;
        s.autoPidQuiet = SimCommandState::AutoPidQuiet::EmptyText;
    });
    TPIDPage& page = Open(false);
    TValueField* setpoint = page.SetPoint();
    window->miCelsiusClick();
    EXPECT_FALSE(IsStale(setpoint));
    EXPECT_EQ(setpoint->text(), QStringLiteral("26.85")) << "a fresh value comes from the cache in the new unit";
    window->miKelvinClick();
    ASSERT_EQ(setpoint->text(), QStringLiteral("300.00"));

    ASSERT_NO_FATAL_FAILURE(StartAutoPidAndCancelIt(page));
    ASSERT_TRUE(IsStale(setpoint));
    const QString tip = setpoint->toolTip();
    ASSERT_TRUE(tip.startsWith(QStringLiteral("Old value: "))) << tip.toStdString();

    const struct {
        void (TfrmMainYelstro::*click)();
        const char* shown;
    } steps[] = {
        {&TfrmMainYelstro::miCelsiusClick, "26.85"},
        {&TfrmMainYelstro::miCelsiusClick, "26.85"},   // no second conversion
        {&TfrmMainYelstro::miKelvinClick, "300.00"},
    };
    for (const auto& step : steps) {
        (window.get()->*step.click)();
        SCOPED_TRACE(step.shown);
        EXPECT_EQ(setpoint->text(), QString::fromLatin1(step.shown));
        EXPECT_TRUE(IsStale(setpoint));
        EXPECT_EQ(setpoint->toolTip(), tip);
        EXPECT_EQ(setpoint->palette().color(QPalette::Active, QPalette::Text), StaleColour());
    }
}

TEST_F(PidWindow, ClosingTheWindowDuringAutoPidStopsTheWait)
{
    commands->edit([](SimCommandState& s) { s.autoPidEndless = true; });
    TPIDPage& page = Open(false);
    QTest::mouseClick(page.AutoPidButton(), Qt::LeftButton);
    ASSERT_TRUE(page.AutoPidWait().Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(0x05).empty(); }, 5000)) << "the wait probes";
    window->close();
    EXPECT_FALSE(page.AutoPidWait().Running());
    window.reset();
}

TEST_F(PidWindow, LeavingThePageStopsTelemetryButAHiddenWindowKeepsPlotting)
{
    TPIDPage& page = Open(false);
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    ASSERT_TRUE(page.Timer()->isActive());
    sim.clearLog();
    window->showMinimized();
    window->hide();
    EXPECT_TRUE(page.Timer()->isActive());
    EXPECT_TRUE(Sent(0x40).empty());
    window->show();
    Act("actCommunication")->trigger();
    EXPECT_FALSE(page.Timer()->isActive());
    EXPECT_EQ(LastPayload(0x40), (std::vector<uint8_t>{10, 0, 0}));
    EXPECT_FALSE(page.StartButton()->isEnabled()) << "STOP is still needed";
}

// Leaving the page while the controller does not switch its telemetry off: the LED and the
// window's status line say so, not that it was switched off.
TEST_F(PidWindow, LeavingThePageSaysWhenTheTelemetryWasNotSwitchedOff)
{
    struct Case {
        const char* name;
        SimFaults faults;
        const char* cause;
    };
    const Case cases[] = {
        {"silent", SimFaults{.silent = true}, "no reply"},
        {"refused", SimFaults{.extraStatusBits = 0x0010}, "0x0010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        TPIDPage& page = Open(false);
        QTest::mouseClick(page.StartButton(), Qt::LeftButton);
        ASSERT_TRUE(PlotUntil(page, 2));
        window->statusBar()->clearMessage();
        sim.setFaults(c.faults);
        sim.clearLog();
        Act("actCommunication")->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(0x40).empty(); }, 5000));
        EXPECT_EQ(Sent(0x40).size(), 1u);
        EXPECT_TRUE(IsStale(page.Led()));
        const QString tip = page.Led()->toolTip();
        EXPECT_TRUE(tip.contains(QStringLiteral("The telemetry output (0x40) was not switched off: "))) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QString::fromLatin1(c.cause))) << tip.toStdString();
        EXPECT_TRUE(tip.contains(QStringLiteral("may still be sending"))) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QStringLiteral("was switched off when"))) << tip.toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->statusBar()->currentMessage().startsWith(QStringLiteral("Leaving the PID page: ")); }, 5000))
            << window->statusBar()->currentMessage().toStdString();
        EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("(0x40) was not switched off")));
        sim.clearFaults();
        window->close();
        window.reset();
    }
    // A controller that answers: no word of a failure.
    sim.clearFaults();
    TPIDPage& page = Open(false);
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    ASSERT_TRUE(PlotUntil(page, 2));
    window->statusBar()->clearMessage();
    Act("actCommunication")->trigger();
    EXPECT_TRUE(page.Led()->toolTip().contains(QStringLiteral("was switched off when the page was left")));
    // A failure would be written by a call queued when the page was left: once one queued after
    // it has run, it would be there.
    bool after = false;
    QTimer::singleShot(0, window.get(), [&after] { after = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return after; }, 5000));
    EXPECT_FALSE(window->statusBar()->currentMessage().startsWith(QStringLiteral("Leaving the PID page")));
}

namespace {
// The busy cursor as the window shows it, for the simulator's thread to look at when a request
// comes in; and when it last went down.
std::atomic<bool> gCursorUp{false};
std::atomic<int64_t> gCursorDownAt{0};   // steady clock, nanoseconds
void WatchCursor(bool up)
{
    if (!up)
        gCursorDownAt = std::chrono::steady_clock::now().time_since_epoch().count();
    gCursorUp = up;
}
} // namespace

// A streamed counter that must start again while the controller does not take the restart: each
// try goes alone under the busy cursor, the next one no sooner than a second after the last one
// ended, the status line says so meanwhile (without the cursor: the window is the user's), and
// STOP or leaving the page ends the tries.
TEST_F(PidWindow, AFailedCounterRestartTriesOnceASecondUntilStopped)
{
    TBusyNote::SetCursorWatch(&WatchCursor);
    const struct {
        const char* name;
        std::function<void(TPIDPage&)> stop;
    } stops[] = {
        {"STOP", [](TPIDPage& p) { QTest::mouseClick(p.StopButton(), Qt::LeftButton); }},
        {"leaving the page", [this](TPIDPage&) { Act("actCommunication")->trigger(); }},
    };
    const std::vector<uint8_t> runMask{10, 0x80, 0x20};
    const SimHandler answer = sim.handler(0x40);
    for (const auto& s : stops) {
        SCOPED_TRACE(s.name);
        TPIDPage& page = Open(true);
        QTest::mouseClick(page.StartButton(), Qt::LeftButton);
        ASSERT_TRUE(PlotUntil(page, 2));
        // Each restart request: was the cursor up, and how long after it last went down. Shared
        // with the handler, which may outlive this scope when an assertion ends the test.
        struct Try {
            bool cursor;
            std::chrono::nanoseconds sinceCursorDown;
            std::vector<uint8_t> payload;
        };
        struct Tries {
            std::mutex lock;
            std::vector<Try> list;
        };
        const auto tries = std::make_shared<Tries>();
        auto count = [tries] {
            std::lock_guard<std::mutex> hold(tries->lock);
            return tries->list.size();
        };
        sim.setHandler(0x40, [tries](const SimRequest& r) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::lock_guard<std::mutex> hold(tries->lock);
            tries->list.push_back({gCursorUp.load(), now - std::chrono::nanoseconds(gCursorDownAt.load()), r.payload});
            return std::optional<std::vector<uint8_t>>();
        });
        commands->edit([](SimCommandState& st) { st.counter = TPidTuning::kCounterLimit + 500; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return count() >= 2; }, 15000)) << count();
        EXPECT_EQ(window->statusBar()->currentMessage(),
                  QStringLiteral("The telemetry counter could not be restarted (0x40): no reply; trying again in a "
                                 "second (STOP ends the run)..."));
        {
            std::lock_guard<std::mutex> hold(tries->lock);
            for (size_t i = 0; i < tries->list.size(); ++i) {
                SCOPED_TRACE(i);
                const Try& t = tries->list[i];
                EXPECT_EQ(t.payload, runMask);
                EXPECT_TRUE(t.cursor) << "the window waits on the line under the busy cursor";
                // The cursor went down when the try before ended: one try each, then a second.
                if (i > 0)
                    EXPECT_GE(t.sinceCursorDown, 990ms) << "the window waited on the line again at once";
            }
        }
        s.stop(page);
        EXPECT_FALSE(page.Timer()->isActive());
        EXPECT_FALSE(window->statusBar()->currentMessage().contains(QStringLiteral("trying again")));
        // As long as a next try would take to come: none does.
        const size_t stopped = count();
        QTest::qWait(int((TPidTuning::kResendGap + 1500ms).count()));
        {
            std::lock_guard<std::mutex> hold(tries->lock);
            for (size_t i = stopped; i < tries->list.size(); ++i)
                EXPECT_NE(tries->list[i].payload, runMask) << "a restart after the run was ended";
        }
        sim.setHandler(0x40, answer);
        commands->edit([](SimCommandState& st) { st.counter = 0; });
        window->close();
        window.reset();
    }
    TBusyNote::SetCursorWatch(nullptr);
}

// The counter restart gets no reply while the controller is silent, and the status line says
// the page tries again; once the controller answers, a restart goes through, the note goes for
// good and the chart plots again.
TEST_F(PidWindow, ARestartThatGoesThroughAfterASilenceEndsTheTryingAgainNote)
{
    const QString note = QStringLiteral("The telemetry counter could not be restarted (0x40): no reply; trying again in "
                                        "a second (STOP ends the run)...");
    TPIDPage& page = Open(true);
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    ASSERT_TRUE(PlotUntil(page, 2));
    ASSERT_EQ(ApplySimFault(sim, "silent"), "");
    commands->edit([](SimCommandState& st) { st.counter = TPidTuning::kCounterLimit + 500; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage() == note; }, 15000))
        << window->statusBar()->currentMessage();
    const int plotted = Points(page.CurrentSeries());

    ASSERT_EQ(ApplySimFault(sim, "silent off"), "");
    // Plotting again means a record after the restart was taken: the note must be gone by then.
    ASSERT_TRUE(PlotUntil(page, plotted + 2));
    EXPECT_NE(window->statusBar()->currentMessage(), note);
    EXPECT_TRUE(page.Timer()->isActive());
    EXPECT_FALSE(page.StartButton()->isEnabled()) << "the run goes on";
    QTest::mouseClick(page.StopButton(), Qt::LeftButton);
}

TEST_F(PidWindow, ChartToolsAndItsLookFile)
{
    TPIDPage& page = Open(false);
    TPidChart& chart = page.Chart();
    for (int i = 0; i < 3; ++i)
        chart.AddSeries(QStringLiteral("run %1").arg(i));
    chart.AddPoint(chart.Series(0), 1, 300);
    chart.AddPoint(chart.Series(0), 30, 310);
    EXPECT_EQ(chart.Plot()->xAxis->range().lower, 10.0);
    EXPECT_EQ(chart.Plot()->xAxis->range().upper, 31.0);
    chart.AddPoint(chart.Series(1), 2, 290);
    chart.SetActive(1, false);
    EXPECT_FALSE(chart.Series(1)->visible());
    QTest::mouseClick(page.ZoomButton(), Qt::LeftButton);
    EXPECT_EQ(chart.Plot()->xAxis->range(), QCPRange(1, 32));
    EXPECT_EQ(chart.Plot()->yAxis->range(), QCPRange(298, 312)) << "over the active series only";

    QTest::mouseClick(page.ClearButton(), Qt::LeftButton);
    ASSERT_EQ(chart.SeriesCount(), 2);
    EXPECT_EQ(chart.List()->count(), 2);
    EXPECT_EQ(chart.Series(1)->name(), QStringLiteral("run 2"));
    chart.List()->setCurrentRow(0);
    QTest::keyClick(chart.List(), Qt::Key_Delete);
    ASSERT_EQ(chart.SeriesCount(), 1);
    EXPECT_EQ(prompts.Count(), 0) << "deleting asks nothing";

    // The look is saved, and the next window starts with it and without runs.
    QTest::mouseClick(page.SaveButton(), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(TPIDPage::ChartFile()));
    window->close();
    window.reset();
    Open(false);
    auto* next = static_cast<TPIDPage*>(window->Page(QStringLiteral("TabPID")));
    EXPECT_EQ(next->Chart().SeriesCount(), 0);
    EXPECT_EQ(next->Chart().Plot()->yAxis->range(), QCPRange(298, 312));
    EXPECT_EQ(next->Chart().Plot()->xAxis->range(), QCPRange(1, 32));

    // A corrupt file: the default look, and a line in the log.
    window->close();
    window.reset();
    QFile file(TPIDPage::ChartFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ \"format\": \"KR7700 Yelstro chart look\", ");
    file.close();
    Open(false);
    next = static_cast<TPIDPage*>(window->Page(QStringLiteral("TabPID")));
    EXPECT_EQ(next->Chart().Plot()->yAxis->range(), QCPRange(157.5, 512.5));
}

TEST_F(PidWindow, ASilentControllerLeavesTheFieldsEmptyAndMarkedAndIsAskedOnce)
{
    commands->edit([](SimCommandState& s) {
        s.channel[0].kp = 12.5f;
        s.channel[1].kp = 7.0f;
    });
    const struct {
        const char* name;
        std::function<void(TPIDPage&)> press;
    } cases[] = {
        {"opening", [&](TPIDPage&) { Act("actPID")->trigger(); }},
        {"channel switch", [](TPIDPage& p) { p.Channel(1)->setChecked(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        TPIDPage& page = Open(false);
        page.Channel(0)->setChecked(true);
        ASSERT_DOUBLE_EQ(page.KP()->Number().value_or(NAN), 12.5);
        sim.setFaults(SimFaults{.silent = true});
        sim.clearLog();
        c.press(page);
        // The setpoint read got no reply: nothing more was asked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(0x34).empty(); }, 10000));
        EXPECT_EQ(SentSoFar(0x34).size(), 1u);
        EXPECT_TRUE(SentSoFar(0x32).empty());
        EXPECT_TRUE(SentSoFar(0x18).empty());
        // No value of the other channel, nor an old one of this channel, is left to look read.
        for (TValueField* field : {page.SetPoint(), page.KP(), page.KI(), page.KD()}) {
            EXPECT_TRUE(field->text().isEmpty()) << field->objectName();
            EXPECT_TRUE(field->Marked()) << field->objectName();
            EXPECT_TRUE(field->toolTip().startsWith(QLatin1String("not read: "))) << field->toolTip();
        }
        EXPECT_TRUE(page.SetPoint()->toolTip().contains(QLatin1String("no reply")));
        EXPECT_TRUE(page.KP()->toolTip().contains(QLatin1String("not sent after"))) << page.KP()->toolTip();
        EXPECT_TRUE(page.NoteLabel()->text().contains(QLatin1String("PID setpoint (0x34): no reply")))
            << page.NoteLabel()->text();
        // START with fields that hold nothing sends nothing.
        sim.clearLog();
        QTest::mouseClick(page.StartButton(), Qt::LeftButton);
        ASSERT_EQ(prompts.Count(), 1);
        EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Input ERROR!"));
        EXPECT_TRUE(FramesSoFar().empty());
        prompts.Forget();
        window->close();
        window.reset();
    }
}

namespace {
// How the line breaks while a polled run plots, and the cause the user is told.
struct LineBreak {
    const char* name;
    std::function<void(SimController&)> breakIt;
    const char* cause;
    size_t polls;   // requests sent after the break, until the run stopped
};

class PidRunBreak : public PidWindow, public ::testing::WithParamInterface<LineBreak> {};
} // namespace

TEST_P(PidRunBreak, AnyFailedPollCountsAndTheRunEndsWithItsCause)
{
    const LineBreak& c = GetParam();
    TPIDPage& page = Open(false);
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    ASSERT_TRUE(PlotUntil(page, 2));
    ASSERT_FALSE(IsStale(page.Led()));
    sim.clearLog();
    c.breakIt(sim);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Timer()->isActive(); }, 20000)) << "the run polls on";
    if (c.polls) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(0x46).size() >= c.polls; }, 5000)) << Sent(0x46).size();
        EXPECT_EQ(Sent(0x46).size(), c.polls);
    }
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QLatin1String(c.cause))) << prompts.Questions()[0].text;
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QLatin1String("(0x46)")));
    // The last temperature stays readable, greyed, with why it is old.
    EXPECT_FALSE(page.LedText().isEmpty());
    EXPECT_TRUE(IsStale(page.Led()));
    EXPECT_TRUE(page.Led()->toolTip().contains(QLatin1String(c.cause))) << page.Led()->toolTip();
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, PidRunBreak,
    ::testing::Values(
        LineBreak{"short", [](SimController& s) { s.setCommandFaults(0x46, SimFaults{.shortBy = 2}); },
                  "reply too short", 3},
        LineBreak{"wrongCommand", [](SimController& s) { s.setCommandFaults(0x46, SimFaults{.replyCommand = 0x47}); },
                  "reply to another command", 3},
        LineBreak{"silent", [](SimController& s) { s.setFaults(SimFaults{.silent = true}); }, "no reply", 3},
        LineBreak{"hangUp", [](SimController& s) { s.vanish(); }, "the port is gone", 0}),
    [](const ::testing::TestParamInfo<LineBreak>& info) { return std::string(info.param.name); });

TEST_F(PidWindow, StopOnASilentControllerSendsOneCommandAndGreysTheLed)
{
    TPIDPage& page = Open(false);
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    ASSERT_TRUE(PlotUntil(page, 2));
    sim.setFaults(SimFaults{.silent = true});
    sim.clearLog();
    QTest::mouseClick(page.StopButton(), Qt::LeftButton);
    const SimLineSoFar line = SimReadSoFar(sim, window->Device()->GetPortSlot(0)->Handle);
    ASSERT_TRUE(line.marked);
    std::vector<uint8_t> sent;
    for (const SimFrameRecord& f : line.frames)
        if (f.command != 0x46)   // a poll of the run, if one came before the click
            sent.push_back(f.command);
    // One reply time-out in all: the stop goes once, and nothing follows a request without a reply.
    EXPECT_EQ(sent, std::vector<uint8_t>{0x35});
    EXPECT_TRUE(page.StartButton()->isEnabled());
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QLatin1String("(0x35) was not stopped: no reply")))
        << prompts.Questions()[0].text;
    EXPECT_TRUE(IsStale(page.Led()));

    // A healthy stop greys the LED too: the reading is from before it.
    sim.clearFaults();
    prompts.Forget();
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !IsStale(page.Led()); }, 8000)) << "a fresh reading";
    QTest::mouseClick(page.StopButton(), Qt::LeftButton);
    EXPECT_EQ(prompts.Count(), 0);
    EXPECT_TRUE(IsStale(page.Led()));
}

TEST_F(PidWindow, AHangUpEndsTheAutoPidWaitAtOnce)
{
    // Time moves only by the wait's own pauses: a wait that ran to its limit would show 600 s.
    ManualClock still(QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
    Clock::Install(&still);
    commands->edit([](SimCommandState& s) {
        s.autoPidEndless = true;
        s.autoPidQuiet = SimCommandState::AutoPidQuiet::EmptyText;
    });
    TPIDPage& page = Open(false);
    QSignalSpy done(&page.AutoPidWait(), &TProbeWait::Finished);
    QTest::mouseClick(page.AutoPidButton(), Qt::LeftButton);
    // A tuning controller that keeps silent: each probe waits out its reply time.
    sim.setCommandFaults(0x05, SimFaults{.silent = true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.AutoPidWait().Probes() >= 2; }, 5000));
    sim.vanish();
    ASSERT_TRUE(done.wait(20000));
    EXPECT_EQ(done.at(0).at(0).value<TProbeWait::Outcome>(), TProbeWait::Outcome::PortGone);
    EXPECT_LT(page.AutoPidWait().Elapsed(), 10s);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(page.AutoPidBox(), nullptr);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QLatin1String("the port is gone"))) << prompts.Questions()[0].text;
    // The fields show what was there before the tuning: old now.
    EXPECT_TRUE(IsStale(page.KP()));
    EXPECT_TRUE(IsStale(page.SetPoint()));
}
