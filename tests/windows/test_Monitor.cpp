// The Device Monitor in the real main window, offscreen, against the simulated controller:
// first show, polling and streaming, chart changes, absent channels, the unit switch, the point
// limit, settings, export, the Run menus and the close warning. The live step is driven by
// hand (the timer is stopped), so every case sees exactly the records it sends.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <qcustomplot.h>

#include "WindowsFixture.h"
#include "app/common/AppEvents.h"
#include "app/common/BusyNote.h"
#include "app/common/Clock.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/StaleMark.h"
#include "windows/monitor/uChart.h"

namespace {
struct ManualClockInstall {
    ManualClock clock{QDateTime::currentDateTime()};
    ManualClockInstall() { Clock::Install(&clock); }
    ~ManualClockInstall() { Clock::Install(nullptr); }
};

class Monitor : public WindowsFixture {
protected:
    TfrmChart& Open(bool withStream)
    {
        Connect(withStream);
        Act("actMonitor")->trigger();
        auto* monitor = qobject_cast<TfrmChart*>(window->Monitor());
        EXPECT_NE(monitor, nullptr);
        return *monitor;
    }
    // Start, with the timer stopped so that the test takes each step itself.
    void Start(TfrmChart& m)
    {
        m.btStartClick();
        m.TelemetryTimer()->stop();
    }
    // Streams one line and waits until the program's reader has parsed it.
    void Stream(TfrmChart& m, const std::string& line)
    {
        const uint64_t before = window->Device()->ReaderLines;
        ASSERT_TRUE(sim.writeStream(line));
        for (int i = 0; i < 500 && window->Device()->ReaderLines == before; ++i)
            QTest::qWait(10);
        ASSERT_GT(window->Device()->ReaderLines, before) << "the reader never took " << line;
        m.TelemetryTimerTimer();
    }
    // Waits until no streamed line has come for a while, then takes what is left.
    void DrainStream()
    {
        uint64_t seen = ~uint64_t(0);
        while (window->Device()->ReaderLines != seen) {
            seen = window->Device()->ReaderLines;
            QTest::qWait(250);
        }
        while (window->Device()->TakeTelemetry(nullptr)) {
        }
    }
    static QStringList Lines(QListWidget* list)
    {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->data(Qt::UserRole).toString();
        return lines;
    }
    static QString WithoutTime(const QString& line)
    {
        // "//hh:mm:ss text" or "hh:mm:ss text"
        const int at = line.startsWith(QLatin1String("//")) ? 2 : 0;
        return line.left(at) + line.mid(at + 9);
    }
    static int Points(TfrmChart& m, int chart) { return m.Series(chart)->data()->size(); }
    static double Value(TfrmChart& m, int chart, int n) { return m.Series(chart)->data()->at(n)->value; }
    // Starts the monitor and plots one record: streamed lines the test writes itself, or one poll.
    void StartAndPlotOne(TfrmChart& m, bool stream)
    {
        Start(m);
        if (stream) {
            commands->edit([](SimCommandState& s) { s.telemetryMask &= 0x7FFF; });
            DrainStream();
            Stream(m, "1 0.500 300.00 10 10 300.00 300.00;\r\n");
        } else {
            m.TelemetryTimerTimer();
        }
    }
    // Plots a little, then the line goes away under the monitor (the simulator killed, or
    // the controller's adapter pulled at the next request) and the live step goes on.
    void HangUpWhilePlotting(TfrmChart& m, bool stream)
    {
        ManualClockInstall clock;
        StartAndPlotOne(m, stream);
        ASSERT_FALSE(m.LedValue(0)->text().isEmpty());
        ASSERT_FALSE(m.LedValue(1)->text().isEmpty());
        ASSERT_TRUE(m.RunButton(0)->isEnabled());
        if (stream)
            sim.stop();
        else
            sim.setFaults(SimFaults{.vanishOnRequest = true});
        m.TelemetryTimer()->start();
        for (int i = 0; i < 20 && !m.LineLost(); ++i) {
            clock.clock.Advance(std::chrono::milliseconds(300));
            m.TelemetryTimerTimer();
        }
    }
    void ExpectLost(TfrmChart& m)
    {
        EXPECT_TRUE(m.LineLost());
        EXPECT_FALSE(m.TelemetryTimer()->isActive()) << "the live step stops";
        EXPECT_TRUE(m.StatusMessage()->text().contains(QStringLiteral("the port is gone"))) << m.StatusMessage()->text();
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(IsStale(m.LedValue(k))) << "the last values are marked old";
            EXPECT_EQ(m.LedValue(k)->toolTip(), StaleText(QStringLiteral("the port is gone")));
            EXPECT_FALSE(m.RunButton(k)->isEnabled()) << "the Run buttons follow the connection";
            const QStringList lines = Lines(m.StateList(k));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines.back().startsWith(QStringLiteral("//")));
            EXPECT_TRUE(lines.back().endsWith(QStringLiteral("CONNECTION LOST: the port is gone"))) << lines.back();
        }
    }
    void CloseMonitor(TfrmChart& m)
    {
        m.close();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST_F(Monitor, FirstShowChoosesTheInterfaceByTheStreamPortAndInitialisesOnce)
{
    struct Row {
        bool withStream;
        int interface;
        bool choiceEnabled;
        int period;
        uint16_t mask;
    };
    for (const Row row : {Row{true, 1, true, 1, 0xB322}, Row{false, 0, false, 50, 0x3322}}) {
        SCOPED_TRACE(row.withStream ? "with stream port" : "without stream port");
        TfrmChart& m = Open(row.withStream);
        EXPECT_EQ(m.windowTitle(), QStringLiteral("Device Monitor"));
        EXPECT_TRUE(m.isVisible());
        EXPECT_EQ(Sent(0x4A).size(), 1u) << "the quiet status read";
        EXPECT_EQ(m.InterfaceIndex(), row.interface);
        EXPECT_EQ(m.Interface()->isEnabled(), row.choiceEnabled);
        EXPECT_EQ(m.TelemetryTime()->value(), row.period);
        EXPECT_EQ(m.TelemetryTime()->minimum(), row.period);
        EXPECT_EQ(m.FMask, row.mask) << std::hex << m.FMask;
        EXPECT_EQ(m.ChartTypeList(0)->currentIndex(), 3);
        EXPECT_EQ(m.ChartTypeList(1)->currentIndex(), 1);
        EXPECT_EQ(m.UnitAnnotation(0)->text(), QStringLiteral("°C ")) << "the controller shows degrees Celsius";
        EXPECT_EQ(m.UnitAnnotation(1)->text(), QStringLiteral("V "));
        EXPECT_DOUBLE_EQ(m.Chart(0)->yAxis->range().lower, 200 + kCelsiusOffset);
        EXPECT_DOUBLE_EQ(m.Chart(1)->yAxis->range().upper, 9);
        EXPECT_EQ(Act("actMonitor")->property("Tag").toInt(), 1);
        EXPECT_TRUE(m.RunButton(0)->isEnabled() && m.RunButton(1)->isEnabled());
        EXPECT_TRUE(Sent(0x40).empty()) << "nothing goes to the controller before Start";

        // Shown again: not initialised again.
        m.TelemetryTime()->setValue(77);
        Act("actMonitor")->trigger();
        EXPECT_EQ(window->Monitor(), &m);
        EXPECT_EQ(m.TelemetryTime()->value(), 77);

        QPointer<QWidget> alive(&m);
        CloseMonitor(m);
        EXPECT_TRUE(alive.isNull()) << "freed after message 50001";
        EXPECT_EQ(window->Monitor(), nullptr);
        EXPECT_EQ(Act("actMonitor")->property("Tag").toInt(), 0);
        const auto off = Sent(0x40);
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0], (std::vector<uint8_t>{10, 0, 0}));
        window.reset();
    }
}

