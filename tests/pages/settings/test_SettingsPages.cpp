// The limits, boot mode, criterion and digital input-output pages in the real main window against
// the simulated controller: what each page shows in kelvin and in degrees Celsius, what its Apply
// sends, and what a page shows of a failed read or an earlier controller.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "tests/pages/PagesWindowFixture.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/WindowLinks.h"
#include "app/pages/settings/BootPage.h"
#include "app/pages/settings/CriterionPage.h"
#include "app/pages/settings/KR7707Page.h"
#include "app/pages/settings/OperationModesHelp.h"
#include "app/pages/settings/TemperatureLimitPage.h"
#include "app/pages/shared/ValueField.h"

namespace {
// The exact text the result label shows after an Apply that went through; compared whole, bold
// tags included, so any change in wording breaks every Apply check in this file.
const QString kSaved = QStringLiteral("The values have been <B>successfully </B>saved into controller");

// Adds nothing to PagesWindow; it only groups these tests under one name, and every test starts
// from the fixture's window and simulator.
class SettingsPages : public PagesWindow {};

TEST_F(SettingsPages, TemperatureLimitsShowInTheDisplayUnitAndTravelInKelvin)
{
    Connect();   // the simulated controller shows degrees Celsius
    // The display offset is a global. The readings below are in degrees Celsius only because the
    // simulated controller reports that unit at connect time.
    ASSERT_EQ(TemperatureOffset, kCelsiusOffset);
    auto* page = Page<TTemperatureLimitPage>("TabTemperatureLimit");
    Act("actTemperatureLimit")->trigger();
    EXPECT_EQ(Shown(), page);
    // The field shows the kelvin value minus the offset. Apply writes 253.15 and 353.15 K, and the
    // fields show 253.15 − 273.15 = −20.00 and 353.15 − 273.15 = 80.00.
    EXPECT_EQ(page->MinField(0)->text(), QStringLiteral("-20.00"));
    EXPECT_EQ(page->MaxField(1)->text(), QStringLiteral("80.00"));
    EXPECT_EQ(page->TimeField(0)->text(), QStringLiteral("30"));
    // The help text follows the unit: −50 °C here and 223 K after the switch below, consistent
    // with −50 + 273.15 = 223.15 K.
    EXPECT_TRUE(page->HelpPanel()->text().contains(QStringLiteral("below -50 \u00B0C")));

    page->TimeField(1)->setText(QStringLiteral("200"));
    // The log is cleared first, so PayloadsOf sees only the frames this Apply produced.
    sim.clearLog();
    QTest::mouseClick(page->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(page->ResultLabel()->text(), kSaved);
    // Apply writes both channels with command 0x3C, in channel order. The second payload carries
    // channel byte 0x01, the limits back in kelvin and the edited time 200.
    const auto written = PayloadsOf(sim, 0x3C);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], Bytes({0x01}, {253.15f, 353.15f}, {200}));

    // Back to kelvin while the page is shown: it is read again in the new unit.
    Kelvin();
    // The page shows the wire value itself once the offset is zero. The time reads back as 200
    // because Apply stored it in the controller.
    EXPECT_EQ(page->MinField(0)->text(), QStringLiteral("253.15"));
    EXPECT_EQ(page->TimeField(1)->text(), QStringLiteral("200"));
    EXPECT_TRUE(page->HelpPanel()->text().contains(QStringLiteral("below 223 K")));
}

TEST_F(SettingsPages, AFailedLimitReadLeavesThatChannelEmptyAndMarkedAndApplyRefusesIt)
{
    Connect();
    // Only channel 2's 0x3D limit read goes unanswered, as the checks below show; channel 1 still
    // reads normally.
    SilentFor(sim, 0x3D, 0, 1);
    auto* page = Page<TTemperatureLimitPage>("TabTemperatureLimit");
    Act("actTemperatureLimit")->trigger();
    EXPECT_EQ(page->MinField(0)->text(), QStringLiteral("-20.00"));
    // The failed channel's fields are left empty and flagged, so no stale or guessed value can be
    // mistaken for a reading.
    for (TValueField* f : {page->MinField(1), page->MaxField(1), page->TimeField(1)}) {
        EXPECT_TRUE(f->text().isEmpty());
        EXPECT_TRUE(f->Marked());
    }
    // The report names the channel counting from 1, what was being read and the cause.
    EXPECT_TRUE(page->ResultLabel()->text().contains(QStringLiteral("Channel 2: temperature limits")));
    EXPECT_TRUE(page->ResultLabel()->text().contains(QStringLiteral("no reply")));

    sim.clearLog();
    QTest::mouseClick(page->ApplyButton(), Qt::LeftButton);
    // An empty, marked field stops Apply before anything is sent; the user gets a single error
    // prompt instead.
    EXPECT_TRUE(FramesSoFar().empty());
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Input ERROR!"));
}

