// The PID page's logic against the simulated controller, the chart arithmetic and the chart
// look file, without a window.
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <atomic>
#include <thread>

#include "app/common/Clock.h"
#include "app/common/ProgramGlobals.h"
#include "app/pages/pid/PidChartLook.h"
#include "app/pages/pid/PidTuning.h"
#include "tests/sim/SimLink.h"
#include "tests/common/LockHeldElsewhere.h"

namespace {
using namespace std::chrono_literals;

class PidTuning : public SimLink {
protected:
    void SetUp() override
    {
        SimLink::SetUp();
        ResetProgramGlobals();
        StartupFormatSettings = QLocale::c();
        sim.clearLog();
    }
    void TearDown() override
    {
        TemperatureOffset = 0.0;
        SimLink::TearDown();
    }
    std::vector<uint8_t> Commands()
    {
        std::vector<uint8_t> out;
        for (const auto& [command, payload] : Requests())
            out.push_back(command);
        return out;
    }
    ManualClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    TPidTuning pid{[this]() -> CKr7700Device* { return &dev; }, &clock};
};

// Time that moves only when told, from any thread: a simulator handler moves it while a request
// waits for its reply, as the reply time-out does.
class SteppedClock final : public Clock {
public:
    std::chrono::milliseconds Monotonic() const override { return std::chrono::milliseconds(ms_.load()); }
    void Pause(std::chrono::milliseconds duration) override { ms_ += duration.count(); }
    void Advance(std::chrono::milliseconds duration) { ms_ += duration.count(); }

private:
    std::atomic<int64_t> ms_{0};
};
} // namespace

TEST_F(PidTuning, StartChecksStatusSetpointAndLimitsBeforeItWritesAnything)
{
    pid.SelectChannel(1);
    EXPECT_EQ(pid.FTelemetryMask, 0x2040) << "polled: temperature 2 and setpoint 2";
    sim.clearLog();
    dev.DataEvent.Set();   // the last record of an earlier run, not yet taken
    TPidTuning::TStartInput in{1.5, 0.25, 3.0, 330.0, 7};
    ASSERT_TRUE(pid.Start(in).Ok());
    EXPECT_FALSE(dev.DataEvent.IsSet()) << "a new run does not plot the last one's record";
    const auto req = Requests();
    ASSERT_EQ(Commands(), (std::vector<uint8_t>{0x4A, 0x34, 0x3D, 0x31, 0x40, 0x35}));
    std::vector<uint8_t> coefficients{1};
    for (float f : {1.5f, 0.25f, 3.0f})
        for (uint8_t b : FloatBytes(f))
            coefficients.push_back(b);
    EXPECT_EQ(req[3].second, coefficients);
    EXPECT_EQ(req[4].second, (std::vector<uint8_t>{7, 0x20, 0x40}));
    std::vector<uint8_t> mode{1, 3};
    for (uint8_t b : FloatBytes(330.0f))
        mode.push_back(b);
    EXPECT_EQ(req[5].second, mode);
    EXPECT_EQ(pid.FPidPresent[1], 1);

    // Celsius: 25 in the field is 298.15 K on the wire.
    TemperatureOffset = kCelsiusOffset;
    sim.clearLog();
    in.Setpoint = 25.0;
    ASSERT_TRUE(pid.Start(in).Ok());
    const std::vector<uint8_t> started = Requests().back().second;
    EXPECT_EQ(std::vector<uint8_t>(started.begin() + 2, started.end()), FloatBytes(298.15f));
    sim.clearLog();
    ASSERT_TRUE(pid.WriteSetpoint(25.0).Ok());
    const std::vector<uint8_t> written = Requests().at(0).second;
    EXPECT_EQ(std::vector<uint8_t>(written.begin() + 1, written.end()), FloatBytes(298.15f));
}

// A setpoint answered with another one was not written: the page says which one the controller
// holds.
TEST_F(PidTuning, ASetpointAnsweredWithAnotherIsNotWritten)
{
    sim.setFaults(SimFaults{.otherEcho = true, .echoByte = 1});   // 300.5 comes back as 75.125
    const TPidTuning::TOutcome outcome = pid.WriteSetpoint(300.5);
    EXPECT_EQ(outcome.Result, TPidTuning::TOutcome::Failed);
    EXPECT_EQ(outcome.Message, QStringLiteral("The PID setpoint (0x34) was not written: the controller holds another "
                                              "value: setpoint 75.125 K, not 300.5 K."));
    sim.clearFaults();
    EXPECT_TRUE(pid.WriteSetpoint(300.5).Ok());
}