TEST_F(Monitor, OpeningOnASilentLineAsksTheStatusOnceAndNothingMore)
{
    // The status read behind the monitor's opening and behind "Get All Devices Status".
    const struct {
        const char* name;
        const char* action;
    } cases[] = {{"opening the monitor", "actMonitor"}, {"Get All Devices Status", "actGetDevicesStatus"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(false);
        sim.setFaults(SimFaults{.silent = true});
        sim.clearLog();
        Act(c.action)->trigger();
        std::vector<uint8_t> sent;
        for (const auto& f : sim.frames())
            sent.push_back(f.command);
        EXPECT_EQ(sent, (std::vector<uint8_t>{0x4A})) << "one try, and no setpoint read after it";
        auto* m = qobject_cast<TfrmChart*>(window->Monitor());
        EXPECT_EQ(m != nullptr, std::string(c.action) == "actMonitor");
        if (m) {
            EXPECT_TRUE(m->isVisible());
            EXPECT_FALSE(m->RunButton(0)->isEnabled()) << "no channel is known to be there";
        }
        sim.clearFaults();
        if (m)
            CloseMonitor(*m);
        window.reset();
    }
}

TEST_F(Monitor, OpenedOnASilentLineItFollowsTheLineOnceItAnswers)
{
    Connect(false);
    auto* banner = window->findChild<QLabel*>(QStringLiteral("RzLabel40"));
    ASSERT_NE(banner, nullptr);
    QCoreApplication::processEvents();
    const QString connected = banner->text();
    sim.setFaults(SimFaults{.silent = true});
    Act("actMonitor")->trigger();
    QCoreApplication::processEvents();
    auto* m = qobject_cast<TfrmChart*>(window->Monitor());
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->RunButton(0)->isEnabled()) << "no channel is known to be there";
    EXPECT_TRUE(banner->text().startsWith(QStringLiteral("no reply to 0x4A at "))) << banner->text();
    EXPECT_TRUE(Act("actSendID")->isEnabled()) << "the device actions stay: they are how the user tries again";

    // The controller answers again; Start is the user's way back.
    sim.clearFaults();
    sim.clearLog();
    Start(*m);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m->LineLost());
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(m->RunButton(k)->isEnabled()) << "channel " << k + 1 << " answers: its Run button follows";
    std::vector<uint8_t> sent;
    for (const auto& f : sim.frames())
        sent.push_back(f.command);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), 0x40) << "the start goes first; the channels are asked once it was taken";
    EXPECT_NE(std::find(sent.begin(), sent.end(), 0x4A), sent.end());
    EXPECT_EQ(banner->text(), connected) << "the banner is back to the connection";

    // Once the channels are known, a later start asks them no more.
    sim.clearLog();
    Start(*m);
    for (const auto& f : sim.frames())
        EXPECT_NE(f.command, 0x4A);
    CloseMonitor(*m);
}

TEST_F(Monitor, PollingPlotsBothChartsAndAChartChangeRestartsTheMonitor)
{
    TfrmChart& m = Open(false);
    commands->edit([](SimCommandState& s) { s.channel[0].temperature = 300.0f; });
    Start(m);
    auto setup = Sent(0x40);
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0], (std::vector<uint8_t>{50, 0x33, 0x22}));
    for (int i = 0; i < 3; ++i)
        m.TelemetryTimerTimer();
    EXPECT_EQ(Sent(0x46).size(), 3u);
    ASSERT_EQ(Points(m, 0), 3);
    ASSERT_EQ(Points(m, 1), 3);
    EXPECT_NEAR(Value(m, 0, 2), 300.0 + kCelsiusOffset, 0.01);
    EXPECT_EQ(m.LedValue(0)->text(), QStringLiteral("26.85 °C "));
    EXPECT_EQ(m.LedValue(1)->text(), QStringLiteral("0.00 V "));
    ASSERT_EQ(Lines(m.StateList(0)).size(), 1);
    EXPECT_EQ(WithoutTime(Lines(m.StateList(0))[0]), QStringLiteral("idle"));
    EXPECT_TRUE(m.PointAnnotation(0)->visible()) << "active from the second point on";
    EXPECT_TRUE(m.PointAnnotation(0)->text().startsWith(QStringLiteral("Point: 2\nValue: 26.85 °C")));

    sim.clearLog();
    m.TelemetryTimer()->start();   // running
    m.ChartTypeList(1)->setCurrentIndex(5);
    m.cbChartType1Change(m.ChartTypeList(1));
    m.TelemetryTimer()->stop();
    const auto restart = Sent(0x40);
    ASSERT_EQ(restart.size(), 3u);
    EXPECT_EQ(restart[0], (std::vector<uint8_t>{10, 0, 0}));
    EXPECT_EQ(restart[1], (std::vector<uint8_t>{50, 0x33, 0x30}));
    EXPECT_EQ(restart[2], (std::vector<uint8_t>{50, 0x33, 0x30}));
    EXPECT_EQ(Points(m, 0), 0);
    EXPECT_EQ(m.StateList(0)->count(), 0);
    EXPECT_EQ(m.UnitAnnotation(1)->text(), QStringLiteral("A "));
    EXPECT_EQ(m.TelemetryTime()->value(), 50);
}

TEST_F(Monitor, StreamedRecordsArePlottedOnceAndAHighCounterResendsTheSetupOnceASecond)
{
    ManualClockInstall clock;
    TfrmChart& m = Open(true);
    Start(m);
    // From here on the test writes every line itself.
    sim.setHandler(0x40, [](const SimRequest&) -> std::optional<std::vector<uint8_t>> { return SimWithStatus({}); });
    commands->edit([](SimCommandState& s) { s.telemetryMask &= 0x7FFF; });
    DrainStream();
    m.TelemetryTimerTimer();
    ASSERT_EQ(m.FMask, 0xB322);
    const int before = Points(m, 1);
    sim.clearLog();
    MacroConditionChart = true;    // chart 2
    MacroCondition = false;        // below
    MacroConditionValue = 1.0f;
    MacroConditionEvent.Reset();

    // counter, TEC1 voltage, TEC1 temperature, both status bytes, both setpoints
    Stream(m, "999001 0.500 300.00 10 10 300.00 300.00;\r\n");
    EXPECT_EQ(Points(m, 1), before + 1);
    EXPECT_EQ(Sent(0x40).size(), 1u);
    EXPECT_TRUE(MacroConditionEvent.IsSet()) << "0.5 V is below 1.0 V on chart 2";
    m.TelemetryTimerTimer();
    EXPECT_EQ(Points(m, 1), before + 1) << "a record is plotted once";
    Stream(m, "999002 0.600 300.00 10 10 300.00 300.00;\r\n");
    EXPECT_EQ(Points(m, 1), before + 2);
    EXPECT_EQ(Sent(0x40).size(), 1u) << "not again within a second";
    clock.clock.Advance(std::chrono::milliseconds(1000));
    Stream(m, "999003 0.700 300.00 10 10 300.00 300.00;\r\n");
    EXPECT_EQ(Sent(0x40).size(), 2u);
    const auto resend = Sent(0x40).back();
    EXPECT_EQ(resend, (std::vector<uint8_t>{1, 0xB3, 0x22}));

    // "nan" is no measurement: the temperature chart skips it, the voltage chart takes its value.
    const int temperatures = Points(m, 0);
    MacroConditionChart = false;
    MacroConditionValue = 1000.0f;
    MacroConditionEvent.Reset();
    Stream(m, "5 0.800 nan 10 10 300.00 300.00;\r\n");
    EXPECT_EQ(Points(m, 0), temperatures);
    EXPECT_EQ(Points(m, 1), before + 4);
    EXPECT_FALSE(MacroConditionEvent.IsSet());
    EXPECT_EQ(Sent(0x40).size(), 2u);

    // Records that came between two steps are all plotted, in order, by the next one.
    const uint64_t lines = window->Device()->ReaderLines;
    for (const char* line : {"6 1.100 300.00 10 10 300.00 300.00;\r\n", "7 1.200 300.00 10 10 300.00 300.00;\r\n",
                             "8 1.300 300.00 10 10 300.00 300.00;\r\n"})
        ASSERT_TRUE(sim.writeStream(std::string(line)));
    for (int i = 0; i < 500 && window->Device()->ReaderLines < lines + 3; ++i)
        QTest::qWait(10);
    ASSERT_EQ(window->Device()->ReaderLines, lines + 3);
    m.TelemetryTimerTimer();
    ASSERT_EQ(Points(m, 1), before + 7);
    EXPECT_NEAR(Value(m, 1, before + 4), 1.1, 1e-6);
    EXPECT_NEAR(Value(m, 1, before + 6), 1.3, 1e-6);
}