TEST_F(SettingsPages, BootPageShowsTheStartModesAndApplyKeepsTheKelvinSetpointsAcrossAUnitChange)
{
    // The simulator's per-channel state is set before Connect, so the page's first read already
    // sees these start modes.
    commands->edit([](SimCommandState& s) {
        s.channel[0].bootMode = 1, s.channel[0].bootValue = 7.0f, s.channel[0].startDelay = 20;
        s.channel[1].bootMode = 2, s.channel[1].bootValue = 300.0f, s.channel[1].startDelay = 5;
    });
    Connect();
    auto* page = Page<TBootPage>("TabBoot");
    Act("actBootMode")->trigger();
    // Start mode 1 is listed as "Run program". Only that mode's group of controls is enabled;
    // groups 2 to 4 stay disabled.
    EXPECT_EQ(page->ModeList(0)->currentText(), QStringLiteral("Run program"));
    EXPECT_TRUE(page->ModeGroup(0, 1)->isEnabled());
    for (int mode = 2; mode <= 4; ++mode)
        EXPECT_FALSE(page->ModeGroup(0, mode)->isEnabled()) << mode;
    // The program field shows the boot value as a whole number, and the delay field shows the
    // start delay as sent.
    EXPECT_EQ(page->ProgramField(0)->text(), QStringLiteral("7"));
    EXPECT_EQ(page->DelayField(0)->text(), QStringLiteral("20"));
    // Channel 2's setpoint of 300 K shows as 300 − 273.15 = 26.85 while the page is in degrees
    // Celsius.
    EXPECT_EQ(page->TRegulationField(1)->text(), QStringLiteral("26.85"));
    // Index 1 is the degrees Celsius entry; the test later picks index 0 to switch to kelvin.
    EXPECT_EQ(page->UnitsList()->currentIndex(), 1);
    EXPECT_TRUE(page->HelpPanel()->text().contains(QStringLiteral(">Operation modes:</FONT>")));
    // The help panel embeds the operation modes text, which begins with this header.
    EXPECT_TRUE(OperationModesMenu().startsWith(QStringLiteral("<b><FONT size=\"14\">Operation modes:")));

    // Kelvin chosen on the page: the same kelvin setpoint goes out, the whole window follows.
    page->UnitsList()->setCurrentIndex(0);
    sim.clearLog();
    QTest::mouseClick(page->ApplyButton(), Qt::LeftButton);
    // Each channel's start mode goes out as its own 0x3B write. The setpoint is still 300.0 K,
    // unchanged by the unit switch, because the page keeps setpoints in kelvin.
    const auto modes = PayloadsOf(sim, 0x3B);
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes[0], Bytes({0x00, 0x01}, {7.0f}, {0x00, 20}));
    EXPECT_EQ(modes[1], Bytes({0x01, 0x02}, {300.0f}, {0x00, 5}));
    // The unit change is sent as 0x54 with 0x00. The global offset and the window's unit label
    // then follow it.
    EXPECT_EQ(PayloadsOf(sim, 0x54)[0], (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(TemperatureOffset, 0.0);
    EXPECT_EQ(window->FieldKelvin()->text(), QStringLiteral("[K]"));
    // After the switch the page is read again, so the field shows the kelvin value.
    EXPECT_EQ(page->TRegulationField(1)->text(), QStringLiteral("300.00")) << "the page was read again in kelvin";
    EXPECT_EQ(page->PageOffset(), 0.0);
    EXPECT_EQ(page->ResultLabel()->text(), kSaved);
}

TEST_F(SettingsPages, AStartModeTheListDoesNotHoldIsShownMarkedAndApplyRefusesIt)
{
    // 7 is outside the start modes the list holds, so channel 2 has nothing it can select.
    commands->edit([](SimCommandState& s) { s.channel[1].bootMode = 7; });
    Connect();
    auto* page = Page<TBootPage>("TabBoot");
    Act("actBootMode")->trigger();
    // With no item selected (index −1), the list is marked, and its tool tip names the raw value
    // the controller answered.
    EXPECT_EQ(page->ModeList(1)->currentIndex(), -1);
    EXPECT_TRUE(page->ModeList(1)->property("Marked").toBool());
    EXPECT_EQ(page->ModeList(1)->toolTip(), QStringLiteral("the controller answered start mode 7"));
    sim.clearLog();
    QTest::mouseClick(page->ApplyButton(), Qt::LeftButton);
    // The unset start mode blocks the whole Apply: no frame goes out, and the single prompt names
    // channel 2.
    EXPECT_TRUE(FramesSoFar().empty());
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("Channel 2: no start mode chosen.")));
}

