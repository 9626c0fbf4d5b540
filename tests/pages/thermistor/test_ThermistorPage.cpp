// The thermistor page in the real main window, offscreen, against the simulated controller:
// the type list and curve, refused input, the range table choice and the unit switch.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>
#include <qcustomplot.h>

#include "app/common/StaleMark.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/thermistor/ThermistorPage.h"
#include "app/pages/thermistor/ThermistorTableRead.h"
#include "app/uMainYelstro.h"
#include "device/sensor/SensorMath.h"
#include "device/serial/SerialPort.h"
#include "tests/app/AppFixture.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/common/PeerLimits.h"
#include "tests/sim/SimDeviceWiring.h"
#include "tests/sim/SimLineMarker.h"
#include "windows/thermistor/Thermistortable.h"

namespace {
class ThermistorPageTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ResetSensorTables();
        TemperatureOffset = 0;
        commands = InstallCommandSet(sim);
        ASSERT_TRUE(sim.start()) << sim.errorText();
        w = std::make_unique<TfrmMainYelstro>();
        prompts.Forget();
        page = qobject_cast<TThermistorPage*>(w->Page(QStringLiteral("TabThermistor")));
        ASSERT_NE(page, nullptr);
        HANDLE h = WireSimCommandPort(sim, *w->Device());
        ASSERT_NE(h, nullptr);
        commandPort = h;
        // A table that comes gets seconds for each character; one that never starts is waited
        // for briefly where a case expects that.
        w->Device()->ThermistorTableLimits.FirstChar = peer::kAnswers;
        w->Device()->ThermistorTableLimits.Gap = peer::kAnswers;
        TCurrentPort port;
        port.Name = QString::fromStdString(sim.commandPortName());
        port.Opened = true;
        port.CommandInterface = true;
        port.Handle = h;
        w->PortPanel()->SetCurrentPort(port);
    }
    void TearDown() override
    {
        w->Device()->CloseAllPorts();
        w.reset();
        sim.stop();
        TemperatureOffset = 0;
        AppFixture::TearDown();
    }
    void Type(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        emit edit->editingFinished();
    }
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> Requests() { return RequestsOf(sim.frames()); }
    // The same once the simulator has read everything written so far (the page idle on the line):
    // a count that must not grow later is taken from this.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> RequestsSoFar()
    {
        const SimLineSoFar line = SimReadSoFar(sim, commandPort);
        EXPECT_TRUE(line.marked) << "the simulator did not read the line in time";
        return RequestsOf(line.frames);
    }
    static std::vector<std::pair<uint8_t, std::vector<uint8_t>>> RequestsOf(const std::vector<SimFrameRecord>& frames)
    {
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
        for (const auto& f : frames)
            out.emplace_back(f.command, std::vector<uint8_t>(f.data.begin() + (f.address ? 2 : 0), f.data.end()));
        return out;
    }

    SimController sim;
    std::shared_ptr<SimCommandSet> commands;
    HANDLE commandPort = nullptr;
    std::unique_ptr<TfrmMainYelstro> w;
    TThermistorPage* page = nullptr;
};