// More lines than the device keeps come while the window is held: the records that went
// are said on the status line at once (how many since Start, and when) and in both state logs,
// there at most a line a second.
TEST_F(Monitor, StreamedRecordsLostWhileTheWindowWasHeldAreSaidWithTheirNumber)
{
    ManualClockInstall clock;
    TfrmChart& m = Open(true);
    Start(m);
    // From here on the test writes every line itself.
    commands->edit([](SimCommandState& s) { s.telemetryMask &= 0x7FFF; });
    DrainStream();
    int32_t counter = 0;
    // Sends `count` lines while the window takes nothing, then lets it take them all.
    auto heldWhileSent = [&](int count) {
        // A few lines at a time, each batch once the reader has parsed the one before: the
        // stream port holds a few kilobytes, and what does not fit is lost as on a real line.
        const uint64_t lines = window->Device()->ReaderLines;
        for (int sent = 0; sent < count;) {
            std::string text;
            for (const int end = std::min(count, sent + 50); sent < end; ++sent)
                text += std::to_string(++counter) + " 0.500 300.00 10 10 300.00 300.00;\r\n";
            ASSERT_TRUE(sim.writeStream(text));
            for (int i = 0; i < 500 && window->Device()->ReaderLines < lines + uint64_t(sent); ++i)
                QTest::qWait(5);
            ASSERT_EQ(window->Device()->ReaderLines, lines + uint64_t(sent));
        }
        for (int i = 0; i < 1000 && m.FTelemetry.Counter != counter; ++i)
            m.TelemetryTimerTimer();
        ASSERT_EQ(m.FTelemetry.Counter, counter);
    };
    auto lostLines = [&](int chart) {
        QStringList lost;
        for (const QString& line : Lines(m.StateList(chart)))
            if (line.contains(QStringLiteral("LOST")))
                lost << WithoutTime(line);
        return lost;
    };
    const int kept = int(CKr7700Device::kTelemetryBacklog);

    ASSERT_NO_FATAL_FAILURE(heldWhileSent(kept));
    EXPECT_TRUE(m.StatusMessage()->text().isEmpty()) << "all kept: " << m.StatusMessage()->text().toStdString();
    EXPECT_TRUE(lostLines(0).isEmpty());

    ASSERT_NO_FATAL_FAILURE(heldWhileSent(kept + 5));
    EXPECT_TRUE(m.StatusMessage()->text().startsWith(QStringLiteral("5 telemetry records lost since Start, the last at ")))
        << m.StatusMessage()->text().toStdString();
    EXPECT_TRUE(m.StatusMessage()->text().contains(QStringLiteral("The charts and a saved file miss them.")));
    const QStringList once{QStringLiteral("//RECORDS LOST: 5 (the window fell behind the stream)")};
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(lostLines(k), once) << k;

    // Lost again within the second: the status line counts them at once, the logs a second later.
    ASSERT_NO_FATAL_FAILURE(heldWhileSent(kept + 3));
    EXPECT_TRUE(m.StatusMessage()->text().startsWith(QStringLiteral("8 telemetry records lost since Start")))
        << m.StatusMessage()->text().toStdString();
    EXPECT_EQ(lostLines(0), once);
    clock.clock.Advance(std::chrono::milliseconds(1000));
    Stream(m, std::to_string(++counter) + " 0.500 300.00 10 10 300.00 300.00;\r\n");
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(lostLines(k), once + QStringList{QStringLiteral("//RECORDS LOST: 3 (the window fell behind the stream)")})
            << k;

    // A new Start counts afresh.
    Start(m);
    EXPECT_TRUE(m.StatusMessage()->text().isEmpty());
    EXPECT_TRUE(lostLines(0).isEmpty());
}

TEST_F(Monitor, ASilentControllerIsPolledAgainOnlyAfterASecond)
{
    ManualClockInstall clock;
    TfrmChart& m = Open(false);
    Start(m);
    sim.setHandler(0x46, [](const SimRequest&) -> std::optional<std::vector<uint8_t>> { return std::nullopt; });
    sim.clearLog();
    m.TelemetryTimerTimer();
    EXPECT_EQ(m.StatusMessage()->text(), QStringLiteral("No reply"));
    EXPECT_EQ(m.SilentPolls(), 1);
    const size_t polls = Sent(0x46).size();
    m.TelemetryTimerTimer();
    EXPECT_EQ(Sent(0x46).size(), polls) << "no poll within the pause";
    sim.removeHandler(0x46);
    commands->install();
    clock.clock.Advance(std::chrono::milliseconds(1000));
    m.TelemetryTimerTimer();
    EXPECT_GT(Sent(0x46).size(), polls);
    EXPECT_EQ(m.SilentPolls(), 0);
    EXPECT_TRUE(m.StatusMessage()->text().isEmpty());
    EXPECT_EQ(Points(m, 0), 1);
}

TEST_F(Monitor, AnAbsentChannelIsGreyPlotsNothingAndIsLoggedAtOnce)
{
    commands->edit([](SimCommandState& s) { s.channel[1].present = false; });
    TfrmChart& m = Open(false);
    EXPECT_TRUE(m.RunButton(0)->isEnabled());
    EXPECT_FALSE(m.RunButton(1)->isEnabled());
    for (int chart = 0; chart < 2; ++chart)
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(m.ChartTypeList(chart)->itemData(i, Qt::UserRole).toString().startsWith(QLatin1String("<FONT")),
                      i >= 4)
                << chart << " " << i;
    m.ChartTypeList(1)->setCurrentIndex(4);
    m.cbChartType1Change(m.ChartTypeList(1));
    Start(m);
    m.TelemetryTimerTimer();
    EXPECT_EQ(Points(m, 0), 1);
    EXPECT_EQ(Points(m, 1), 0);
    EXPECT_TRUE(m.LedValue(1)->text().isEmpty());
    const QStringList lines = Lines(m.StateList(1));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(WithoutTime(lines[0]), QStringLiteral("//NO PRESENT"));
    EXPECT_TRUE(m.StateList(1)->item(0)->font().bold()) << "shown as a heading";
}

TEST_F(Monitor, AUnitSwitchMovesThePlottedTemperaturesAndSkipsOneRecord)
{
    TfrmChart& m = Open(false);
    commands->edit([](SimCommandState& s) { s.channel[0].temperature = 295.15f; });
    Start(m);
    m.TelemetryTimerTimer();
    ASSERT_EQ(Points(m, 0), 1);
    EXPECT_NEAR(Value(m, 0, 0), 22.0, 0.01);
    const double voltage = Value(m, 1, 0);

    window->miKelvinClick();
    EXPECT_NEAR(Value(m, 0, 0), 295.15, 0.01) << "no chart mixes kelvin and degrees Celsius";
    EXPECT_DOUBLE_EQ(Value(m, 1, 0), voltage);
    EXPECT_DOUBLE_EQ(m.Chart(0)->yAxis->range().lower, 200);
    EXPECT_EQ(m.UnitAnnotation(0)->text(), QStringLiteral("K "));
    m.TelemetryTimerTimer();
    EXPECT_EQ(Points(m, 0), 1) << "the next record is not plotted";
    m.TelemetryTimerTimer();
    ASSERT_EQ(Points(m, 0), 2);
    EXPECT_NEAR(Value(m, 0, 1), 295.15, 0.01);

    window->miKelvinClick();   // the same unit again: nothing moves
    EXPECT_NEAR(Value(m, 0, 0), 295.15, 0.01);
}

TEST_F(Monitor, SeriesKeepTenTimesTheShownPointsAndTheAxisFollowsTheNewest)
{
    TfrmChart& m = Open(false);
    ChartXPoint = 10;
    TTelemetryData record{};
    record.Status1 = record.Status2 = 0x10;
    for (int i = 0; i < 150; ++i) {
        record.Temperature1 = 300.0f + float(i % 7);
        record.TecVoltage1 = 0.1f * float(i);
        m.FTelemetry = record;
        m.UpdateCharts();
    }
    ASSERT_EQ(Points(m, 0), 101);
    EXPECT_DOUBLE_EQ(m.Series(0)->data()->at(0)->key, 0);
    EXPECT_DOUBLE_EQ(m.Series(0)->data()->at(100)->key, 100);
    EXPECT_NEAR(Value(m, 1, 100), 14.9, 1e-4) << "the newest point is last";
    EXPECT_DOUBLE_EQ(m.Chart(0)->xAxis->range().lower, 90);
    EXPECT_DOUBLE_EQ(m.Chart(0)->xAxis->range().upper, 100.5);
    EXPECT_GE(m.Chart(1)->yAxis->range().upper, 1.1 * 14.9 - 1e-4) << "left axis widened to the values";

    m.BtnSetTabsClick();
    EXPECT_DOUBLE_EQ(m.Chart(0)->xAxis->range().lower, 0);
    EXPECT_DOUBLE_EQ(m.Chart(0)->xAxis->range().upper, 100);
    m.BtnLastRecord1Click();
    EXPECT_DOUBLE_EQ(m.Chart(0)->xAxis->range().lower, 90);
    EXPECT_DOUBLE_EQ(m.Chart(0)->yAxis->range().lower, m.FSavedLeftAxis[0][0]);

    struct Row {
        const char* typed;
        int chartXPoint;
        bool error;
    };
    const Row rows[] = {{"5000", 500, false}, {"0", 500, true},     {"-200", 500, true},
                        {"abc", 500, true},   {"100001", 500, true}, {"100", 10, false}};
    for (const Row& row : rows) {
        prompts.Forget();
        prompts.AnswerText(QString::fromLatin1(row.typed));
        m.RzToolButton1Click();
        EXPECT_EQ(ChartXPoint, row.chartXPoint) << row.typed;
        ASSERT_EQ(prompts.Count(), row.error ? 2 : 1) << row.typed;
        if (row.error)
            EXPECT_EQ(prompts.Questions()[1].caption, QStringLiteral("Input ERROR!"));
    }
}