TEST_F(PidTuning, ARefusedStartSendsNothingAndNamesItsCause)
{
    // The limits are 253.15 .. 353.15 K.
    TPidTuning::TOutcome outcome = pid.Start({1, 1, 1, 400.0, 10});
    EXPECT_EQ(outcome.Result, TPidTuning::TOutcome::OutOfRange);
    EXPECT_EQ(outcome.Message, QStringLiteral("You entered an invalid value. \nEnter value between 253.15[K] and "
                                              "353.15[K].\nOr change the temperature limits on the corresponding tab."));
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x4A, 0x34, 0x3D}));

    // A failed read stops START before anything is written; the message names the read.
    const struct {
        uint8_t command;
        const char* named;
    } reads[] = {{0x4A, "(0x4A)"}, {0x34, "(0x34)"}, {0x3D, "(0x3D)"}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.named);
        sim.clearLog();
        sim.setHandler(r.command, [](const SimRequest&) { return std::optional(SimWithStatus({}, 0x0002)); });
        outcome = pid.Start({1, 1, 1, 300.0, 10});
        EXPECT_EQ(outcome.Result, TPidTuning::TOutcome::Failed);
        EXPECT_TRUE(outcome.Message.contains(QLatin1String(r.named))) << outcome.Message.toStdString();
        EXPECT_TRUE(outcome.Message.contains(QLatin1String("nothing was written")));
        for (uint8_t c : Commands())
            EXPECT_TRUE(c == 0x4A || c == 0x34 || c == 0x3D) << int(c);
        commands->install();   // the command set's own handlers back
    }

    // A refused write is named, and what follows it is not sent.
    sim.clearLog();
    sim.setHandler(0x31, [](const SimRequest&) { return std::optional(SimWithStatus({}, 0x0010)); });
    outcome = pid.Start({1, 1, 1, 300.0, 10});
    EXPECT_EQ(outcome.Result, TPidTuning::TOutcome::Failed);
    EXPECT_TRUE(outcome.Message.contains(QLatin1String("(0x31)")));
    EXPECT_TRUE(outcome.Message.contains(QLatin1String("Error in parameters or command format")));
    EXPECT_EQ(Commands().back(), 0x31);
}

TEST_F(PidTuning, ReadsFillOnlyFiniteValuesInTheFieldsRange)
{
    const struct {
        const char* name;
        float kp, setpoint;
        bool kpShown, setpointShown;
    } cases[] = {
        {"plain", 12.5f, 300.0f, true, true},
        {"not a number", NAN, NAN, false, false},
        {"out of range", 250.0f, 1500.0f, false, false},
        {"negative", -1.0f, -5.0f, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        commands->edit([&](SimCommandState& s) {
            s.channel[0].kp = c.kp;
            s.channel[0].setpoint = c.setpoint;
        });
        const TPidTuning::TChannelValues v = pid.SelectChannel(0);
        EXPECT_EQ(v.Kp.has_value(), c.kpShown);
        EXPECT_EQ(v.Setpoint.has_value(), c.setpointShown);
        EXPECT_TRUE(v.Ki.has_value());
    }
    // A failed read gives nothing at all.
    sim.setFaults(SimFaults{.extraStatusBits = 0x0002});
    const TPidTuning::TChannelValues v = pid.SelectChannel(0);
    EXPECT_FALSE(v.Kp || v.Ki || v.Kd || v.Setpoint);
}

TEST_F(PidTuning, StreamedCounterAboveTheLimitRestartsItAtMostOnceASecond)
{
    pid.FPidChannel = 0;
    pid.FPidPresent[0] = 1;
    pid.FTelemetryMask = 0x8020;
    dev.GetPortSlot(1)->Open = 1;   // the stream port counts as open; records are put in by hand
    auto put = [&](int32_t counter, float t) {
        dev.Telemetry.Counter = counter;
        dev.Telemetry.Temperature1 = t;
        dev.DataEvent.Set();
    };
    put(999001, 300.0f);
    TPidTuning::TStep step = pid.Step(10);
    EXPECT_FALSE(step.Record) << "nothing plotted from a counter about to wrap";
    EXPECT_EQ(pid.CounterResends(), 1);
    EXPECT_TRUE(dev.DataEvent.IsSet()) << "the record stays pending";
    for (int i = 0; i < 20; ++i)
        pid.Step(10);   // the same record, every 10 ms
    EXPECT_EQ(pid.CounterResends(), 1);
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x40}));
    clock.Advance(1s);
    pid.Step(10);
    EXPECT_EQ(pid.CounterResends(), 2);

    put(250, 301.5f);
    step = pid.Step(10);
    ASSERT_TRUE(step.Record);
    EXPECT_DOUBLE_EQ(step.X, 2.5);
    EXPECT_FLOAT_EQ(float(step.Y), 301.5f);
    EXPECT_FALSE(dev.DataEvent.IsSet());
    // No new record within 5 ms: the step ends without one.
    EXPECT_FALSE(pid.Step(10).Record);
    dev.GetPortSlot(1)->Open = 0;
}

