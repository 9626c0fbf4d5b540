/*
 * Builds the boot-mode page: two channel boxes, each with a start-mode list and four value groups
 * (program, T-regulation, PID, constant voltage), then the display options, Apply, a result label
 * and a scrolling help panel. Execute reads through TBootModeLogic and shows temperatures shifted
 * by the current TemperatureOffset, which it stores as FPageOffset. Apply subtracts that same
 * FPageOffset, so values go back in kelvin even if the global offset has changed since the read.
 * limitsK_ keeps each channel's kelvin limits from the last read; it feeds both the field ranges
 * and the input check. ModeChange enables only the group of the chosen mode.
 */
#include "app/pages/settings/BootPage.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "app/common/BusyNote.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/settings/BootModeLogic.h"
#include "app/pages/settings/OperationModesHelp.h"
#include "app/pages/shared/PageWidgets.h"
#include "app/pages/shared/ValueField.h"
#include "app/ports/DeviceInfo.h"

namespace {

// Picks the suffix from the global TemperatureOffset, not the page offset: zero means kelvin, any
// other value Celsius.
QString UnitText()
{
    return TemperatureOffset == 0.0 ? QStringLiteral("[K]") : QStringLiteral("[\u00B0C]");
}

// The line break comes from the "\n" inside the text; nothing else is added to the label.
QLabel* TwoLineLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    return label;
}
} // namespace