TEST_F(Monitor, ThePointInformationBoxStaysInsideTheChart)
{
    TfrmChart& m = Open(false);
    m.show();
    ChartXPoint = 40;
    TTelemetryData record{};
    record.Status1 = record.Status2 = 0x10;
    for (int i = 0; i < 40; ++i) {
        record.Temperature1 = 300.0f + float(i);   // rises to the chart's top edge
        record.TecVoltage1 = 1.0f;
        m.FTelemetry = record;
        m.UpdateCharts();
    }
    QCoreApplication::processEvents();
    // Early points lie at the left edge, the last at the top right corner, one in the middle.
    for (int n : {1, 2, 20, 39}) {
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(testing::Message() << "point " << n << " chart " << k);
            m.ShowPointInfo(n, k);
            m.Chart(k)->replot();
            QCPItemText* info = m.PointAnnotation(k);
            ASSERT_TRUE(info->visible());
            const QRect area = m.Chart(k)->axisRect()->rect();
            const QPointF topLeft = info->topLeft->pixelPosition();
            const QPointF bottomRight = info->bottomRight->pixelPosition();
            EXPECT_GE(topLeft.x(), area.left());
            EXPECT_GE(topLeft.y(), area.top());
            EXPECT_LE(bottomRight.x(), area.right() + 1);
            EXPECT_LE(bottomRight.y(), area.bottom() + 1);
        }
    }
}

TEST_F(Monitor, SettingsOutOfRangeGiveDefaultsAndAPanelSavedHiddenStartsCollapsed)
{
    Connect(false);
    IniFile& ini = window->Settings();
    const QString params = QStringLiteral("ProgramParams");
    ini.WriteInteger(params, QStringLiteral("cbChartType1.ItemIndex"), 9);
    ini.WriteInteger(params, QStringLiteral("cbChartType2.ItemIndex"), 6);
    ini.WriteInteger(params, QStringLiteral("TelemetryTime.Value"), 0);
    ini.WriteBool(params, QStringLiteral("btShow1.Enabled"), true);
    ini.WriteBool(params, QStringLiteral("btHide1.Enabled"), false);
    ini.WriteBool(params, QStringLiteral("btShow2.Enabled"), true);   // an odd pair: shown
    ini.WriteBool(params, QStringLiteral("btHide2.Enabled"), true);
    Act("actMonitor")->trigger();
    auto& m = *qobject_cast<TfrmChart*>(window->Monitor());
    EXPECT_EQ(m.ChartTypeList(0)->currentIndex(), 3);
    EXPECT_EQ(m.ChartTypeList(1)->currentIndex(), 6);
    EXPECT_FALSE(m.PanelShown(0));
    EXPECT_TRUE(m.PanelShown(1));
    m.btShow1Click();
    EXPECT_TRUE(m.PanelShown(0));
    EXPECT_TRUE(m.Chart(0)->isVisible());
    m.btHide2Click();

    IniFile saved;
    m.SaveSettings(saved);
    EXPECT_EQ(saved.ReadInteger(params, QStringLiteral("cbChartType1.ItemIndex"), -1), 3);
    EXPECT_EQ(saved.ReadInteger(params, QStringLiteral("TelemetryTime.Value"), -1), 50);
    EXPECT_FALSE(saved.ReadBool(params, QStringLiteral("btShow1.Enabled"), true));
    EXPECT_TRUE(saved.ReadBool(params, QStringLiteral("btShow2.Enabled"), false));
    EXPECT_FALSE(saved.ReadBool(params, QStringLiteral("btHide2.Enabled"), true));
}