// The counter's restart goes with one try, and the next one no sooner than a second after that
// try ended, not after it began: a controller that does not take it leaves the window free in
// between. One that takes it waits its second just the same.
TEST_F(PidTuning, ACounterRestartWaitsItsSecondFromTheEndOfTheLastTry)
{
    dev.GetPortSlot(1)->Open = 1;   // the stream port counts as open; records are put in by hand
    const SimHandler answer = sim.handler(0x40);
    const struct {
        const char* name;
        bool answered;
    } cases[] = {{"no reply", false}, {"answered", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SteppedClock steps;
        TPidTuning restart([this]() -> CKr7700Device* { return &dev; }, &steps);
        restart.FTelemetryMask = 0x8020;
        sim.setHandler(0x40, [&steps, &answer, answered = c.answered](const SimRequest& request) {
            if (!answered)
                return std::optional<std::vector<uint8_t>>();
            steps.Advance(800ms);   // the try takes its time before the reply
            return answer(request);
        });
        sim.clearLog();
        dev.Telemetry.Counter = TPidTuning::kCounterLimit + 1;
        dev.DataEvent.Set();
        const TPidTuning::TStep first = restart.Step(10);
        EXPECT_FALSE(first.Record);
        EXPECT_EQ(first.ResendFailed, c.answered ? QString() : QStringLiteral("no reply"));
        // An answered request after it: once it is in the log, so is every frame sent before.
        uint8_t adc = 0;
        ASSERT_TRUE(dev.ReadAdcChannelMask(&adc));
        EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x40, 0x18})) << "one try";
        sim.clearLog();
        steps.Advance(999ms);
        restart.Step(10);
        EXPECT_EQ(restart.CounterResends(), 1) << "a second after the try began, not yet after it ended";
        steps.Advance(1ms);
        restart.Step(10);
        EXPECT_EQ(restart.CounterResends(), 2);
    }
    sim.setHandler(0x40, answer);
    dev.DataEvent.Reset();
    dev.GetPortSlot(1)->Open = 0;
}

TEST_F(PidTuning, ThreeUnansweredPollsStopTheTimer)
{
    pid.FPidPresent[0] = 1;
    TPidTuning::TStep step = pid.Step(10);
    ASSERT_TRUE(step.Record) << "a polled record";
    // No line to the controller: every poll goes unanswered at once.
    CKr7700Device lost;
    TPidTuning offline([&]() -> CKr7700Device* { return &lost; });
    EXPECT_FALSE(offline.Step(10).StopTimer);
    EXPECT_FALSE(offline.Step(10).StopTimer);
    EXPECT_EQ(offline.MissedPolls(), 2);

    // A busy object sent nothing: that is no poll at all.
    LockHeldElsewhere busy(lost.Lock);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(offline.Step(10).StopTimer);
    EXPECT_EQ(offline.MissedPolls(), 2);
    busy.Release();
    step = offline.Step(10);
    EXPECT_TRUE(step.StopTimer) << "the third unanswered poll in a row";
    EXPECT_FALSE(step.Message.isEmpty());
}

TEST_F(PidTuning, AutoPidProbeWantsStatusZeroAndAText)
{
    EXPECT_EQ(TPidTuning::AutoPidProbe(dev), TProbeWait::ProbeResult::Answered);
    commands->edit([](SimCommandState& s) {
        s.autoPidEndless = true;
        s.autoPidQuiet = SimCommandState::AutoPidQuiet::EmptyText;
    });
    ASSERT_TRUE(pid.StartAutoPid().Ok());
    EXPECT_EQ(TPidTuning::AutoPidProbe(dev), TProbeWait::ProbeResult::NoAnswer) << "status only, no text";
    sim.setHandler(0x05, [](const SimRequest&) { return std::optional(SimWithStatus({'K', 'R'}, 0x0010)); });
    EXPECT_EQ(TPidTuning::AutoPidProbe(dev), TProbeWait::ProbeResult::NoAnswer) << "a status bit";
    sim.setHandler(0x05, [](const SimRequest&) { return std::optional(SimWithStatus({0, 'K'})); });
    EXPECT_EQ(TPidTuning::AutoPidProbe(dev), TProbeWait::ProbeResult::NoAnswer) << "text starting with 0";

    commands->edit([](SimCommandState& s) { s.refuseAutoPid = true; });
    const TPidTuning::TOutcome refused = pid.StartAutoPid();
    EXPECT_FALSE(refused.Ok());
    EXPECT_TRUE(refused.Message.contains(QLatin1String("(0x51)")));
}