TEST_F(SettingsPages, CriterionPageShowsUnsignedPeriodsAndItsLinkOpensTheBoardPage)
{
    // 250 lies above the signed-byte range. The page must still show it as is and leave the field
    // unmarked.
    commands->edit([](SimCommandState& s) { s.channel[1].d2 = 250; });
    Connect();
    auto* page = Page<TCriterionPage>("TabSignal");
    Act("actCriterionOfSignal")->trigger();
    EXPECT_EQ(page->D2Field(1)->text(), QStringLiteral("250"));
    EXPECT_FALSE(page->D2Field(1)->Marked());
    // A comma decimal separator is accepted; the payload carries 0.75.
    page->DeviationField(0)->setText(QStringLiteral("0,75"));
    sim.clearLog();
    QTest::mouseClick(page->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(page->ResultLabel()->text(), kSaved);
    // The 0x49 payload for channel 1 carries channel byte 0x00, the unchanged periods 10 and 10,
    // and the deviation 0.75 as a float.
    EXPECT_EQ(PayloadsOf(sim, 0x49)[0], Bytes({0x00, 10, 10}, {0.75f}));

    // A link in the criterion help with the anchor "KR7707" switches the window to the board page.
    page->HTMLStaticText2AnchorClick(QStringLiteral("KR7707"));
    EXPECT_EQ(Shown(), window->Page(QStringLiteral("TabKR7707")));
}

TEST_F(SettingsPages, BoardPageUnknownSettingsStayUnwrittenAndShowProgOpensTheManager)
{
    // These two bytes seed the digital inputs' programs; the spins and checks below show how the
    // page reads them.
    commands->edit([](SimCommandState& s) { s.digitalInputPrograms = {0x53, 0x9A}; });
    Connect();
    // Command 0x4D gets no answer, so the page cannot know the output's setting.
    sim.setHandler(0x4D, [](const SimRequest&) { return std::nullopt; });   // the output never answers
    auto* page = Page<TKR7707Page>("TabKR7707");
    Act("actKR7707")->trigger();
    EXPECT_EQ(page->FallingSpin(0)->value(), 3);
    EXPECT_EQ(page->RisingSpin(1)->value(), 9);
    EXPECT_EQ(page->InputCheck(0)->checkState(), Qt::Unchecked) << "the erased memory byte 0xFF disables both";
    // An output that was never read is shown as partially checked rather than on or off.
    EXPECT_EQ(page->OutputCheck()->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(page->ResultLabel()->text().contains(QStringLiteral("Digital output not read: no reply")));

    sim.clearLog();
    QTest::mouseClick(page->ApplyButton(), Qt::LeftButton);
    // Apply writes only what was read: two 0x4E frames, then two 0x44 frames, in that order, and
    // nothing for the output.
    EXPECT_EQ(CommandsSeen(sim), (std::vector<uint8_t>{0x4E, 0x4E, 0x44, 0x44})) << "the unknown output is not written";

    // The button next to a spin passes that spin's value, 9, as the read-program action's Tag
    // before showing the program page.
    QTest::mouseClick(page->ShowProgramButton(page->RisingSpin(1)), Qt::LeftButton);
    EXPECT_EQ(Act("actReadProgram")->property("Tag").toInt(), 9);
    EXPECT_EQ(Shown(), window->Page(QStringLiteral("TabProgram")));
}

// Stands in for the voltage limit window. It counts how often it is shown and keeps the arguments
// of the last call.
struct FakeVoltageLimit : TVoltageLimitLink {
    int shown = 0;
    bool ok[2] = {};
    double volts[2] = {};
    void ShowVoltageLimits(bool ok1, double volts1, bool ok2, double volts2) override
    {
        ++shown;
        ok[0] = ok1, ok[1] = ok2, volts[0] = volts1, volts[1] = volts2;
    }
};

TEST_F(SettingsPages, VoltageLimitsGoToTheWindowWithAFailedChannelShownAsNotRead)
{
    commands->edit([](SimCommandState& s) { s.channel[0].voltageLimit = 7.5f; });
    Connect();
    FakeVoltageLimit limit;
    window->SetVoltageLimitWindow(&limit);
    // Only channel 2's 0x24 read goes unanswered.
    SilentFor(sim, 0x24, 0, 1);
    Act("actReadDACMaxValues")->trigger();
    // Both channels arrive in one call: channel 1 with its 7.5 V, channel 2 flagged as not read.
    EXPECT_EQ(limit.shown, 1);
    EXPECT_TRUE(limit.ok[0]);
    EXPECT_DOUBLE_EQ(limit.volts[0], 7.5);
    EXPECT_FALSE(limit.ok[1]);
    // Detached here, so the window keeps no pointer to the local fake after the test ends.
    window->SetVoltageLimitWindow(nullptr);
}

TEST_F(SettingsPages, ClosingThePortsLeavesNoValueOfThatControllerOnThePages)
{
    Connect();
    Act("actTemperatureLimit")->trigger();
    Act("actCriterionOfSignal")->trigger();
    auto* limits = Page<TTemperatureLimitPage>("TabTemperatureLimit");
    auto* criterion = Page<TCriterionPage>("TabSignal");
    ASSERT_FALSE(limits->MinField(0)->text().isEmpty());
    // Closing the ports clears every settings page. That includes the boot page, which this test
    // never opened; its list is left with no selection.
    QTest::mouseClick(window->PortPanel()->CloseButton(), Qt::LeftButton);
    EXPECT_TRUE(limits->MinField(0)->text().isEmpty());
    EXPECT_TRUE(criterion->D1Field(1)->text().isEmpty());
    EXPECT_EQ(Page<TBootPage>("TabBoot")->ModeList(0)->currentIndex(), -1);
}
} // namespace