TEST_F(Monitor, ExportWritesTheChosenFormatAndOpensItOnlyAfterAGoodWrite)
{
    TfrmChart& m = Open(false);
    Start(m);
    m.TelemetryTimerTimer();
    m.TelemetryTimerTimer();
    struct Row {
        const char* answer;
        const char* written;   // "" = nothing written
    };
    const Row rows[] = {{"run.xlsx", "run.xlsx"}, {"run.csv", "run.csv"}, {"plain", "plain.xlsx"},
                        {"missing/run.xlsx", ""}};
    for (const Row& row : rows) {
        prompts.Forget();
        opener.opened.clear();
        const QString path = home.filePath(QString::fromLatin1(row.answer));
        prompts.AnswerText(path);
        m.BtnSaveClick();
        if (*row.written) {
            const QString file = home.filePath(QString::fromLatin1(row.written));
            EXPECT_EQ(opener.opened, QStringList{file});
            EXPECT_TRUE(QFileInfo::exists(file));
            EXPECT_EQ(prompts.Count(), 1);
        } else {
            EXPECT_TRUE(opener.opened.isEmpty());
            ASSERT_EQ(prompts.Count(), 2);
            EXPECT_TRUE(prompts.Questions()[1].text.startsWith(QStringLiteral("The points could not be saved")));
        }
    }
    QFile csv(home.filePath(QStringLiteral("run.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_TRUE(csv.readAll().startsWith("Index,Temperature TEC1 [°C]\r\n0,"));
    prompts.Forget();
    m.BtnSave1Click();   // cancelled: nothing
    EXPECT_EQ(prompts.Count(), 1);
}

namespace {
enum class Item { Stop, Program, TRegulation, Pid, Setpoint, ConstantVoltage, RegulationVoltage };
struct CommandRow {
    const char* name;
    Item item;
    std::vector<const char*> answers;   // input boxes; empty: cancelled
    bool celsius;
    uint16_t firmware;
    uint8_t command;                    // the frame expected, 0: none
    std::vector<uint8_t> head;          // its first bytes
    float value;                        // the float after them
    const char* message;                // the box expected instead ("" none)
};
} // namespace

TEST_F(Monitor, RegulationCommandsSendTheirFrameOrRefuseTheInput)
{
    TfrmChart& m = Open(false);
    const char* kProgram = "You entered an invalid value. Enter an integer value from 0 to 15.";
    const CommandRow rows[] = {
        {"stop", Item::Stop, {}, false, 340, 0x35, {0, 0}, 0.0f, ""},
        {"program 3", Item::Program, {"3"}, false, 340, 0x35, {0, 1}, 3.0f, ""},
        {"program 16", Item::Program, {"16"}, false, 340, 0, {}, 0, kProgram},
        {"program -1", Item::Program, {"-1"}, false, 340, 0, {}, 0, kProgram},
        {"program text", Item::Program, {"one"}, false, 340, 0, {}, 0, kProgram},
        {"program cancelled", Item::Program, {}, false, 340, 0, {}, 0, ""},
        {"T 25 C", Item::TRegulation, {"25"}, true, 340, 0x35, {0, 2}, 298.15f, ""},
        {"T 25,5 C", Item::TRegulation, {"25,5"}, true, 340, 0x35, {0, 2}, 298.65f, ""},
        {"T 200 C", Item::TRegulation, {"200"}, true, 340, 0, {}, 0,
         "You entered an invalid value. \nEnter value between -20[°C] and 80[°C].\nOr change the temperature limits "
         "on the corresponding tab."},
        {"T text", Item::TRegulation, {"warm"}, false, 340, 0, {}, 0,
         "You entered an invalid value. \nEnter value between 253.15[K] and 353.15[K].\nOr change the temperature "
         "limits on the corresponding tab."},
        {"PID 300 K", Item::Pid, {"300.0"}, false, 340, 0x35, {0, 3}, 300.0f, ""},
        {"setpoint 310 K", Item::Setpoint, {"310"}, false, 340, 0x34, {0}, 310.0f, ""},
        {"constant -2.5", Item::ConstantVoltage, {"-2.5"}, false, 340, 0x35, {0, 4}, -2.5f, ""},
        {"constant 7", Item::ConstantVoltage, {"7"}, false, 340, 0, {}, 0,
         "You entered an invalid value. \nEnter value between -6 [V] and 6 [V].\nOr change the voltage limits on the "
         "corresponding tab."},
        {"regulation voltage fw 333", Item::RegulationVoltage, {"-2.5"}, false, 333, 0x26, {0}, 2.5f, ""},
        {"regulation voltage fw 334", Item::RegulationVoltage, {"-2,5"}, false, 334, 0x26, {0}, -2.5f, ""},
    };
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        TemperatureOffset = row.celsius ? kCelsiusOffset : 0.0;
        window->Device()->FirmwareNumber = row.firmware;
        TRunCommands& run = m.RunCommands();
        run.FRunChannel = 0;
        prompts.Forget();
        for (const char* answer : row.answers)
            prompts.AnswerText(QString::fromUtf8(answer));
        sim.clearLog();
        switch (row.item) {
        case Item::Stop: m.miStopRegulationClick(); break;
        case Item::Program: m.miRunProgramClick(); break;
        case Item::TRegulation: m.StartTregulation1Click(); break;
        case Item::Pid: m.miStartPIDClick(); break;
        case Item::Setpoint: m.miChangeSetpointClick(); break;
        case Item::ConstantVoltage: m.miVoltageClick(); break;
        case Item::RegulationVoltage: m.Voltage1Click(); break;
        }
        for (uint8_t command : {0x35, 0x34, 0x26}) {
            std::vector<std::vector<uint8_t>> writes;
            for (const auto& p : Sent(command))
                if ((command == 0x35) || (command == 0x34 && p.size() >= 5) || (command == 0x26 && p.size() >= 5))
                    writes.push_back(p);
            if (command != row.command) {
                EXPECT_TRUE(writes.empty()) << "command " << int(command);
                continue;
            }
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_TRUE(std::equal(row.head.begin(), row.head.end(), writes[0].begin()));
            EXPECT_NEAR(FloatAt(writes[0], row.head.size()), row.value, 1e-3);
        }
        const auto& asked = prompts.Questions();
        const bool boxShown = !asked.empty() && asked.back().kind == ScriptedPrompter::Asked::Message;
        if (*row.message) {
            ASSERT_TRUE(boxShown);
            EXPECT_EQ(asked.back().caption, QStringLiteral("Input ERROR!"));
            EXPECT_EQ(asked.back().text, QString::fromUtf8(row.message));
        } else {
            EXPECT_FALSE(boxShown);
        }
    }
    // The prompts of the last input boxes: setpoint in the display unit, voltage within the limit.
    TemperatureOffset = kCelsiusOffset;
    prompts.Forget();
    m.StartTregulation1Click();
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Start T-regulation"));
    EXPECT_EQ(prompts.Questions()[0].text, QStringLiteral("Input setpoint [°C]"));
    prompts.Forget();
    m.miVoltageClick();
    EXPECT_EQ(prompts.Questions()[0].text, QStringLiteral("Input setpoint [V] between -6 and 6"));
}

TEST_F(Monitor, RunMenusFollowTheChannelAndFirmwareAndReportWhatFailed)
{
    TfrmChart& m = Open(false);
    commands->edit([](SimCommandState& s) { s.channel[1].regulationVoltage = 2.25f; });
    m.btRun2DropDown();
    EXPECT_EQ(m.RunCommands().FRunChannel, 1);
    EXPECT_EQ(m.findChild<QAction*>(QStringLiteral("Voltage1"))->text(), QStringLiteral("Voltage = 2.25 V"));
    for (const auto& [firmware, enabled] : {std::pair{332, false}, std::pair{333, true}}) {
        window->Device()->FirmwareNumber = uint16_t(firmware);
        // The button's drop-down: channel chosen, regulation voltage read, the shared menu shown.
        QMenu* menu = m.RunButton(0)->menu();
        emit menu->aboutToShow();
        EXPECT_EQ(m.RunCommands().FRunChannel, 0);
        EXPECT_EQ(menu->actions(), m.RunMenu()->actions());
        EXPECT_EQ(m.findChild<QAction*>(QStringLiteral("miChangeSetpoint"))->isEnabled(), enabled) << firmware;
    }
    m.btRun2DropDown();

    // A started mode shows in the status pane; a refused one is reported and changes nothing.
    TemperatureOffset = 0.0;
    prompts.AnswerText(QStringLiteral("300"));
    m.miStartPIDClick();
    EXPECT_TRUE(m.RunStatus()->text().endsWith(QStringLiteral("Start PID")));
    EXPECT_EQ(m.RunCommands().FRegulationRunning, 1);
    sim.setHandler(0x35, [](const SimRequest&) -> std::optional<std::vector<uint8_t>> {
        return SimWithStatus({}, kSimStatusBadParameters);
    });
    prompts.Forget();
    m.miStopRegulationClick();
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("Stop regulation (channel 2): the controller did not carry out")));
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("Last errror")));
    EXPECT_TRUE(m.RunStatus()->text().endsWith(QStringLiteral("Start PID")));
    EXPECT_EQ(m.RunCommands().FRegulationRunning, 1);

    // Limits that cannot be read, or make no sense, refuse the command with nothing sent.
    struct Row {
        const char* name;
        std::function<void()> breakIt;
        const char* starts;
    };
    const Row rows[] = {
        {"0x3D unknown",
         [&] { sim.setHandler(0x3D, [](const SimRequest&) -> std::optional<std::vector<uint8_t>> { return SimWithStatus({}, 2); }); },
         "Reading the temperature limits of channel 2: the controller did not carry out"},
        {"Tmin above Tmax",
         [&] { commands->install(); commands->edit([](SimCommandState& s) { s.channel[1].tmin = 400.0f; s.channel[1].tmax = 300.0f; }); },
         "The controller reports unusable temperature limits for channel 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.breakIt();
        sim.clearLog();
        prompts.Forget();
        prompts.AnswerText(QStringLiteral("300"));
        m.StartTregulation1Click();
        EXPECT_TRUE(Sent(0x35).empty());
        ASSERT_EQ(prompts.Count(), 2);
        EXPECT_TRUE(prompts.Questions()[1].text.startsWith(QString::fromLatin1(row.starts))) << prompts.Questions()[1].text;
    }
    sim.setHandler(0x24, [](const SimRequest&) -> std::optional<std::vector<uint8_t>> { return SimWithStatus({}, 2); });
    sim.clearLog();
    prompts.Forget();
    m.miVoltageClick();
    EXPECT_TRUE(Sent(0x35).empty());
    ASSERT_EQ(prompts.Count(), 1) << "no input box without the limit";
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("Reading the voltage limit of channel 2")));
}

TEST_F(Monitor, CloseWarnsWhileAChannelRegulatesAndStopsBothOnYes)
{
    struct Row {
        const char* name;
        bool statusFails;
        bool running;
        QMessageBox::StandardButton answer;
        const char* text;   // "" no box
        size_t stops;
    };
    const Row rows[] = {
        {"idle", false, false, QMessageBox::Yes, "", 0},
        {"PID with program, No", false, true, QMessageBox::No,
         "Device is running in regulation mode.\nChannel 2:  [PRG] PID, (setpoint 26.85 °C)\nTerminate regulation?", 0},
        {"PID with program, Yes", false, true, QMessageBox::Yes,
         "Device is running in regulation mode.\nChannel 2:  [PRG] PID, (setpoint 26.85 °C)\nTerminate regulation?", 2},
        {"status unknown, Yes", true, true, QMessageBox::Yes,
         "The state of the device is unknown: its status could not be read.\n", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        commands->install();
        commands->edit([&](SimCommandState& s) {
            s.channel[0].mode = 0;
            s.channel[1].mode = row.running ? 3 : 0;
            s.channel[1].programRunning = row.running;
            s.channel[1].setpoint = 300.0f;
        });
        TfrmChart& m = Open(false);
        if (row.statusFails)
            sim.setHandler(0x4A, [](const SimRequest&) -> std::optional<std::vector<uint8_t>> { return SimWithStatus({}, 2); });
        sim.clearLog();
        prompts.Forget();
        if (*row.text)
            prompts.AnswerButton(row.answer);
        CloseMonitor(m);
        EXPECT_EQ(window->Monitor(), nullptr);
        if (*row.text) {
            ASSERT_EQ(prompts.Count(), 1);
            EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Warning"));
            EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QString::fromUtf8(row.text))) << prompts.Questions()[0].text;
        } else {
            EXPECT_EQ(prompts.Count(), 0);
        }
        const auto stops = Sent(0x35);
        ASSERT_EQ(stops.size(), row.stops);
        for (size_t i = 0; i < stops.size(); ++i)
            EXPECT_EQ(stops[i], (std::vector<uint8_t>{uint8_t(i), 0, 0, 0, 0, 0}));
        window.reset();
    }
}

