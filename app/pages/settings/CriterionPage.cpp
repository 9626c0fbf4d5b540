/*
 * Builds the criterion page: for each channel, fields for d1, d2 and the deviation, plus Apply, a
 * result label and rich-text help with a KR7707 link. Execute reads both channels through
 * TCriterionLogic and shows each one or marks it not read. Apply only catches fields that do not
 * parse; range checking, writing and read-back happen in TCriterionLogic::Apply, and its problems
 * come back in the outcome.
 */
#include "app/pages/settings/CriterionPage.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/BusyNote.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/settings/CriterionLogic.h"
#include "app/pages/shared/HtmlText.h"
#include "app/pages/shared/PageWidgets.h"
#include "app/pages/settings/TemperatureLimitLogic.h"
#include "app/pages/shared/ValueField.h"

namespace {
}

TCriterionPage::TCriterionPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabSignal"), QStringLiteral("Criterion Of Signal"), 1028,
                   QStringLiteral("7. Criterion of Signal of Setting"), parent)
{
    auto* group = new QGroupBox(QStringLiteral("Criterion of Signal of Setting"), this);
    group->setObjectName(QStringLiteral("GroupCriterion"));
    auto* groupLayout = new QVBoxLayout(group);
    auto* channels = new QHBoxLayout;
    for (int ch = 0; ch < 2; ++ch) {
        auto* box = new QGroupBox(QStringLiteral("Channel #%1").arg(ch + 1), group);
        box->setObjectName(QStringLiteral("GroupCriterionChannel%1").arg(ch));
        // The field ranges match the limits that TCriterionLogic::Check enforces.
        edD1[ch] = new TValueField(2, 255, 0, box);
        edD1[ch]->setObjectName(QStringLiteral("edD1_%1").arg(ch));
        edD2[ch] = new TValueField(2, 255, 0, box);
        edD2[ch]->setObjectName(QStringLiteral("edD2_%1").arg(ch));
        edDeviation[ch] = new TValueField(0, TCriterionLogic::kMaxDeviation, 2, box);
        edDeviation[ch]->setObjectName(QStringLiteral("edDeviation%1").arg(ch));
        auto* form = new QFormLayout(box);
        form->addRow(QStringLiteral("d1 (2...255):"), edD1[ch]);
        form->addRow(QStringLiteral("d2 (2...255):"), edD2[ch]);
        form->addRow(QStringLiteral("Allowable deviation:"), edDeviation[ch]);
        channels->addWidget(box);
    }
    groupLayout->addLayout(channels);
    btCriterionOfSignalApply = new QPushButton(QStringLiteral("Apply"), group);
    btCriterionOfSignalApply->setObjectName(QStringLiteral("btCriterionOfSignalApply"));
    btCriterionOfSignalApply->setToolTip(QStringLiteral("Apply changes"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btCriterionOfSignalApply);
    groupLayout->addLayout(buttons);
    lbCriterionResult = MakeResultLabel(group, QStringLiteral("lbCriterionResult"));
    groupLayout->addWidget(lbCriterionResult);

    HTMLStaticText2 = new QLabel(this);
    HTMLStaticText2->setObjectName(QStringLiteral("HTMLStaticText2"));
    HTMLStaticText2->setTextFormat(Qt::RichText);
    HTMLStaticText2->setWordWrap(true);
    HTMLStaticText2->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    HTMLStaticText2->setFrameShape(QFrame::StyledPanel);
    HTMLStaticText2->setMargin(8);
    // Only the links react to mouse and keyboard; the text cannot be selected.
    HTMLStaticText2->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The href "KR7707" is the anchor that HTMLStaticText2AnchorClick responds to.
    HTMLStaticText2->setText(HelpLabelHtml(QStringList{
        QStringLiteral("<b>Criterion of the signal of setting</b><br>"),
        QStringLiteral("Each channel tells by its status signal whether the temperature has settled at the setpoint.<br>"),
        QStringLiteral("<IND x=\"25\"><b>d1</b> \u2013 the number of regulator periods (2 to 255) the temperature must stay within"),
        QStringLiteral("the allowable deviation from the setpoint before the signal turns on;<br>"),
        QStringLiteral("<IND x=\"25\"><b>d2</b> \u2013 the number of regulator periods (2 to 255) the temperature must stay outside"),
        QStringLiteral("it before the signal turns off;<br>"),
        QStringLiteral("<IND x=\"25\"><b>Allowable deviation</b> \u2013 the width of the band around the setpoint, in kelvin.<br><br>"),
        QStringLiteral("The signal is shown on the display and in the channel status, and can switch the digital output of the"),
        QStringLiteral("<A href=\"KR7707\">board KR7707</A>.")}));

    auto* row = new QHBoxLayout;
    // The group keeps its natural size at the top, and the help text takes the spare width.
    row->addWidget(group, 0, Qt::AlignTop);
    row->addWidget(HTMLStaticText2, 1);
    PageLayout()->insertLayout(1, row, 1);
    PageLayout()->setStretch(2, 0);   // the help text takes the whole height

    connect(btCriterionOfSignalApply, &QPushButton::clicked, this, &TCriterionPage::btCriterionOfSignalApplyClick);
    connect(HTMLStaticText2, &QLabel::linkActivated, this, &TCriterionPage::HTMLStaticText2AnchorClick);
}

void TCriterionPage::Execute()
{
    TKR7700Adv* device = Context().Device();
    // Without a device or an open command interface, the fields keep their contents.
    if (!device || !Context().CurrentPort().IsOpenedCommandInterface())
        return;
    lbCriterionResult->clear();
    TCriterionRead read;
    {
        TBusyNote wait(this, QStringLiteral("Reading the signal criterion..."));
        read = TCriterionLogic(*device).Read();
    }
    for (int ch = 0; ch < 2; ++ch) {
        // Each channel is shown either in full or with all three fields marked not read.
        if (const auto& c = read.Channel[ch]) {
            edD1[ch]->ShowValue(c->D1);
            edD2[ch]->ShowValue(c->D2);
            edDeviation[ch]->ShowValue(double(c->Deviation));
        } else {
            for (TValueField* f : {edD1[ch], edD2[ch], edDeviation[ch]})
                f->ShowUnknown(QStringLiteral("not read"));
        }
    }
    ShowOutcome(lbCriterionResult, QString(), read.Problems, read.Stopped);
}

void TCriterionPage::btCriterionOfSignalApplyClick()
{
    TKR7700Adv* device = Context().Device();
    if (!device || !Context().CurrentPort().IsOpenedCommandInterface())
        return;
    lbCriterionResult->clear();
    QStringList refused;
    std::array<TCriterionInput, 2> input{};
    for (int ch = 0; ch < 2; ++ch) {
        // The lambda is made inside the loop so it captures the current channel for its refusal
        // text.
        auto take = [&](TValueField* field, double& into) {
            if (const auto v = field->Valid())
                into = *v;
            else
                refused << ChannelName(ch) + QStringLiteral(": ") + field->Refusal();
        };
        take(edD1[ch], input[ch].D1);
        take(edD2[ch], input[ch].D2);
        take(edDeviation[ch], input[ch].Deviation);
    }
    // Any field that fails to parse stops the Apply; range errors from Check come back later in
    // result.Problems.
    if (!refused.isEmpty()) {
        ShowOutcome(lbCriterionResult, QString(), refused);
        RefuseInput(this, refused);
        return;
    }
    const TCriterionApply result = TCriterionLogic(*device).Apply(input);
    // The saved text appears only when both channels read back as sent.
    ShowOutcome(lbCriterionResult, result.Saved ? SavedIntoControllerText() : QString(), result.Problems, result.Stopped);
}

void TCriterionPage::HTMLStaticText2AnchorClick(const QString& anchor)
{
    // Other anchors are ignored; KR7707 triggers actKR7707 only when that action exists and is
    // enabled.
    if (anchor != QLatin1String("KR7707"))
        return;
    QAction* action = Context().Action(QStringLiteral("actKR7707"));
    if (action && action->isEnabled())
        action->trigger();
}

void TCriterionPage::ForgetDevice()
{
    for (int ch = 0; ch < 2; ++ch)
        for (TValueField* f : {edD1[ch], edD2[ch], edDeviation[ch]})
            f->Forget();
    lbCriterionResult->clear();
}
