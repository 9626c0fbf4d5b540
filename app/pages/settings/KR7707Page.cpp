/*
 * Builds the page for the KR7707 board: two input group boxes, each with an enable check box and
 * two program spinners ("falling" and "rising") that have their own "Show prog" buttons, then an
 * output check box, an Apply button, a result label and a scrolling help area with the
 * operation-modes panel. Execute reads the board through TKR7707Logic and fills the widgets. A
 * value that could not be read shows as "?" in a spinner or as a partially checked box.
 * RzBitBtn9Click turns only the known widget values into a TKR7707Settings for Apply. ForgetDevice
 * puts every widget back to unknown.
 */
#include "app/pages/settings/KR7707Page.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/common/BusyNote.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/shared/HtmlText.h"
#include "app/pages/settings/KR7707Logic.h"
#include "app/pages/settings/OperationModesHelp.h"
#include "app/pages/shared/PageWidgets.h"

namespace {

// The range starts at kUnknown (-1), so a spinner can hold "not known" as well as a program number
// from 0 to 15. The special value text replaces -1 with "?".
QSpinBox* ProgramSpin(QWidget* parent, const QString& name)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(TKR7707Page::kUnknown, 15);
    spin->setSpecialValueText(QStringLiteral("?"));   // shown at kUnknown
    spin->setValue(TKR7707Page::kUnknown);
    return spin;
}

// Tristate must be on for the partial state to be shown. Known() reads that partial state as "not
// known".
void ShowUnknown(QCheckBox* check)
{
    check->setTristate(true);
    check->setCheckState(Qt::PartiallyChecked);
}

// Switching tristate off means the user's clicks cycle only between checked and unchecked.
void ShowKnown(QCheckBox* check, bool on)
{
    check->setTristate(false);
    check->setChecked(on);
}

// A partially checked box gives nullopt, so Apply leaves that bit as the controller has it.
std::optional<bool> Known(const QCheckBox* check)
{
    if (check->checkState() == Qt::PartiallyChecked)
        return std::nullopt;
    return check->isChecked();
}
} // namespace