TEST_F(Monitor, APointCountOutOfRangeInTheSettingsGivesTheDefault)
{
    const QString path = ProgramData() + QStringLiteral("KR7700 Yelstro.ini");
    QDir().mkpath(ProgramData());
    for (const auto& [stored, used] : {std::pair{5, 200}, std::pair{0, 200}, std::pair{-40, 200}, std::pair{10, 10},
                                       std::pair{10000, 10000}, std::pair{10001, 200}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[ProgramParams]\r\nChart.x_point=" + QByteArray::number(stored) + "\r\n");
        file.close();
        TfrmMainYelstro w;
        EXPECT_EQ(ChartXPoint, used) << stored;
    }
}

TEST_F(Monitor, AHangUpWhilePollingStopsTheMonitorAndMarksItsValuesOld)
{
    TfrmChart& m = Open(false);
    HangUpWhilePlotting(m, false);
    ExpectLost(m);

    // A Start on the lost line sends nothing that can arrive, says why, and starts nothing.
    prompts.Forget();
    const int points = Points(m, 0);
    m.btStartClick();
    EXPECT_FALSE(m.TelemetryTimer()->isActive());
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("(command 0x40)")));
    EXPECT_TRUE(prompts.Questions()[0].text.endsWith(QStringLiteral("Cause: the port is gone."))) << prompts.Questions()[0].text;
    EXPECT_EQ(Points(m, 0), points) << "the last run stays on the screen, marked old";
    EXPECT_TRUE(IsStale(m.LedValue(0)));
    EXPECT_FALSE(m.RunButton(0)->isEnabled());
    // Closing asks nothing of a controller that cannot be reached.
    prompts.Forget();
    CloseMonitor(m);
    EXPECT_EQ(prompts.Count(), 0);
}

TEST_F(Monitor, AHangUpWhileStreamingStopsTheMonitorAndMarksItsValuesOld)
{
    TfrmChart& m = Open(true);
    HangUpWhilePlotting(m, true);
    ExpectLost(m);
}

// Start sends the telemetry set-up first; one the controller does not take is no start.
TEST_F(Monitor, AStartTheControllerDoesNotTakeSaysWhyAndPlotsNothing)
{
    struct Row {
        const char* name;
        std::optional<std::vector<uint8_t>> reply;
        const char* cause;
    };
    const Row rows[] = {
        {"silent", std::nullopt, "Cause: no reply."},
        {"unknown command", SimWithStatus({}, 0x0002), "Cause: controller status 0x0002 (Unknown command)."},
    };
    TfrmChart& m = Open(false);
    Start(m);
    m.TelemetryTimerTimer();
    ASSERT_EQ(Points(m, 0), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim.setHandler(0x40, [reply = row.reply](const SimRequest&) { return reply; });
        prompts.Forget();
        m.btStartClick();
        EXPECT_FALSE(m.TelemetryTimer()->isActive());
        ASSERT_EQ(prompts.Count(), 1);
        EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("The monitor did not start")));
        EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("Last errror")));
        EXPECT_TRUE(prompts.Questions()[0].text.endsWith(QString::fromUtf8(row.cause))) << prompts.Questions()[0].text;
        EXPECT_TRUE(m.StatusMessage()->text().startsWith(QStringLiteral("Not started"))) << m.StatusMessage()->text();
        EXPECT_EQ(Points(m, 0), 1) << "the last run stays";
        EXPECT_TRUE(IsStale(m.LedValue(0)));
        EXPECT_FALSE(m.LineLost()) << "a controller that answers is still there";
    }
    sim.removeHandler(0x40);
    commands->install();
    Start(m);
    m.TelemetryTimerTimer();
    EXPECT_EQ(Points(m, 0), 1) << "a good start clears the charts and plots afresh";
    EXPECT_FALSE(IsStale(m.LedValue(0))) << "a fresh value drops the mark";
    EXPECT_TRUE(m.StatusMessage()->text().isEmpty());
}

// The Run menu's read on opening it that fails is said on the window's status line, and the
// line clears once a read works again.
TEST_F(Monitor, AFailedRunMenuReadIsSaidOnTheStatusLine)
{
    TfrmChart& m = Open(false);
    const struct {
        const char* name;
        int button;
        std::optional<std::vector<uint8_t>> reply;   // to 0x26
        const char* said;
    } rows[] = {
        {"silent", 0, std::nullopt, "Run ChN 1: the regulation voltage (0x26) could not be read: no reply."},
        {"refused", 1, SimWithStatus({}, 0x0010),
         "Run ChN 2: the regulation voltage (0x26) could not be read: controller status 0x0010 (Error in parameters or command format)."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        commands->install();
        sim.setHandler(0x26, [reply = row.reply](const SimRequest&) { return reply; });
        emit m.RunButton(row.button)->menu()->aboutToShow();
        EXPECT_EQ(m.StatusMessage()->text(), QString::fromUtf8(row.said));
        commands->install();
        emit m.RunButton(row.button)->menu()->aboutToShow();
        EXPECT_EQ(m.StatusMessage()->text(), QString()) << "read again";
    }
}

// The values the Run commands read before asking: one not read is never proposed as if it
// had been, and an old one is marked old.
TEST_F(Monitor, ARunCommandNeverProposesAValueItCouldNotRead)
{
    TfrmChart& m = Open(false);
    TemperatureOffset = 0.0;
    auto* voltage = m.findChild<QAction*>(QStringLiteral("Voltage1"));
    commands->edit([](SimCommandState& s) { s.channel[0].regulationVoltage = 1.5f; });
    m.btRun1DropDown();
    ASSERT_EQ(voltage->text(), QStringLiteral("Voltage = 1.50 V"));

    struct Row {
        const char* name;
        uint8_t command;
        std::optional<std::vector<uint8_t>> reply;   // of the broken command
        const char* caption;                          // "Voltage = " item after the drop-down
        const char* proposed;                         // what the input box offers
        const char* promptEnds;
        bool asked;                                   // an input box came at all
    };
    const Row rows[] = {
        {"0x26 silent: the old voltage is marked old and not proposed", 0x26, std::nullopt,
         "Voltage = 1.50 V (old value: no reply)", "", "", true},
        {"0x26 refused", 0x26, SimWithStatus({}, 0x0010),
         "Voltage = 1.50 V (old value: controller status 0x0010 (Error in parameters or command format))", "", "", true},
        {"0x34 refused: the setpoint box starts empty and says why", 0x34, SimWithStatus({}, 0x0010), nullptr, "",
         "(the present setpoint was not read: controller status 0x0010 (Error in parameters or command format))", true},
        {"0x34 silent: nothing is asked, nothing more sent", 0x34, std::nullopt, nullptr, "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        commands->install();
        sim.setHandler(row.command, [reply = row.reply](const SimRequest&) { return reply; });
        sim.clearLog();
        prompts.Forget();
        if (row.command == 0x26) {
            m.btRun1DropDown();
            EXPECT_EQ(voltage->text(), QString::fromUtf8(row.caption));
            prompts.CancelText();
            m.Voltage1Click();
        } else {
            prompts.CancelText();
            m.StartTregulation1Click();
        }
        const auto& asked = prompts.Questions();
        const auto input = std::find_if(asked.begin(), asked.end(),
                                        [](const auto& q) { return q.kind == ScriptedPrompter::Asked::Input; });
        ASSERT_EQ(input != asked.end(), row.asked);
        if (row.asked) {
            EXPECT_EQ(input->proposed, QString::fromUtf8(row.proposed));
            EXPECT_TRUE(input->text.endsWith(QString::fromUtf8(row.promptEnds))) << input->text;
        } else {
            ASSERT_EQ(prompts.Count(), 1);
            EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("Reading the setpoint of channel 1")));
            EXPECT_TRUE(asked[0].text.endsWith(QStringLiteral("Cause: no reply."))) << asked[0].text;
            EXPECT_TRUE(Sent(0x3D).empty());
            EXPECT_TRUE(Sent(0x35).empty());
        }
        sim.removeHandler(row.command);
    }
    commands->install();
    m.btRun1DropDown();
    EXPECT_EQ(voltage->text(), QStringLiteral("Voltage = 1.50 V")) << "read again: fresh";
}