TEST(PidChartMaths, BottomWindowAndResizeToMax)
{
    const struct {
        double first, last, from, to;
    } windows[] = {{0.1, 5, 0.1, 21}, {0, 20, 0, 21}, {0, 30, 10, 31}, {3, 20.01, 0.01, 21.01}};
    for (const auto& w : windows) {
        const auto [from, to] = TPidTuning::BottomWindow(w.first, w.last);
        EXPECT_NEAR(from, w.from, 1e-9) << w.last;
        EXPECT_NEAR(to, w.to, 1e-9) << w.last;
    }

    using E = TPidTuning::TExtent;
    TPidTuning::TRanges r = TPidTuning::ResizeToMax({E{1, 30, 290, 310}, E{2, 40, 280, 300}});
    ASSERT_TRUE(r.Bottom && r.Left);
    EXPECT_EQ(*r.Bottom, std::make_pair(1.0, 42.0));
    EXPECT_EQ(*r.Left, std::make_pair(278.0, 312.0));
    // Series that all start beyond x = 1000 leave the bottom axis as it is.
    r = TPidTuning::ResizeToMax({E{1200, 1300, 290, 310}});
    EXPECT_FALSE(r.Bottom);
    EXPECT_TRUE(r.Left);
    r = TPidTuning::ResizeToMax({});
    EXPECT_FALSE(r.Bottom || r.Left);
}

TEST(PidChartMaths, UncheckingTheLastAdcChannelIsRefused)
{
    EXPECT_EQ(TPidTuning::ToggleAdc(0x01, 0, false), std::nullopt);
    EXPECT_EQ(TPidTuning::ToggleAdc(0x03, 0, false), std::optional<uint8_t>(0x02));
    EXPECT_EQ(TPidTuning::ToggleAdc(0x02, 6, true), std::optional<uint8_t>(0x42));
}

TEST(PidChartLookFile, RoundTripAndRefusedFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("PID.tee"));
    TChartLook look = TChartLook::Default();
    look.Title = QStringLiteral("Runs of 5 January");
    look.LeftMin = 250.25;
    look.LeftMax = 330.5;
    look.LineWidth = 2.5;
    look.Palette = {QColor(1, 2, 3), QColor(250, 0, 16)};
    QString error;
    ASSERT_TRUE(SaveChartLook(path, look, &error)) << error.toStdString();
    const std::optional<TChartLook> back = LoadChartLook(path, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Title, look.Title);
    EXPECT_EQ(back->LeftMin, 250.25);
    EXPECT_EQ(back->LeftMax, 330.5);
    EXPECT_EQ(back->LineWidth, 2.5);
    EXPECT_EQ(back->Palette, look.Palette);

    QByteArray good = ChartLookToJson(TChartLook::Default());
    const struct {
        const char* name;
        QByteArray data;
    } bad[] = {
        {"empty", QByteArray()},
        {"not JSON", "PID chart"},
        {"cut short", good.left(good.size() / 2)},
        {"another format", QByteArray(good).replace("KR7700 Yelstro chart look", "TeeChart")},
        {"newer version", QByteArray(good).replace("\"version\": 1", "\"version\": 2")},
        {"min above max", QByteArray(good).replace("157.5", "600")},
        {"colour name", QByteArray(good).replace("#ffffff", "white")},
        {"line width 0", QByteArray(good).replace("\"lineWidth\": 1", "\"lineWidth\": 0")},
    };
    for (const auto& b : bad) {
        error.clear();
        EXPECT_FALSE(ChartLookFromJson(b.data, &error)) << b.name;
        EXPECT_FALSE(error.isEmpty()) << b.name;
    }
    EXPECT_FALSE(LoadChartLook(dir.filePath(QStringLiteral("missing.tee")), &error));
}