TKR7707Page::TKR7707Page(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabKR7707"), QStringLiteral(""), 1030,
                   QStringLiteral("8. Digital Input-Output"), parent)
{
    auto* board = new QGroupBox(QStringLiteral("Digital Input-Output Board KR7707"), this);
    board->setObjectName(QStringLiteral("GroupKR7707"));
    auto* boardLayout = new QVBoxLayout(board);
    auto* inputs = new QHBoxLayout;
    // The buttons are stored in the order falling 1, rising 1, falling 2, rising 2. The members
    // are assigned from this array after the loop.
    QPushButton* showButtons[4] = {};
    for (int input = 0; input < 2; ++input) {
        auto* box = new QGroupBox(QStringLiteral("Channel #%1").arg(input + 1), board);
        box->setObjectName(QStringLiteral("GroupDigitalInput%1").arg(input + 1));
        auto* check = new QCheckBox(QStringLiteral("Digital Input"), box);
        check->setObjectName(QStringLiteral("checkDigitalInput%1").arg(input + 1));
        auto* falling = new QGroupBox(QStringLiteral(" Program on falling"), box);
        auto* rising = new QGroupBox(QStringLiteral(" Program on rising "), box);
        QSpinBox* fallingSpin = ProgramSpin(falling, QStringLiteral("spinProgFalling%1").arg(input + 1));
        QSpinBox* risingSpin = ProgramSpin(rising, QStringLiteral("spinProgRising%1").arg(input + 1));
        auto* fallingShow = new QPushButton(QStringLiteral("Show prog"), falling);
        auto* risingShow = new QPushButton(QStringLiteral("Show prog"), rising);
        fallingShow->setObjectName(input == 0 ? QStringLiteral("RzBitBtn6") : QStringLiteral("RzBitBtn11"));
        risingShow->setObjectName(input == 0 ? QStringLiteral("RzBitBtn8") : QStringLiteral("RzBitBtn12"));
        showButtons[input * 2] = fallingShow;
        showButtons[input * 2 + 1] = risingShow;
        auto* fl = new QVBoxLayout(falling);
        fl->addWidget(fallingSpin);
        fl->addWidget(fallingShow);
        auto* rl = new QVBoxLayout(rising);
        rl->addWidget(risingSpin);
        rl->addWidget(risingShow);
        auto* grid = new QGridLayout(box);
        grid->addWidget(check, 0, 0, 1, 2);
        grid->addWidget(falling, 1, 0);
        grid->addWidget(rising, 1, 1);
        inputs->addWidget(box);
        // The first click on a partially checked box moves it to checked. Turning tristate off
        // then keeps later clicks from bringing the unknown state back, so once the user touches
        // the box its setting is known and Apply writes it.
        connect(check, &QCheckBox::clicked, check, [check] { check->setTristate(false); });
        if (input == 0) {
            checkDigitalInput1 = check;
            spinProgFalling1 = fallingSpin;
            spinProgRising1 = risingSpin;
        } else {
            checkDigitalInput2 = check;
            spinProgFalling2 = fallingSpin;
            spinProgRising2 = risingSpin;
        }
    }
    RzBitBtn6 = showButtons[0];
    RzBitBtn8 = showButtons[1];
    RzBitBtn11 = showButtons[2];
    RzBitBtn12 = showButtons[3];
    boardLayout->addLayout(inputs);
    checkDigitalOutput = new QCheckBox(QStringLiteral("Digital Output"), board);
    checkDigitalOutput->setObjectName(QStringLiteral("checkDigitalOutput"));
    connect(checkDigitalOutput, &QCheckBox::clicked, checkDigitalOutput, [this] { checkDigitalOutput->setTristate(false); });
    boardLayout->addWidget(checkDigitalOutput);
    RzBitBtn9 = new QPushButton(QStringLiteral("Apply"), board);
    RzBitBtn9->setObjectName(QStringLiteral("RzBitBtn9"));
    RzBitBtn9->setToolTip(QStringLiteral("Apply changes"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(RzBitBtn9);
    boardLayout->addLayout(buttons);
    lbKR7707Result = MakeResultLabel(board, QStringLiteral("lbKR7707Result"));
    boardLayout->addWidget(lbKR7707Result);
    boardLayout->addStretch(1);
    // All board widgets, including the result label, exist by now, so the page starts with every
    // setting unknown.
    ForgetDevice();

    HTMLStaticText5 = new QLabel(this);
    HTMLStaticText5->setObjectName(QStringLiteral("HTMLStaticText5"));
    HTMLStaticText5->setTextFormat(Qt::RichText);
    HTMLStaticText5->setWordWrap(true);
    HTMLStaticText5->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    HTMLStaticText5->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    HTMLStaticText5->setText(HelpLabelHtml(QStringList{
        QStringLiteral("<b>Digital input-output board KR7707</b><br>"),
        QStringLiteral("<IND x=\"25\"><b>Digital output.</b> A relay with a status LED, switched by the status signal of a"),
        QStringLiteral("channel: it closes while that channel's temperature has settled at its setpoint and opens when it leaves"),
        QStringLiteral("the allowed band (see the criterion of the signal of setting).<br>"),
        QStringLiteral("<IND x=\"25\"><b>Digital inputs.</b> Each of the two inputs starts a stored program of the"),
        QStringLiteral("controller on a falling and on a rising edge of its signal, so the controller changes its"),
        QStringLiteral("<A href=\"1\">regulation according to program</A> when an outside device tells it to. An input that is"),
        QStringLiteral("not enabled is ignored.<br>"),
        QStringLiteral("<IND x=\"25\"><b>Synchronisation.</b> With the output of one controller wired to an input of another,"),
        QStringLiteral("several controllers and outside devices step through their programs together.<br>"),
        QStringLiteral("<IND x=\"25\"><b>Connectors.</b> The inputs take a dry contact or a logic level (0 / 5 V) against the"),
        QStringLiteral("common ground; the relay contacts are free of the controller's potential.<br>"),
        QStringLiteral("<br>Other modes: <A href=\"2\">T-regulation</A>, <A href=\"3\">PID</A>, <A href=\"4\">constant voltage</A>.")}));
    HTMLStaticText6 = new QLabel(this);
    HTMLStaticText6->setObjectName(QStringLiteral("HTMLStaticText6"));
    PrepareOperationModesPanel(HTMLStaticText6);
    // The links in the board help open their mode description in the operation-modes panel below
    // it.
    connect(HTMLStaticText5, &QLabel::linkActivated, this,
            [this](const QString& anchor) { HTMLStaticText4AnchorClick(HTMLStaticText6, anchor); });
    auto* help = new QWidget(this);
    auto* helpLayout = new QVBoxLayout(help);
    helpLayout->addWidget(HTMLStaticText5);
    helpLayout->addWidget(HTMLStaticText6);
    helpLayout->addStretch(1);
    auto* helpScroll = new QScrollArea(this);
    helpScroll->setWidget(help);
    // The panel's picture also follows the width of the scroll viewport, not only of the label.
    FitOperationModesPicture(HTMLStaticText6, helpScroll->viewport());
    helpScroll->setWidgetResizable(true);
    helpScroll->setFrameShape(QFrame::StyledPanel);

    // The help text runs under the board across the page: beside it, in what a window of the
    // program's own width leaves, it was a column a few words wide.
    auto* column = new QVBoxLayout;
    column->addWidget(board, 0);
    column->addWidget(helpScroll, 1);
    // Inserting at index 1 moves any earlier item at that index to index 2, and the next line sets
    // that item's stretch to zero.
    PageLayout()->insertLayout(1, column, 1);
    PageLayout()->setStretch(2, 0);   // the help text takes the rest of the height

    connect(RzBitBtn9, &QPushButton::clicked, this, &TKR7707Page::RzBitBtn9Click);
    connect(RzBitBtn6, &QPushButton::clicked, this, &TKR7707Page::RzBitBtn6Click);
    connect(RzBitBtn8, &QPushButton::clicked, this, &TKR7707Page::RzBitBtn8Click);
    connect(RzBitBtn11, &QPushButton::clicked, this, &TKR7707Page::RzBitBtn11Click);
    connect(RzBitBtn12, &QPushButton::clicked, this, &TKR7707Page::RzBitBtn12Click);
}

// Gives nullptr for any spinner that is not one of the four program spinners.
QPushButton* TKR7707Page::ShowProgramButton(QSpinBox* spin) const
{
    if (spin == spinProgFalling1) return RzBitBtn6;
    if (spin == spinProgRising1) return RzBitBtn8;
    if (spin == spinProgFalling2) return RzBitBtn11;
    if (spin == spinProgRising2) return RzBitBtn12;
    return nullptr;
}

void TKR7707Page::Execute()
{
    // Without a device or an opened command interface the click does nothing and the widgets keep
    // what they show.
    TKR7700Adv* device = Context().Device();
    if (!device || !Context().CurrentPort().IsOpenedCommandInterface())
        return;
    lbKR7707Result->clear();
    TKR7707Read read;
    {
        TBusyNote wait(this, QStringLiteral("Reading the KR7707 settings..."));
        read = TKR7707Logic(*device).Read();
    }
    const TKR7707Settings& s = read.Settings;
    for (int input = 0; input < 2; ++input) {
        // When the program byte is missing, both spinners of that input go to kUnknown and show
        // "?".
        FallingSpin(input)->setValue(s.Inputs[input] ? s.Inputs[input]->Falling : kUnknown);
        RisingSpin(input)->setValue(s.Inputs[input] ? s.Inputs[input]->Rising : kUnknown);
        if (s.InputEnabled[input])
            ShowKnown(InputCheck(input), *s.InputEnabled[input]);
        else
            ShowUnknown(InputCheck(input));
    }
    if (s.OutputEnabled)
        ShowKnown(checkDigitalOutput, *s.OutputEnabled);
    else
        ShowUnknown(checkDigitalOutput);
    // No "saved" text is passed because this is a read; only problems and a stop reason are shown.
    ShowOutcome(lbKR7707Result, QString(), read.Problems, read.Stopped);
}

void TKR7707Page::RzBitBtn9Click()
{
    TKR7700Adv* device = Context().Device();
    if (!device || !Context().CurrentPort().IsOpenedCommandInterface())
        return;
    lbKR7707Result->clear();
    // Every field of the settings starts empty, and only known widget values are filled in, so
    // unknown ones are not written.
    TKR7707Settings s;
    for (int input = 0; input < 2; ++input) {
        const int falling = FallingSpin(input)->value();
        const int rising = RisingSpin(input)->value();
        // Both nibbles share one byte, so a pair is sent only when both are known. For example,
        // falling 3 with rising "?" leaves Inputs[input] empty, and a note is added below.
        if (falling != kUnknown && rising != kUnknown)
            s.Inputs[input] = TDigitalInputPrograms{static_cast<uint8_t>(falling), static_cast<uint8_t>(rising)};
        s.InputEnabled[input] = Known(InputCheck(input));
    }
    s.OutputEnabled = Known(checkDigitalOutput);
    const TKR7707Apply result = TKR7707Logic(*device).Apply(s);
    QStringList notes = result.Problems;
    // These notes keep the "saved" text from showing when any input's programs were skipped.
    for (int input = 0; input < 2; ++input)
        if (!s.Inputs[input])
            notes << QStringLiteral("Digital input %1: programs unknown, not written").arg(input + 1);
    // The saved text appears only if Apply wrote everything it was given and nothing was skipped
    // here. Otherwise the label lists the problems and notes.
    ShowOutcome(lbKR7707Result, result.Saved && notes.isEmpty() ? SavedIntoControllerText() : QString(), notes, result.Stopped);
}

void TKR7707Page::ShowProgram(QSpinBox* spin)
{
    // There is no program to show while the spinner reads "?".
    if (spin->value() == kUnknown)
        return;
    QAction* action = Context().Action(QStringLiteral("actReadProgram"));
    if (!action || !action->isEnabled())
        return;
    // The program number goes to the action through its "Tag" property before the action is
    // triggered. A missing or disabled action is left alone.
    action->setProperty("Tag", spin->value());
    action->trigger();
}

void TKR7707Page::RzBitBtn6Click() { ShowProgram(spinProgFalling1); }
void TKR7707Page::RzBitBtn8Click() { ShowProgram(spinProgRising1); }
void TKR7707Page::RzBitBtn11Click() { ShowProgram(spinProgFalling2); }
void TKR7707Page::RzBitBtn12Click() { ShowProgram(spinProgRising2); }

// After this, until the next read or a user edit, Apply writes nothing for the programs or the
// enable bits, because every spinner is kUnknown and every box is partial.
void TKR7707Page::ForgetDevice()
{
    for (int input = 0; input < 2; ++input) {
        FallingSpin(input)->setValue(kUnknown);
        RisingSpin(input)->setValue(kUnknown);
        ShowUnknown(InputCheck(input));
    }
    ShowUnknown(checkDigitalOutput);
    lbKR7707Result->clear();
}