// A Stop the controller does not answer: one request, under the busy cursor; the window says
// that the controller may still be sending and does not pass for stopped (its values are marked
// old; streamed records are still taken and shown), and Stop once the controller answers again
// is a good stop that takes all of that back.
TEST_F(Monitor, AStopWithoutReplyIsSaidUnderTheBusyCursorAndCanBeTriedAgain)
{
    static std::atomic<int> cursorUps{0};
    static std::atomic<bool> cursorUp{false};
    TBusyNote::SetCursorWatch([](bool up) {
        cursorUp = up;
        cursorUps += up ? 1 : 0;
    });
    struct Restore {
        ~Restore() { TBusyNote::SetCursorWatch(nullptr); }
    } restore;
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "streaming" : "polling");
        TfrmChart& m = Open(stream);
        StartAndPlotOne(m, stream);
        ASSERT_FALSE(m.LedValue(0)->text().isEmpty());
        ASSERT_FALSE(IsStale(m.LedValue(0)));
        // The simulator may still call its handler after a failed assertion ended the case (the
        // close in the tear-down sends 0x40): the count it writes lives as long as the handler.
        const auto asked = std::make_shared<std::atomic<int>>(0);
        sim.setHandler(0x40, [asked](const SimRequest&) -> std::optional<std::vector<uint8_t>> {
            ++*asked;
            return std::nullopt;
        });
        auto* stop = m.findChild<QToolButton*>(QStringLiteral("btStop"));
        ASSERT_NE(stop, nullptr);
        m.TelemetryTimer()->start();   // running
        cursorUps = 0;
        stop->click();
        EXPECT_EQ(cursorUps.load(), 1) << "the wait for the reply is under the busy cursor";
        EXPECT_FALSE(cursorUp.load());
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked->load() == 1; }, 5000)) << asked->load();
        EXPECT_EQ(asked->load(), 1) << "one request: Stop can be pressed again";
        const QString said = m.StatusMessage()->text();
        EXPECT_TRUE(said.startsWith(QStringLiteral("Not stopped: the telemetry stop (0x40) failed: no reply."))) << said;
        EXPECT_TRUE(said.contains(QStringLiteral("may still be sending"))) << said;
        EXPECT_TRUE(stop->isEnabled());
        EXPECT_FALSE(m.LineLost()) << "a silent controller is no lost port";
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(IsStale(m.LedValue(k))) << "the displays do not show a good stop";
            EXPECT_EQ(m.LedValue(k)->toolTip(), StaleText(QStringLiteral("no reply")));
        }
        if (stream) {
            // The controller still sends: the monitor goes on showing it.
            EXPECT_TRUE(m.TelemetryTimer()->isActive());
            const int points = Points(m, 1);
            Stream(m, "2 0.700 300.00 10 10 300.00 300.00;\r\n");
            EXPECT_EQ(Points(m, 1), points + 1);
            EXPECT_EQ(m.LedValue(1)->text(), QStringLiteral("0.70 V "));
            EXPECT_FALSE(IsStale(m.LedValue(1))) << "a fresh value is no old one";
        } else {
            EXPECT_FALSE(m.TelemetryTimer()->isActive()) << "no polls of a controller that does not answer";
        }

        // It answers again: Stop is a good stop.
        sim.removeHandler(0x40);
        commands->install();
        sim.clearLog();
        stop->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(0x40).size() == size_t(1); }, 5000)) << Sent(0x40).size();
        EXPECT_EQ(Sent(0x40)[0], (std::vector<uint8_t>{10, 0, 0}));
        EXPECT_FALSE(m.TelemetryTimer()->isActive());
        EXPECT_TRUE(m.StatusMessage()->text().isEmpty()) << m.StatusMessage()->text();
        for (int k = 0; k < 2; ++k)
            EXPECT_FALSE(IsStale(m.LedValue(k)));
        CloseMonitor(m);
        window.reset();
    }
}

// While it lives: the note that raised the busy cursor, each time the cursor went up.
struct CursorNotes {
    static inline QStringList notes;
    CursorNotes()
    {
        notes.clear();
        TBusyNote::SetCursorWatch([](bool up) {
            if (up)
                notes << TBusyNote::Current();
        });
    }
    ~CursorNotes() { TBusyNote::SetCursorWatch(nullptr); }
};

// Closed on a controller that does not answer: the status read and the telemetry stop go out
// once each, under the busy cursor, and the main window's status line, still in view, says that
// the controller may still be sending.
TEST_F(Monitor, ACloseOnASilentLineStopsTheTelemetryOnceUnderTheBusyCursorAndSaysSo)
{
    CursorNotes watch;
    QStringList& notes = CursorNotes::notes;
    TfrmChart& m = Open(false);
    Start(m);
    m.TelemetryTimerTimer();
    ASSERT_FALSE(m.LedValue(0)->text().isEmpty());
    sim.setFaults(SimFaults{.silent = true});
    sim.clearLog();
    prompts.Forget();
    notes.clear();
    CloseMonitor(m);
    EXPECT_EQ(window->Monitor(), nullptr);
    // Each wait for a reply under the busy cursor: the status read behind the close question,
    // then the telemetry stop.
    EXPECT_EQ(notes, (QStringList{QStringLiteral("Reading the device status (0x4A)..."),
                                  QStringLiteral("Stopping the telemetry (0x40)...")}));
    // Said once the close is over (a zero timer): waited for.
    const QString said = QStringLiteral("Closing the monitor: the telemetry stop (0x40) failed: no reply.");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage().startsWith(said); }, 5000))
        << window->statusBar()->currentMessage();
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("may still be sending telemetry")))
        << window->statusBar()->currentMessage();

    // Once a later request got its reply, every frame sent before it is in the simulator's log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(0x40).empty(); }, 5000)) << "no telemetry stop went out";
    sim.clearFaults();
    ASSERT_TRUE(window->Device()->Ping());
    EXPECT_EQ(Sent(0x4A).size(), size_t(1)) << "one status request";
    const auto stops = Sent(0x40);
    ASSERT_EQ(stops.size(), size_t(1)) << "one request: the closing window waits one reply time-out";
    EXPECT_EQ(stops[0], (std::vector<uint8_t>{10, 0, 0}));
}

// The user asks to stop the regulation while the monitor closes on a silent line: the stop
// waits under the busy cursor, and the first unanswered channel ends it with one box.
TEST_F(Monitor, StoppingTheRegulationAtACloseOnASilentLineWaitsUnderTheBusyCursorOnce)
{
    CursorNotes watch;
    QStringList& notes = CursorNotes::notes;
    TfrmChart& m = Open(false);
    sim.setFaults(SimFaults{.silent = true});
    sim.clearLog();
    prompts.Forget();
    prompts.AnswerButton(QMessageBox::Yes);   // "Terminate regulation on both channels?"
    notes.clear();
    CloseMonitor(m);
    EXPECT_EQ(window->Monitor(), nullptr);
    EXPECT_EQ(notes, (QStringList{QStringLiteral("Reading the device status (0x4A)..."),
                                  QStringLiteral("Stopping the regulation of channel 1 (0x35)..."),
                                  QStringLiteral("Stopping the telemetry (0x40)...")}));
    QStringList errors;
    for (const auto& asked : prompts.Questions())
        if (asked.caption == QStringLiteral("Error"))
            errors << asked.text;
    ASSERT_EQ(errors.size(), 1) << errors.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Stopping the regulation of channel 1"))) << errors[0].toStdString();

    // Once a later request got its reply, every frame sent before it is in the simulator's log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sent(0x40).empty(); }, 5000)) << "no telemetry stop went out";
    sim.clearFaults();
    ASSERT_TRUE(window->Device()->Ping());
    EXPECT_EQ(Sent(0x35).size(), size_t(2)) << "channel 1 only, with its two tries";
}