TEST_F(ThermistorPageTest, TypeListCurveAndRefusedInput)
{
    QComboBox* types = page->TypeList();
    ASSERT_EQ(types->count(), 11);
    EXPECT_EQ(types->itemText(0), QStringLiteral("Pt 1000 (3.75E-03)"));
    EXPECT_EQ(types->itemText(4), QString::fromLatin1(ThermistorPresets[0].name));
    EXPECT_EQ(types->itemText(10), QStringLiteral("User defined"));

    types->setCurrentIndex(0);
    EXPECT_EQ(page->Series()->dataCount(), 754);
    EXPECT_TRUE(page->Header()->text().contains(QStringLiteral("<b>Channel #1. Thermistor Polynomial Coefficients</b>")));
    EXPECT_EQ(page->Model().ChosenRange.CMD1D, 12);

    types->setCurrentIndex(10);   // user defined, Steinhart and Hart
    ASSERT_TRUE(page->PointEdit(3)->isVisibleTo(page));
    const QString before = page->PointEdit(3)->text();
    Type(page->PointEdit(3), QStringLiteral("abc"));
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Input ERROR!"));
    EXPECT_EQ(page->PointEdit(3)->text(), before);
    Type(page->PointEdit(3), QStringLiteral("-5"));
    EXPECT_EQ(prompts.Count(), 2);
    Type(page->PointEdit(0), QStringLiteral("215,5"));   // a comma is a decimal separator too
    EXPECT_EQ(prompts.Count(), 2);
    EXPECT_FLOAT_EQ(ThermistorPresets[6].T[0], 215.5f);
    EXPECT_GT(page->Series()->dataCount(), 0);

    // The range edits: From must stay below To and inside 203.15..403.15 K.
    const double from = page->Model().Controls.From, to = page->Model().Controls.To;
    Type(page->ToEdit(), QStringLiteral("203.15"));
    EXPECT_EQ(prompts.Count(), 3);
    EXPECT_DOUBLE_EQ(page->Model().Controls.To, to);
    Type(page->FromEdit(), QStringLiteral("200"));
    EXPECT_EQ(prompts.Count(), 4);
    EXPECT_DOUBLE_EQ(page->Model().Controls.From, from);
    Type(page->FromEdit(), QStringLiteral("250"));
    EXPECT_EQ(prompts.Count(), 4);
    EXPECT_DOUBLE_EQ(page->Model().Controls.From, 250);

    // The check: a negative resistance is refused; R = 1000 on Pt 1000 gives 273.15 K.
    types->setCurrentIndex(0);
    page->CheckR()->setText(QStringLiteral("-1"));
    page->btCheckClick();
    EXPECT_EQ(prompts.Count(), 5);
    page->CheckR()->setText(QStringLiteral("1000"));
    page->btCheckClick();
    EXPECT_EQ(page->CheckResult()->text(), QStringLiteral("at a temperature of 273.15 degrees the resistance is 1000 ohms"));
    EXPECT_EQ(page->CheckR()->text(), QStringLiteral("0"));
}

TEST_F(ThermistorPageTest, RangeTableSendsTheChosenLineAndMarksItAtTheNextShowing)
{
    page->TypeList()->setCurrentIndex(0);   // Pt 1000: the curve's upper limit comes from the row
    int shownChosen = -1;
    page->ShowRangeTable = [&](TfrmThermistorTable& window) {
        window.show();
        shownChosen = window.RowsLogic().ChosenRow();
        window.btModifyClick();
        window.SelectRangeRow(14);   // line 0D: 929 ohm
        window.hide();
        return int(QDialog::Accepted);
    };
    sim.clearLog();
    page->btSelectThermistorLineClick();
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].first, 0x33);
    EXPECT_EQ(requests[1].first, 0x14);
    EXPECT_EQ(requests[2], (std::pair<uint8_t, std::vector<uint8_t>>{0x1D, {0, 0x0D}}));
    EXPECT_NEAR(w->FCurveRangeHigh, PolyValue(SensorCoefficients[0].k, 929.0f), 1e-3);
    EXPECT_NEAR(page->Model().View.Rhi, 929, 1);
    // The line set here is the page's range from now on: an automatic Calibrate sends 0D, not
    // the 0C the page would pick for this curve itself.
    EXPECT_EQ(page->Model().ChosenRange.CMD1D, 0x0D);
    w->Device()->SetThermistorTable(QByteArray::fromStdString(SimDefaultThermistorTable()));
    prompts.Forget();
    prompts.AnswerButton(QMessageBox::Ok);   // save
    prompts.AnswerButton(QMessageBox::Ok);   // "Automatic"
    sim.clearLog();
    page->RzBitBtn7Click();
    ASSERT_FALSE(Requests().empty());
    EXPECT_EQ(Requests().back(), (std::pair<uint8_t, std::vector<uint8_t>>{0x1D, {0, 0x0D}}));
    EXPECT_EQ(prompts.Questions().back().caption, QStringLiteral("SUCCESS"));

    // The controller now uses line 0D: the next showing marks it.
    page->ShowRangeTable = [&](TfrmThermistorTable& window) {
        window.show();
        shownChosen = window.RowsLogic().ChosenRow();
        EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Channel 1. Thermistor Table")));
        window.hide();
        return int(QDialog::Rejected);
    };
    sim.clearLog();
    page->btSelectThermistorLineClick();
    EXPECT_EQ(shownChosen, 14);
    EXPECT_EQ(RequestsSoFar().size(), 2u);   // Cancel sends nothing

    // A refused 0x1D is reported and leaves the curve range.
    const float high = w->FCurveRangeHigh;
    sim.setHandler(0x1D, [](const SimRequest&) { return SimWithStatus({}, kSimStatusBadParameters); });
    page->ShowRangeTable = [&](TfrmThermistorTable& window) {
        window.btModifyClick();
        window.SelectRangeRow(12);
        return int(QDialog::Accepted);
    };
    prompts.Forget();
    page->btSelectThermistorLineClick();
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Range line"));
    EXPECT_FLOAT_EQ(w->FCurveRangeHigh, high);
}