TBootPage::TBootPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabBoot"), QStringLiteral(""), 1026, QStringLiteral("6. Boot Mode"), parent)
{
    auto* group = new QGroupBox(QStringLiteral("Start of regulation after restarting"), this);
    group->setObjectName(QStringLiteral("GroupBoot"));
    auto* groupLayout = new QVBoxLayout(group);
    auto* channels = new QHBoxLayout;
    // Object names carry the channel index 0 or 1, while the titles show 1 or 2.
    for (int ch = 0; ch < 2; ++ch) {
        auto* box = new QGroupBox(QStringLiteral("Channel #%1").arg(ch + 1), group);
        box->setObjectName(QStringLiteral("GroupBootChannel%1").arg(ch));
        auto* boxLayout = new QVBoxLayout(box);
        // The order of these entries gives the indices 0..4 that ModeGroup, Execute and Apply use
        // as mode numbers; Idle is 0 and has no group of its own.
        cbStartMode[ch] = MakeChoiceList(box, QStringLiteral("cbStartMode%1").arg(ch),
                                         {QStringLiteral("Idle"), QStringLiteral("Run program"), QStringLiteral("T-Regulation"),
                                          QStringLiteral("PID"), QStringLiteral("Constant voltage")});
        auto* modeRow = new QFormLayout;
        modeRow->addRow(QStringLiteral("Mode:"), cbStartMode[ch]);
        boxLayout->addLayout(modeRow);

        grpProgram[ch] = new QGroupBox(QStringLiteral(" Programm "), box);
        grpProgram[ch]->setObjectName(QStringLiteral("GroupProgram%1").arg(ch));
        // Program numbers 0 to 15.
        spinProg[ch] = new TValueField(0, 15, 0, grpProgram[ch]);
        spinProg[ch]->setObjectName(QStringLiteral("spinProg%1").arg(ch));
        // Start delay of 0 to 255 seconds.
        spinDelay[ch] = new TValueField(0, 255, 0, grpProgram[ch]);
        spinDelay[ch]->setObjectName(QStringLiteral("spinDelay%1").arg(ch));
        QPushButton* show = new QPushButton(QStringLiteral("Show prog"), grpProgram[ch]);
        show->setObjectName(ch == 0 ? QStringLiteral("RzBitBtn2") : QStringLiteral("RzBitBtn3"));
        (ch == 0 ? RzBitBtn2 : RzBitBtn3) = show;
        auto* programForm = new QFormLayout(grpProgram[ch]);
        programForm->addRow(TwoLineLabel(QStringLiteral("Start with \nprogram #"), grpProgram[ch]), spinProg[ch]);
        programForm->addRow(TwoLineLabel(QStringLiteral("Delay before \n    start (sec):"), grpProgram[ch]), spinDelay[ch]);
        programForm->addRow(QString(), show);
        boxLayout->addWidget(grpProgram[ch]);

        grpTReg[ch] = new QGroupBox(QStringLiteral(" T-Regulation "), box);
        grpTReg[ch]->setObjectName(QStringLiteral("GroupTRegulation%1").arg(ch));
        // 203..403 is only the starting kelvin range; SetTemperatureRanges replaces it once limits
        // and the page offset are known.
        edTReg[ch] = new TValueField(203, 403, 2, grpTReg[ch]);
        edTReg[ch]->setObjectName(QStringLiteral("edTReg%1").arg(ch));
        // The "T[K]" text only lasts until UnitLabelsChanged rewrites it from TemperatureOffset.
        lbTReg[ch] = new QLabel(QStringLiteral("T[K]"), grpTReg[ch]);
        lbTReg[ch]->setObjectName(QStringLiteral("lbTReg%1").arg(ch));
        auto* tregForm = new QFormLayout(grpTReg[ch]);
        tregForm->addRow(lbTReg[ch], edTReg[ch]);
        boxLayout->addWidget(grpTReg[ch]);

        grpPID[ch] = new QGroupBox(QStringLiteral(" PID Regulation "), box);
        grpPID[ch]->setObjectName(QStringLiteral("GroupPID%1").arg(ch));
        edPID[ch] = new TValueField(203, 403, 2, grpPID[ch]);
        edPID[ch]->setObjectName(QStringLiteral("edPID%1").arg(ch));
        lbPID[ch] = new QLabel(QStringLiteral("T[K]"), grpPID[ch]);
        lbPID[ch]->setObjectName(QStringLiteral("lbPID%1").arg(ch));
        auto* pidForm = new QFormLayout(grpPID[ch]);
        pidForm->addRow(lbPID[ch], edPID[ch]);
        boxLayout->addWidget(grpPID[ch]);

        grpVoltage[ch] = new QGroupBox(QStringLiteral("Constant Voltage"), box);
        grpVoltage[ch]->setObjectName(QStringLiteral("GroupVoltage%1").arg(ch));
        // The voltage range is symmetric around zero, and no temperature offset ever applies to
        // it.
        edVoltage[ch] = new TValueField(-TBootModeLogic::kVoltageLimit, TBootModeLogic::kVoltageLimit, 2, grpVoltage[ch]);
        edVoltage[ch]->setObjectName(QStringLiteral("edVoltage%1").arg(ch));
        auto* voltageForm = new QFormLayout(grpVoltage[ch]);
        voltageForm->addRow(QStringLiteral("U [V]:"), edVoltage[ch]);
        boxLayout->addWidget(grpVoltage[ch]);
        boxLayout->addStretch(1);
        channels->addWidget(box);
    }
    groupLayout->addLayout(channels);

    auto* general = new QGroupBox(QStringLiteral("General options"), group);
    general->setObjectName(QStringLiteral("GroupGeneralOptions"));
    cbStartScreen = MakeChoiceList(general, QStringLiteral("cbStartScreen"),
                                   {QStringLiteral("Channel 1 & 2"), QStringLiteral("Channel 1"), QStringLiteral("Channel 2"),
                                    QStringLiteral("Device Info")});
    cbTemperatureUnits = MakeChoiceList(general, QStringLiteral("cbTemperatureUnits"),
                                        {QStringLiteral("Kelvin [K]"), QStringLiteral("Celsius [C\u00B0]")});
    auto* generalForm = new QFormLayout(general);
    generalForm->addRow(QStringLiteral("Boot up LCD screen:"), cbStartScreen);
    generalForm->addRow(QStringLiteral("Temperature units:"), cbTemperatureUnits);
    groupLayout->addWidget(general);

    btAutoStartApply = new QPushButton(QStringLiteral("Apply"), group);
    btAutoStartApply->setObjectName(QStringLiteral("btAutoStartApply"));
    btAutoStartApply->setToolTip(QStringLiteral("Apply changes"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btAutoStartApply);
    groupLayout->addLayout(buttons);
    lbBootResult = MakeResultLabel(group, QStringLiteral("lbBootResult"));
    groupLayout->addWidget(lbBootResult);

    HTMLStaticText4 = new QLabel(this);
    HTMLStaticText4->setObjectName(QStringLiteral("HTMLStaticText4"));
    PrepareOperationModesPanel(HTMLStaticText4);
    HTMLStaticText4->setMargin(8);
    auto* helpScroll = new QScrollArea(this);
    helpScroll->setWidget(HTMLStaticText4);
    // Sizes the picture to the viewport of the scroll area that holds the help text.
    FitOperationModesPicture(HTMLStaticText4, helpScroll->viewport());
    helpScroll->setWidgetResizable(true);
    helpScroll->setFrameShape(QFrame::StyledPanel);

    // The settings scroll rather than make the whole main window taller than small screens.
    auto* groupScroll = new QScrollArea(this);
    groupScroll->setObjectName(QStringLiteral("BootScroll"));
    groupScroll->setWidget(group);
    groupScroll->setWidgetResizable(true);
    groupScroll->setFrameShape(QFrame::NoFrame);
    groupScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The minimum width is the group's preferred width plus the width of a vertical scroll bar, so
    // the bar never covers the fields; horizontal scrolling is switched off.
    groupScroll->setMinimumWidth(group->sizeHint().width() + groupScroll->verticalScrollBar()->sizeHint().width());
    auto* row = new QHBoxLayout;
    row->addWidget(groupScroll, 0);
    row->addWidget(helpScroll, 1);
    // The row goes in at index 1 of the page layout with stretch 1.
    PageLayout()->insertLayout(1, row, 1);
    PageLayout()->setStretch(2, 0);   // the help text takes the whole height

    connect(cbStartMode[0], &QComboBox::currentIndexChanged, this, &TBootPage::cbStartMode0Change);
    connect(cbStartMode[1], &QComboBox::currentIndexChanged, this, &TBootPage::cbStartMode1Change);
    connect(btAutoStartApply, &QPushButton::clicked, this, &TBootPage::btAutoStartApplyClick);
    connect(RzBitBtn2, &QPushButton::clicked, this, &TBootPage::RzBitBtn2Click);
    connect(RzBitBtn3, &QPushButton::clicked, this, &TBootPage::RzBitBtn3Click);
    // Sets the enabled groups from the initial list indices before anything has been read.
    ModeChange(0);
    ModeChange(1);
}

// Maps modes 1..4 to their groups. Mode 0 (Idle) or any other value gives nullptr, and the channel
// index is not checked.
QGroupBox* TBootPage::ModeGroup(int channel, int mode) const
{
    switch (mode) {
    case 1: return grpProgram[channel];
    case 2: return grpTReg[channel];
    case 3: return grpPID[channel];
    case 4: return grpVoltage[channel];
    default: return nullptr;
    }
}

// At most one group stays enabled. Mode 2 enables only grpTReg; Idle, or an index of -1, disables
// all four. The loop only asks for modes 1..4, so ModeGroup never returns nullptr here.
void TBootPage::ModeChange(int ch)
{
    const int mode = cbStartMode[ch]->currentIndex();
    for (int m = 1; m <= 4; ++m)
        ModeGroup(ch, m)->setEnabled(m == mode);
}

void TBootPage::cbStartMode0Change()
{
    ModeChange(0);
}

void TBootPage::cbStartMode1Change()
{
    ModeChange(1);
}

void TBootPage::SetTemperatureRanges(int ch)
{
    // Limits are kept in kelvin and shifted into display units; an offset of -273.15 turns
    // 203..403 into -70.15..129.85.
    const auto [lo, hi] = limitsK_[ch];
    edTReg[ch]->SetRange(lo + FPageOffset, hi + FPageOffset);
    edPID[ch]->SetRange(lo + FPageOffset, hi + FPageOffset);
}

void TBootPage::UnitLabelsChanged()
{
    // Both labels follow the global offset, so they can show a new unit before the fields are read
    // again with it.
    for (int ch = 0; ch < 2; ++ch) {
        lbTReg[ch]->setText(QStringLiteral("T") + UnitText());
        lbPID[ch]->setText(QStringLiteral("T") + UnitText());
    }
}

void TBootPage::Execute()
{
    // Runs with an empty anchor before the device check, so it happens even when nothing is read.
    HTMLStaticText4AnchorClick(HTMLStaticText4, QString());
    TKR7700Adv* device = Context().Device();
    // With no device or no open command interface, the widgets keep whatever they showed before.
    if (!device || !Context().CurrentPort().IsOpenedCommandInterface())
        return;
    lbBootResult->clear();
    TBootModeRead read;
    {
        TBusyNote wait(this, QStringLiteral("Reading the boot mode and the display settings..."));
        read = TBootModeLogic(*device).Read();
    }
    const QString notRead = QStringLiteral("not read");

    if (read.Display) {
        // The display byte holds the screen index in its low nibble and the units index in its
        // high nibble: 0x12 gives screen 2 ("Channel 2") and units 1 (Celsius).
        ShowChoice(cbStartScreen, *read.Display & 0x0F, QStringLiteral("the controller answered screen %1").arg(*read.Display & 0x0F));
        ShowChoice(cbTemperatureUnits, *read.Display >> 4, QStringLiteral("the controller answered units %1").arg(*read.Display >> 4));
    } else {
        MarkUnknown(cbStartScreen, notRead);
        MarkUnknown(cbTemperatureUnits, notRead);
    }
    UnitLabelsChanged();

    // The temperatures below are shown with the offset in force now: it becomes the page offset.
    FPageOffset = TemperatureOffset;
    const double offset = FPageOffset;
    for (int ch = 0; ch < 2; ++ch) {
        const TBootChannelRead& c = read.Channel[ch];
        // If the limits were not read, limitsK_ keeps the last known values or the 203..403
        // default.
        if (c.Limits)
            limitsK_[ch] = {double(c.Limits->Tmin), double(c.Limits->Tmax)};
        SetTemperatureRanges(ch);
        // The setpoint fills both temperature fields; below, the start value overwrites the field
        // of the active mode.
        if (c.Setpoint) {
            edTReg[ch]->ShowValue(double(*c.Setpoint) + offset);
            edPID[ch]->ShowValue(double(*c.Setpoint) + offset);
        } else {
            edTReg[ch]->ShowUnknown(notRead);
            edPID[ch]->ShowUnknown(notRead);
        }
        // Without a start mode, the temperature fields keep the setpoint while everything tied to
        // the mode is marked unknown, and the mode switch is skipped.
        if (!c.Start) {
            MarkUnknown(cbStartMode[ch], notRead);
            spinProg[ch]->ShowUnknown(notRead);
            spinDelay[ch]->ShowUnknown(notRead);
            edVoltage[ch]->ShowUnknown(notRead);
            continue;
        }
        const TStartMode& s = *c.Start;
        ShowChoice(cbStartMode[ch], s.Mode, QStringLiteral("the controller answered start mode %1").arg(s.Mode));
        // The delay belongs to the channel, whatever its mode; Apply sends it back.
        spinDelay[ch]->ShowValue(s.Delay);
        // Clears the program and voltage fields so a value from an earlier read cannot remain for
        // an inactive mode. In mode 2 with value 300 and offset 0, edTReg shows 300 and edPID
        // keeps the setpoint.
        spinProg[ch]->Forget();
        edVoltage[ch]->Forget();
        switch (s.Mode) {
        case 1: spinProg[ch]->ShowValue(double(s.Value)); break;
        case 2: edTReg[ch]->ShowValue(double(s.Value) + offset); break;
        case 3: edPID[ch]->ShowValue(double(s.Value) + offset); break;
        case 4: edVoltage[ch]->ShowValue(double(s.Value)); break;
        default: break;
        }
    }
    // Brings the enabled groups in line with the answered modes.
    ModeChange(0);
    ModeChange(1);
    ShowOutcome(lbBootResult, QString(), read.Problems, read.Stopped);
}

void TBootPage::btAutoStartApplyClick()
{
    TKR7700Adv* device = Context().Device();
    if (!device || !Context().CurrentPort().IsOpenedCommandInterface())
        return;
    lbBootResult->clear();
    QStringList refused;
    TBootModeInput input;
    input.Screen = cbStartScreen->currentIndex();
    input.Units = cbTemperatureUnits->currentIndex();
    // The limits from the last read go along so Check can test the temperatures against them.
    input.LimitsK = limitsK_;
    // A valid value minus the offset goes into the input, so 26.85 with an offset of -273.15
    // becomes 300 K. An invalid field adds a refusal naming the channel and leaves the input as it
    // is.
    auto take = [&](int ch, TValueField* field, double& into, double offset) {
        if (const auto v = field->Valid())
            into = *v - offset;
        else
            refused << ChannelName(ch) + QStringLiteral(": ") + field->Refusal();
    };
    for (int ch = 0; ch < 2; ++ch) {
        auto& c = input.Channels[ch];
        c.Mode = cbStartMode[ch]->currentIndex();
        // Only the field of the chosen mode is read; the fields of other modes are ignored even if
        // they are invalid.
        switch (c.Mode) {
        case 1: take(ch, spinProg[ch], c.Program, 0.0); break;
        case 2: take(ch, edTReg[ch], c.TRegulationK, FPageOffset); break;
        case 3: take(ch, edPID[ch], c.PidK, FPageOffset); break;
        case 4: take(ch, edVoltage[ch], c.Volts, 0.0); break;
        default: break;
        }
        // The delay is sent with every mode except Idle (and index -1).
        if (c.Mode >= 1)
            take(ch, spinDelay[ch], c.Delay, 0.0);
    }
    // Check runs only when every field parsed, so the refusals come either from parsing or from
    // Check, never both.
    if (refused.isEmpty())
        refused = TBootModeLogic::Check(input);
    // Nothing is sent to the controller while any refusal remains.
    if (!refused.isEmpty()) {
        ShowOutcome(lbBootResult, QString(), refused);
        RefuseInput(this, refused);
        return;
    }
    const TBootModeApply result = TBootModeLogic(*device).Apply(input);
    if (result.DisplayBack) {
        // The read-back display byte's high nibble is the units index, which is turned into an
        // offset.
        const double offset = OffsetForUnits(static_cast<uint8_t>(*result.DisplayBack >> 4));
        // UnitsApplied is emitted only when the unit really changed.
        if (offset != TemperatureOffset) {
            TemperatureOffset = offset;
            // Re-reads this page in the new unit when it is shown; the outcome of Apply comes after.
            emit UnitsApplied();
        }
    }
    ShowOutcome(lbBootResult, result.Saved ? SavedIntoControllerText() : QString(), result.Problems, result.Stopped);
}

// Validates the program number first, then asks the actReadProgram action to show it.
void TBootPage::ShowProgram(int ch)
{
    const auto program = spinProg[ch]->Valid();
    if (!program) {
        RefuseInput(this, {ChannelName(ch) + QStringLiteral(": ") + spinProg[ch]->Refusal()});
        return;
    }
    QAction* action = Context().Action(QStringLiteral("actReadProgram"));
    // A missing or disabled action makes the button do nothing, without any message.
    if (!action || !action->isEnabled())
        return;
    // The action receives the program number through its "Tag" property.
    action->setProperty("Tag", static_cast<int>(*program));
    action->trigger();
}

void TBootPage::RzBitBtn2Click()
{
    ShowProgram(0);
}

void TBootPage::RzBitBtn3Click()
{
    ShowProgram(1);
}

// Clears every field and list and returns the limits to the 203..403 kelvin default, with ranges
// rebuilt using the current FPageOffset; FPageOffset itself is left unchanged.
void TBootPage::ForgetDevice()
{
    for (int ch = 0; ch < 2; ++ch) {
        for (TValueField* f : {spinProg[ch], spinDelay[ch], edTReg[ch], edPID[ch], edVoltage[ch]})
            f->Forget();
        MarkUnknown(cbStartMode[ch], QStringLiteral("not read from this controller"));
        limitsK_[ch] = {203.0, 403.0};
        SetTemperatureRanges(ch);
    }
    MarkUnknown(cbStartScreen, QStringLiteral("not read from this controller"));
    MarkUnknown(cbTemperatureUnits, QStringLiteral("not read from this controller"));
    lbBootResult->clear();
}
