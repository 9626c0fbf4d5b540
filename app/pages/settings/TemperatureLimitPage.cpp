/*
 * Builds the Temperature Limit page: two channel boxes of min, max and time fields beside a
 * rich-text help panel, with an Apply button and a result label under them. Execute rewrites the
 * help for the current unit and, only with an open command interface, reads both channels through
 * TTemperatureLimitLogic. The Apply click turns the shown values back into kelvin, refuses the
 * whole write if any field or Check objects, and otherwise passes both channels to Apply. The
 * fields show kelvin plus TemperatureOffset, while the logic only sees kelvin.
 */
#include "app/pages/settings/TemperatureLimitPage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/BusyNote.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/shared/HtmlText.h"
#include "app/pages/shared/PageWidgets.h"
#include "app/pages/shared/ValueField.h"

namespace {
// Display range of the limit fields, kelvin; the controller itself decides what it accepts.
constexpr double kLowestK = 0.0;
// ShowChannel shifts this range by TemperatureOffset, so with an offset of -273.15 the fields
// accept -273.15 to 726.85.
constexpr double kHighestK = 1000.0;
} // namespace

TTemperatureLimitPage::TTemperatureLimitPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabTemperatureLimit"), QStringLiteral(""), 1016,
                   QStringLiteral("3.2. Temperature Limit"), parent)
{
    auto* group = new QGroupBox(QStringLiteral("Writing Limiting Temperatures"), this);
    group->setObjectName(QStringLiteral("GroupTemperatureLimit"));
    auto* groupLayout = new QVBoxLayout(group);
    auto* channels = new QHBoxLayout;
    // Object names count channels from 0 and titles from 1, so edTempMin0 sits in "Channel #1".
    for (int ch = 0; ch < 2; ++ch) {
        auto* box = new QGroupBox(QStringLiteral("Channel #%1").arg(ch + 1), group);
        box->setObjectName(QStringLiteral("GroupLimitChannel%1").arg(ch));
        edMin[ch] = new TValueField(kLowestK, kHighestK, 2, box);
        edMin[ch]->setObjectName(QStringLiteral("edTempMin%1").arg(ch));
        edMax[ch] = new TValueField(kLowestK, kHighestK, 2, box);
        edMax[ch]->setObjectName(QStringLiteral("edTempMax%1").arg(ch));
        edTime[ch] = new TValueField(1, 255, 0, box);
        edTime[ch]->setObjectName(QStringLiteral("edTimeLimit%1").arg(ch));
        auto* form = new QFormLayout(box);
        form->addRow(QStringLiteral("Min T (fl1):"), edMin[ch]);
        form->addRow(QStringLiteral("Max T (fl2):"), edMax[ch]);
        form->addRow(QStringLiteral("Time limit (d):"), edTime[ch]);
        channels->addWidget(box);
    }
    groupLayout->addLayout(channels);
    btTemperatureApply = new QPushButton(QStringLiteral("Apply"), group);
    btTemperatureApply->setObjectName(QStringLiteral("btTemperatureApply"));
    btTemperatureApply->setToolTip(QStringLiteral("Apply changes"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btTemperatureApply);
    groupLayout->addLayout(buttons);
    lbTemperatureResult = MakeResultLabel(group, QStringLiteral("lbTemperatureResult"));
    groupLayout->addWidget(lbTemperatureResult);

    HTMLStaticText3 = new QLabel(this);
    HTMLStaticText3->setObjectName(QStringLiteral("HTMLStaticText3"));
    HTMLStaticText3->setTextFormat(Qt::RichText);
    HTMLStaticText3->setWordWrap(true);
    HTMLStaticText3->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    HTMLStaticText3->setFrameShape(QFrame::StyledPanel);
    HTMLStaticText3->setMargin(8);

    auto* row = new QHBoxLayout;
    row->addWidget(group, 0, Qt::AlignTop);
    row->addWidget(HTMLStaticText3, 1);
    // Inserting at index 1 moves the page's former item there to index 2, and giving that item no
    // stretch leaves the spare height to this row.
    PageLayout()->insertLayout(1, row, 1);
    PageLayout()->setStretch(2, 0);   // the help text takes the whole height

    connect(btTemperatureApply, &QPushButton::clicked, this, &TTemperatureLimitPage::btTemperatureApplyClick);
}

void TTemperatureLimitPage::FillHelp()
{
    QStringList lines{QStringLiteral("<b>Description</b><br>"),
                      QStringLiteral("-\tStore values of maximal and minimal temperature. Breaking these limitations "
                                     "causes correspondent signal and switching"),
                      QStringLiteral("off the PID-Controller \u2013 conditions of emergency.<br><b>Examples:</b><br>")};
    // Only an offset of exactly zero means the fields are in kelvin and get the kelvin example;
    // any other offset gets the degree example.
    if (TemperatureOffset == 0.0)
        lines << QStringLiteral("<IND x=\"25\">If fl1=223.0, fl2=363.0, d=10 then:<br>")
              << QStringLiteral("The signal of the temperature limits breaking appears 10 s after temperature drop "
                                "below 223 K, or 10 s after temperature rise above 363 K");
    else
        lines << QStringLiteral("<IND x=\"25\">If fl1=-50.0, fl2=90.0, d=10 then:<br>")
              << QStringLiteral("The signal of the temperature limits breaking appears 10 s after temperature drop "
                                "below -50 \u00B0C , or 10 s after temperature rise above 90 \u00B0C");
    // HelpLabelHtml turns <IND x="25"> into six non-breaking spaces (25 / 4).
    HTMLStaticText3->setText(HelpLabelHtml(lines));
}

void TTemperatureLimitPage::ShowChannel(int ch, const std::optional<TTemperatureLimits>& limits, const QString& reason)
{
    const double offset = TemperatureOffset;
    // The range is set again on every show, so it follows the current offset rather than the one
    // in force when the fields were built.
    edMin[ch]->SetRange(kLowestK + offset, kHighestK + offset);
    edMax[ch]->SetRange(kLowestK + offset, kHighestK + offset);
    if (!limits) {
        edMin[ch]->ShowUnknown(reason);
        edMax[ch]->ShowUnknown(reason);
        edTime[ch]->ShowUnknown(reason);
        return;
    }
    edMin[ch]->ShowValue(double(limits->Tmin) + offset);
    edMax[ch]->ShowValue(double(limits->Tmax) + offset);
    edTime[ch]->ShowValue(limits->TimeLimit);
}

void TTemperatureLimitPage::Execute()
{
    lbTemperatureResult->clear();
    FillHelp();
    TKR7700Adv* device = Context().Device();
    // Without a controller object or an open command interface, nothing is sent and the fields
    // keep what they show.
    if (!device || !Context().CurrentPort().IsOpenedCommandInterface())
        return;
    TTemperatureLimitRead read;
    {
        TBusyNote wait(this, QStringLiteral("Reading the temperature limits..."));
        read = TTemperatureLimitLogic(*device).Read();
    }
    // All the read's problems are joined into one reason and passed to both channels, but only a
    // channel whose limits are nullopt shows it.
    for (int ch = 0; ch < 2; ++ch)
        ShowChannel(ch, read.Channel[ch],
                    read.Problems.isEmpty() ? QString() : QStringLiteral("not read: ") + read.Problems.join(QStringLiteral("; ")));
    ShowOutcome(lbTemperatureResult, QString(), read.Problems, read.Stopped);
}

void TTemperatureLimitPage::btTemperatureApplyClick()
{
    lbTemperatureResult->clear();
    TKR7700Adv* device = Context().Device();
    if (!device || !Context().CurrentPort().IsOpenedCommandInterface())
        return;
    const double offset = TemperatureOffset;
    QStringList refused;
    std::array<TTemperatureLimits, 2> values{};
    for (int ch = 0; ch < 2; ++ch) {
        for (TValueField* field : {edMin[ch], edMax[ch], edTime[ch]})
            if (!field->Valid())
                refused << ChannelName(ch) + QStringLiteral(": ") + field->Refusal();
        // After the first refusal, later channels' fields are still checked and listed, but Check
        // is skipped and no values are built for them.
        if (!refused.isEmpty())
            continue;
        // This turns display values back into kelvin: with an offset of -273.15, a shown -50.00
        // gives 223.15.
        const double tmin = *edMin[ch]->Valid() - offset;
        const double tmax = *edMax[ch]->Valid() - offset;
        const double time = *edTime[ch]->Valid();
        const QString why = TTemperatureLimitLogic::Check(ch, tmin, tmax, time);
        if (!why.isEmpty())
            refused << why;
        values[ch] = {static_cast<float>(tmin), static_cast<float>(tmax), static_cast<uint8_t>(time)};
    }
    // A refusal from either channel stops the write for both, and the reasons go to the result
    // label and to the Input ERROR! box.
    if (!refused.isEmpty()) {
        ShowOutcome(lbTemperatureResult, QString(), refused);
        RefuseInput(this, refused);
        return;
    }
    const TTemperatureLimitApply result = TTemperatureLimitLogic(*device).Apply(values);
    // The saved line appears only when both channels were written and read back equal; otherwise
    // the problems and any stop line appear in red.
    ShowOutcome(lbTemperatureResult, result.Saved ? SavedIntoControllerText() : QString(), result.Problems, result.Stopped);
}

void TTemperatureLimitPage::ForgetDevice()
{
    for (int ch = 0; ch < 2; ++ch) {
        edMin[ch]->Forget();
        edMax[ch]->Forget();
        edTime[ch]->Forget();
    }
    lbTemperatureResult->clear();
}