// A controller that does not answer, or refuses: the page keeps the sensor, curve and range it
// shows and says what failed and why; the range window says the current range is not known; a
// run of requests ends at the first without a reply.
TEST_F(ThermistorPageTest, FailedReadsKeepThePageAndSayWhatFailed)
{
    struct Case {
        const char* name;
        SimFaults faults;
        size_t readoutRequests;
        size_t rangeRequests;
        const char* cause;
    };
    const Case cases[] = {
        {"silent", {.silent = true}, 1, 1, "no reply"},
        {"refused", {.extraStatusBits = kSimStatusBadParameters}, 1, 2, "Error in parameters or command format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        page->TypeList()->setCurrentIndex(0);
        const int points = page->Series()->dataCount();
        const QString header = page->Header()->text();
        const int range = page->Model().ChosenRange.CMD1D;
        ASSERT_GT(points, 0);

        sim.setFaults(c.faults);
        sim.clearLog();
        page->btShowCurrentThermistorClick();
        EXPECT_EQ(RequestsSoFar().size(), c.readoutRequests);
        EXPECT_EQ(page->TypeList()->currentIndex(), 0);
        EXPECT_EQ(page->Series()->dataCount(), points);
        EXPECT_EQ(page->Header()->text(), header);
        EXPECT_EQ(page->Model().ChosenRange.CMD1D, range);
        EXPECT_FALSE(page->ReadoutNote()->isHidden());
        EXPECT_TRUE(page->ReadoutNote()->text().contains(QStringLiteral("could not be read")));
        EXPECT_TRUE(page->ReadoutNote()->text().contains(QString::fromLatin1(c.cause))) << page->ReadoutNote()->text().toStdString();
        EXPECT_TRUE(IsStale(page->TypeList()));

        QString problem;
        bool shown = false;
        page->ShowRangeTable = [&](TfrmThermistorTable& window) {
            window.show();
            problem = window.ProblemLabel()->text();
            shown = window.ProblemLabel()->isVisible();
            window.hide();
            return int(QDialog::Rejected);
        };
        sim.clearLog();
        page->btSelectThermistorLineClick();
        EXPECT_EQ(RequestsSoFar().size(), c.rangeRequests);
        EXPECT_TRUE(shown);
        EXPECT_TRUE(problem.startsWith(QStringLiteral("The current range could not be read: current source (command 33h): ")))
            << problem.toStdString();
        EXPECT_TRUE(problem.contains(QString::fromLatin1(c.cause))) << problem.toStdString();

        page->MeasurementR()->setText(QStringLiteral("1000.000000"));
        sim.clearLog();
        page->RzBitBtn5Click();
        for (QLineEdit* edit : {page->MeasurementR(), page->MeasurementHex(), page->MeasurementT()}) {
            EXPECT_EQ(edit->text(), QString());
            EXPECT_EQ(edit->placeholderText(), QStringLiteral("not read"));
            EXPECT_TRUE(edit->toolTip().contains(QString::fromLatin1(c.cause))) << edit->toolTip().toStdString();
        }
        EXPECT_TRUE(prompts.Questions().back().text.startsWith(QStringLiteral("The measurement (command 16h) failed: ")));
    }
    sim.clearFaults();
    page->btShowCurrentThermistorClick();
    EXPECT_TRUE(page->ReadoutNote()->isHidden());
    EXPECT_FALSE(IsStale(page->TypeList()));
}

// After a readout that failed, the controller's A, B and C and its curve read before stay on the
// page but grey and say why, until a readout works; the instructions shown before any readout are
// no value and stay as they are.
TEST_F(ThermistorPageTest, AFailedReadoutShowsTheCoefficientsAndCurveAsOld)
{
    const QString why = QStringLiteral("Old value: the controller's current settings could not be read");
    sim.setFaults({.silent = true});
    page->btShowCurrentThermistorClick();
    EXPECT_FALSE(IsStale(page->Header()));
    EXPECT_FALSE(IsStale(page->Chart()));

    struct Case {
        const char* name;
        SimFaults faults;
    };
    const Case cases[] = {
        {"silent", {.silent = true}},
        {"refused", {.extraStatusBits = kSimStatusBadParameters}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        page->btShowCurrentThermistorClick();   // the simulated controller's own Steinhart and Hart function
        ASSERT_EQ(page->TypeList()->currentIndex(), 10);
        const QString header = page->Header()->text();
        ASSERT_TRUE(header.contains(QStringLiteral("A = "))) << header.toStdString();
        const int points = page->Series()->dataCount();
        ASSERT_GT(points, 0);
        EXPECT_FALSE(IsStale(page->Header()));
        EXPECT_FALSE(IsStale(page->Chart()));
        const QColor curve = page->Series()->pen().color();
        EXPECT_NE(curve, StaleColour());

        sim.setFaults(c.faults);
        page->btShowCurrentThermistorClick();
        EXPECT_EQ(page->Header()->text(), header);
        EXPECT_EQ(page->Series()->dataCount(), points);
        for (QWidget* shown : {static_cast<QWidget*>(page->Header()), static_cast<QWidget*>(page->Chart())}) {
            EXPECT_TRUE(IsStale(shown)) << shown->objectName().toStdString();
            EXPECT_EQ(shown->toolTip(), why) << shown->objectName().toStdString();
        }
        EXPECT_EQ(page->Header()->palette().color(QPalette::Active, QPalette::WindowText), StaleColour());
        EXPECT_EQ(page->Series()->pen().color(), StaleColour());

        sim.clearFaults();
        page->btShowCurrentThermistorClick();
        EXPECT_FALSE(IsStale(page->Header()));
        EXPECT_FALSE(IsStale(page->Chart()));
        EXPECT_EQ(page->Series()->pen().color(), curve);
    }
}

TEST_F(ThermistorPageTest, ControllerButtonsFollowTheConnection)
{
    const QList<QPushButton*> buttons{page->MeasurementButton(), page->CalibrateButton(), page->ShowButton(),
                                      page->RangeTableButton()};
    for (bool connected : {true, false, true}) {
        w->EnableDeviceActions(connected);
        for (QPushButton* b : buttons)
            EXPECT_EQ(b->isEnabled(), connected) << b->text().toStdString();
    }
}

TEST_F(ThermistorPageTest, OpeningReadsTheTableOnceAConnectionOnAWorker)
{
    w->EnableDeviceActions(true);
    w->Action(QStringLiteral("actThermistor"))->trigger();
    ASSERT_NE(page->TableRead(), nullptr);
    QSignalSpy finished(page->TableRead(), &TThermistorTableRead::Finished);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), TKR7700Adv::kTableComplete);
    EXPECT_TRUE(w->Device()->ThermistorTableRead);
    EXPECT_EQ(prompts.Count(), 0);

    // Read: opening again reads no table; a new connection forgets it.
    sim.clearLog();
    w->Action(QStringLiteral("actThermistor"))->trigger();
    EXPECT_FALSE(page->TableRead()->Running());
    emit w->PortPanel()->PortsOpening();
    EXPECT_FALSE(w->Device()->ThermistorTableRead);

    // A silent controller: the user is told how much came.
    commands->edit([](SimCommandState& s) { s.thermistorTableFaults.silent = true; });
    w->Device()->ThermistorTableLimits.FirstChar = peer::kSilent;
    w->Action(QStringLiteral("actThermistor"))->trigger();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.at(1).at(0).toInt(), TKR7700Adv::kTableIncomplete);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].text, QStringLiteral("The thermistor table could not be read (0 of 512 characters)."));
    EXPECT_FALSE(w->Device()->ThermistorTableRead);
}