// A silent controller is asked once per poll; the silent polls are counted, said, and the
// fifth stops the polling and says why.
TEST_F(Monitor, ASilentPollAsksOnceAndFiveInARowStopThePolling)
{
    ManualClockInstall clock;
    TfrmChart& m = Open(false);
    Start(m);
    m.TelemetryTimerTimer();
    ASSERT_FALSE(m.LedValue(0)->text().isEmpty());
    sim.setCommandFaults(0x46, SimFaults{.silent = true});
    sim.clearLog();
    prompts.Forget();
    m.TelemetryTimer()->start();   // running; the manual clock keeps it from polling by itself
    for (int poll = 1; poll <= 5; ++poll) {
        SCOPED_TRACE(poll);
        m.TelemetryTimerTimer();
        // Once a later request got its reply, every frame sent before it is in the simulator's log.
        ASSERT_TRUE(window->Device()->Ping());
        EXPECT_EQ(Sent(0x46).size(), size_t(poll)) << "one request per poll";
        if (poll < 5) {
            EXPECT_EQ(m.SilentPolls(), poll);
            EXPECT_EQ(m.StatusMessage()->text(), QStringLiteral("No reply"));
            EXPECT_TRUE(m.TelemetryTimer()->isActive());
            EXPECT_EQ(prompts.Count(), 0);
        }
        clock.clock.Advance(std::chrono::milliseconds(1000));
    }
    EXPECT_FALSE(m.TelemetryTimer()->isActive()) << "polling stopped";
    EXPECT_EQ(m.StatusMessage()->text(), QStringLiteral("No reply: polling stopped"));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("The controller did not answer 5 polls in a row")))
        << prompts.Questions()[0].text.toStdString();
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(IsStale(m.LedValue(k))) << "the last values are marked old";
}

namespace {
// Keeps the ticket of every close message of the monitor that passes the application.
class CloseMessages : public QObject {
public:
    std::vector<qintptr> tickets;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == AppMessageType(MSG_CLOSE_CHART))
            tickets.push_back(static_cast<TAppMessageEvent*>(event)->WParam);
        return false;
    }
};

// The monitor as the first show sets it up (without a stream port): both chart lists filled
// with their saved choices, the command interface, degrees Celsius and the temperature axis.
void ExpectSetUp(TfrmChart& m)
{
    EXPECT_TRUE(m.isVisible());
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(m.ChartTypeList(k)->count(), 7);
    EXPECT_EQ(m.ChartTypeList(0)->currentIndex(), 3);
    EXPECT_EQ(m.ChartTypeList(1)->currentIndex(), 1);
    EXPECT_EQ(m.FMask, 0x3322) << std::hex << m.FMask;
    EXPECT_EQ(m.UnitAnnotation(0)->text(), QStringLiteral("°C "));
    EXPECT_EQ(m.UnitAnnotation(1)->text(), QStringLiteral("V "));
    EXPECT_DOUBLE_EQ(m.Chart(0)->yAxis->range().lower, 200 + kCelsiusOffset);
}
} // namespace

// The close message of a monitor that is gone reaches the main window after another monitor
// was opened: the new one stays, set up.
TEST_F(Monitor, ALateCloseOfAnEarlierMonitorEndsNotTheCurrentOne)
{
    TfrmChart& first = Open(false);
    CloseMessages seen;
    QCoreApplication::instance()->installEventFilter(&seen);
    CloseMonitor(first);
    ASSERT_EQ(window->Monitor(), nullptr);
    // The last one is its own (one of an earlier case's window may come before it).
    ASSERT_FALSE(seen.tickets.empty());

    Act("actMonitor")->trigger();
    QPointer<TfrmChart> second = qobject_cast<TfrmChart*>(window->Monitor());
    ASSERT_FALSE(second.isNull());
    PostAppMessage(MSG_CLOSE_CHART, seen.tickets.back());   // the first one's, late
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(second.isNull()) << "the late close ended the new monitor";
    EXPECT_EQ(window->Monitor(), second.data());
    ExpectSetUp(*second);
    QCoreApplication::instance()->removeEventFilter(&seen);
}

// A close and a "Monitor" click that come together: the closing window is shown again before its
// close message is handled. It stays open, set up again, plots the controller's value in its
// unit, and a later close ends it.
TEST_F(Monitor, ACloseAndAReopenInOneGoLeaveOneMonitorSetUp)
{
    TfrmChart& m = Open(false);
    commands->edit([](SimCommandState& s) { s.channel[0].temperature = 295.15f; });
    m.close();
    Act("actMonitor")->trigger();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QPointer<TfrmChart> shown = qobject_cast<TfrmChart*>(window->Monitor());
    ASSERT_FALSE(shown.isNull()) << "no monitor left";
    ExpectSetUp(*shown);

    // The next click shows the same window, still set up.
    Act("actMonitor")->trigger();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(window->Monitor(), shown.data());
    ExpectSetUp(*shown);
    Start(*shown);
    shown->TelemetryTimerTimer();
    EXPECT_EQ(shown->LedValue(0)->text(), QStringLiteral("22.00 °C "));
    ASSERT_GE(Points(*shown, 0), 1);
    EXPECT_NEAR(Value(*shown, 0, Points(*shown, 0) - 1), 22.0, 0.01);

    sim.clearLog();
    CloseMonitor(*shown);
    EXPECT_TRUE(shown.isNull()) << "closed again, it is ended";
    EXPECT_EQ(window->Monitor(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sent(0x40).size() == size_t(1); }, 5000)) << Sent(0x40).size();
    EXPECT_EQ(Sent(0x40)[0], (std::vector<uint8_t>{10, 0, 0})) << "the telemetry is switched off on the second close too";
}

// The same close and reopen in one go after the monitor ran: the window comes back stopped with
// its charts cleared, so a display that still shows the last reading marks it old, and only a
// Start takes the mark back. An earlier Stop without reply is undone by the close's stop that the
// controller took, and not by a later good Stop once the close's stop got no reply either.
TEST_F(Monitor, AMonitorShownAgainInTheMiddleOfItsCloseMarksItsLastReadingsOld)
{
    enum class StopBefore { None, SilentThenAnswered, SilentAtTheCloseToo };
    const struct {
        const char* name;
        bool stream;
        StopBefore stop;
    } rows[] = {
        {"polling, a run", false, StopBefore::None},
        {"streaming, a Stop without reply, answered at the close", true, StopBefore::SilentThenAnswered},
        {"polling, a Stop without reply, silent at the close too", false, StopBefore::SilentAtTheCloseToo},
    };
    const QString closed = StaleText(QStringLiteral("read before the monitor was closed"));
    const auto silentStop = [](const SimRequest&) -> std::optional<std::vector<uint8_t>> { return std::nullopt; };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TfrmChart& m = Open(row.stream);
        StartAndPlotOne(m, row.stream);
        for (int k = 0; k < 2; ++k)
            ASSERT_FALSE(m.LedValue(k)->text().isEmpty()) << k;
        if (row.stop != StopBefore::None) {
            sim.setHandler(0x40, silentStop);
            m.btStopClick();
            ASSERT_TRUE(m.StatusMessage()->text().startsWith(QStringLiteral("Not stopped"))) << m.StatusMessage()->text();
            if (row.stop == StopBefore::SilentThenAnswered) {
                sim.removeHandler(0x40);
                commands->install();
            }
        }

        m.close();
        Act("actMonitor")->trigger();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(window->Monitor(), &m) << "the closing window is the one shown again";
        EXPECT_FALSE(m.TelemetryTimer()->isActive());
        EXPECT_EQ(Points(m, 0), 0);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_FALSE(m.LedValue(k)->text().isEmpty()) << "the last reading stays readable";
            EXPECT_TRUE(IsStale(m.LedValue(k))) << "and is not shown as live";
            EXPECT_EQ(m.LedValue(k)->toolTip(), closed);
        }
        const bool stillNotStopped = row.stop == StopBefore::SilentAtTheCloseToo;
        EXPECT_EQ(m.StatusMessage()->text().startsWith(QStringLiteral("Not stopped")), stillNotStopped)
            << m.StatusMessage()->text();

        if (stillNotStopped) {
            // The controller answers again: the Stop is good, but reads no value.
            sim.removeHandler(0x40);
            commands->install();
            m.btStopClick();
            EXPECT_TRUE(m.StatusMessage()->text().isEmpty()) << m.StatusMessage()->text();
            for (int k = 0; k < 2; ++k) {
                EXPECT_TRUE(IsStale(m.LedValue(k))) << k;
                EXPECT_EQ(m.LedValue(k)->toolTip(), closed) << k;
            }
        }

        StartAndPlotOne(m, row.stream);
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_FALSE(IsStale(m.LedValue(k))) << "a fresh reading";
            EXPECT_NE(m.LedValue(k)->toolTip(), closed);
        }
        CloseMonitor(m);
        window.reset();
    }
}