// What a line holds besides its "55" mark is the controller's own: a table whose lines carry
// names is read, and the range window marks its lines by their marks; a byte no text holds
// (0x00 to 0x1F, 0x7F and above) is a disturbed line, and the user is told which one.
TEST_F(ThermistorPageTest, TheTableIsTakenWithAnyPrintableCharacterInItsLines)
{
    std::string named = SimDefaultThermistorTable();
    for (int line : {1, 6, 12})
        named.replace(size_t(line) * 16, 14, "NTC-10k (ch.1)");
    named.replace(size_t(6) * 16 + 14, 2, "5x");   // line 6 is not marked: not valid
    struct Case {
        const char* name;
        std::optional<size_t> badAt;
        uint8_t badByte;
        int result;
        const char* told;
    };
    const Case cases[] = {
        {"names", {}, 0, TKR7700Adv::kTableComplete, ""},
        {"0x1F", 20, 0x1F, TKR7700Adv::kTableBadByte,
         "The thermistor table could not be read: it has a byte 0x1F at character 21 (line 2), not a printable character."},
        {"0x7F", 200, 0x7F, TKR7700Adv::kTableBadByte,
         "The thermistor table could not be read: it has a byte 0x7F at character 201 (line 13), not a printable character."},
    };
    w->EnableDeviceActions(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emit w->PortPanel()->PortsOpening();   // forgets the table: opening the page reads it again
        commands->edit([&](SimCommandState& s) {
            s.thermistorTable = named;
            s.thermistorTableFaults = {};
            s.thermistorTableFaults.badAt = c.badAt;
            s.thermistorTableFaults.badByte = c.badByte;
        });
        prompts.Forget();
        w->Action(QStringLiteral("actThermistor"))->trigger();
        ASSERT_NE(page->TableRead(), nullptr);
        QSignalSpy finished(page->TableRead(), &TThermistorTableRead::Finished);
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
        sim.rawTap().disarm();
        if (*c.told) {
            EXPECT_FALSE(w->Device()->ThermistorTableRead);
            ASSERT_EQ(prompts.Count(), 1);
            EXPECT_EQ(prompts.Questions()[0].text, QString::fromLatin1(c.told));
            continue;
        }
        EXPECT_EQ(prompts.Count(), 0);
        ASSERT_TRUE(w->Device()->ThermistorTableRead);
        EXPECT_EQ(w->Device()->ThermistorTable, QByteArray::fromStdString(named));
        std::vector<bool> valid;
        page->ShowRangeTable = [&](TfrmThermistorTable& window) {
            window.show();
            EXPECT_EQ(window.windowTitle(), QStringLiteral("Channel 1. Thermistor Table"));
            for (const auto& row : window.RowsLogic().Rows)
                valid.push_back(row.Valid);
            window.hide();
            return int(QDialog::Rejected);
        };
        page->btSelectThermistorLineClick();
        // Channel 1's lines 0..15 are rows 1..16; 0, 6 and 8 are not marked.
        ASSERT_EQ(valid.size(), 16u);
        for (size_t line = 0; line < 16; ++line)
            EXPECT_EQ(valid[line], line != 0 && line != 6 && line != 8) << "line " << line;
    }
}

// Opening the page on a controller that does not answer: the table read belongs to the same
// action, so it does not go out after the first request without a reply, and the page says why
// there is no table. The next opening on a line that answers reads it.
TEST_F(ThermistorPageTest, OpeningOnASilentControllerSendsNoTableRead)
{
    w->EnableDeviceActions(true);
    sim.setFaults({.silent = true});
    sim.clearLog();
    w->Action(QStringLiteral("actThermistor"))->trigger();
    EXPECT_TRUE(page->TableRead() == nullptr || !page->TableRead()->Running()) << "no table read started";
    const auto requests = RequestsSoFar();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, 0x1B);
    EXPECT_EQ(prompts.Count(), 0);
    EXPECT_FALSE(w->Device()->ThermistorTableRead);
    EXPECT_FALSE(page->ReadoutNote()->isHidden());
    EXPECT_TRUE(page->ReadoutNote()->text().contains(
        QStringLiteral("The thermistor table (command 1Eh) was not read: not sent: the request before it (0x1B) got no reply.")))
        << page->ReadoutNote()->text().toStdString();

    sim.clearFaults();
    w->Action(QStringLiteral("actThermistor"))->trigger();
    ASSERT_NE(page->TableRead(), nullptr);
    QSignalSpy finished(page->TableRead(), &TThermistorTableRead::Finished);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished.at(0).at(0).toInt(), TKR7700Adv::kTableComplete);
    EXPECT_TRUE(page->ReadoutNote()->isHidden());
}

TEST_F(ThermistorPageTest, OpeningReadsTheChannelAndTheUnitSwitchMovesTheCurve)
{
    w->EnableDeviceActions(true);
    w->Device()->ThermistorTableRead = true;   // no table read in this case
    sim.clearLog();
    w->Action(QStringLiteral("actThermistor"))->trigger();
    EXPECT_EQ(w->Pages()->currentWidget(), page);
    // The simulated controller holds a Steinhart and Hart function of no preset.
    EXPECT_EQ(page->TypeList()->currentIndex(), 10);
    EXPECT_EQ(page->Series()->dataCount() > 0, true);
    const auto first = Requests();
    ASSERT_GE(first.size(), 6u);
    EXPECT_EQ(first[0], (std::pair<uint8_t, std::vector<uint8_t>>{0x1B, {5, 0}}));

    sim.clearLog();
    page->Channel2()->click();
    ASSERT_GE(Requests().size(), 6u);
    EXPECT_EQ(Requests()[0], (std::pair<uint8_t, std::vector<uint8_t>>{0x1B, {6, 0}}));

    page->TypeList()->setCurrentIndex(0);
    const double kelvin = page->Series()->data()->at(0)->key;
    w->findChild<QAction*>(QStringLiteral("miCelsius"))->trigger();
    EXPECT_NEAR(page->Series()->data()->at(0)->key, kelvin - 273.15, 1e-6);
    EXPECT_EQ(page->Chart()->xAxis->label(), QStringLiteral("[°C]"));
    w->findChild<QAction*>(QStringLiteral("miKelvin"))->trigger();
    EXPECT_NEAR(page->Series()->data()->at(0)->key, kelvin, 1e-6);
}
} // namespace
