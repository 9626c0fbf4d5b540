/*
 * Implements the dialog that shows and sets the TEC voltage limit of two channels. ReadLimits asks
 * the device for each limit and hands values and failure causes to SetVoltageLimits, which fills
 * the edits and marks unread channels. ReadEdits checks typed values; WriteLimits sends, verifies
 * and reads them back. FKnown, set on each read, decides which channels are edited and written.
 * While a tuning runs, FTuning blocks closing, rejecting and a second tuning.
 */
#include "windows/limit/uLimit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>
#include <cmath>

#include "app/common/BusyNote.h"
#include "app/common/WorkInProgress.h"
#include "app/common/FormatFloat.h"
#include "app/common/HelpLayer.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/ports/CommandFailureText.h"
#include "app/ports/DeviceInfo.h"

namespace {
// The same number is the dialog's HelpContext property and the context F1 opens.
constexpr int kHelpContext = 1014;
// Upper bound ReadEdits accepts; the lower bound is 0.
constexpr double kLimitMax = 99.99;
// A read-back this close to the value written is the value written (the wire carries floats).
constexpr double kReadBackTolerance = 0.001;
const QString kHint = QStringLiteral("Maximal allowable voltage");
} // namespace

TfrmLimit::TfrmLimit(TMainLink& main, QWidget* parent) : QDialog(parent), main_(main)
{
    setObjectName(QStringLiteral("frmLimit"));
    setWindowTitle(QStringLiteral("Voltage Limit"));
    setProperty("HelpContext", kHelpContext);

    // Builds one channel's group and returns the created label, edit, tuning button and cause line
    // through the reference parameters. tag is the channel index the button passes to btn1Click.
    auto makeGroup = [this](const QString& title, QLabel*& label, QLineEdit*& edit, QPushButton*& tune, QLabel*& cause,
                            int tag) {
        auto* group = new QGroupBox(title, this);
        auto* grid = new QGridLayout(group);
        label = new QLabel(QStringLiteral("TEC maximal voltage:"), group);
        label->setToolTip(kHint);
        label->setProperty("Hint", kHint);
        edit = new QLineEdit(group);
        edit->setToolTip(kHint);
        edit->setProperty("Hint", kHint);
        edit->setAlignment(Qt::AlignRight);
        edit->setMaximumWidth(110);
        label->setBuddy(edit);
        auto* volts = new QLabel(QStringLiteral("V"), group);
        tune = new QPushButton(QStringLiteral("Tuning for [R] Load"), group);
        tune->setProperty("Tag", tag);
        grid->addWidget(label, 0, 0);
        grid->addWidget(edit, 0, 1);
        grid->addWidget(volts, 0, 2);
        cause = new QLabel(group);
        cause->setWordWrap(true);
        // Plain text, so a cause from the device or port is shown as written and never taken as
        // markup.
        cause->setTextFormat(Qt::PlainText);
        cause->setStyleSheet(QStringLiteral("color: #b00000;"));
        // Shown only by SetVoltageLimits when a channel's limit was not read.
        cause->hide();
        grid->addWidget(cause, 1, 0, 1, 3);
        grid->addWidget(tune, 2, 0, 1, 3);
        // The filter puts the widget's Hint property into lbHint while the mouse is over it.
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(edit)})
            w->installEventFilter(this);
        // textEdited fires on typing only, not on setText, so filling the edits after a read
        // leaves Apply off; both edits enable it.
        connect(edit, &QLineEdit::textEdited, this, &TfrmLimit::numEditVoltage0Change);
        connect(tune, &QPushButton::clicked, this, [this, tag] { btn1Click(tag); });
        return group;
    };
    grpChn0 = makeGroup(QStringLiteral("Channel #1"), RzLabel8, numEditVoltage0, btn1, lbCause0, 0);
    grpChn0->setObjectName(QStringLiteral("grpChn0"));
    grpChn1 = makeGroup(QStringLiteral("Channel #2"), RzLabel1, numEditVoltage1, btn2, lbCause1, 1);
    lbCause0->setObjectName(QStringLiteral("lbCause0"));
    lbCause1->setObjectName(QStringLiteral("lbCause1"));
    grpChn1->setObjectName(QStringLiteral("grpChn1"));
    numEditVoltage0->setObjectName(QStringLiteral("numEditVoltage0"));
    numEditVoltage1->setObjectName(QStringLiteral("numEditVoltage1"));
    btn1->setObjectName(QStringLiteral("btn1"));
    btn2->setObjectName(QStringLiteral("btn2"));

    RzLabel5 = new QLabel(
        QStringLiteral("Please be careful to determine the required settings, refer to the data sheet of the TEC module."), this);
    RzLabel5->setObjectName(QStringLiteral("RzLabel5"));
    RzLabel5->setWordWrap(true);
    RzLabel5->setStyleSheet(QStringLiteral("color: navy;"));
    RzLabel5->installEventFilter(this);

    lbHint = new QLabel(this);
    lbHint->setObjectName(QStringLiteral("lbHint"));
    lbHint->setWordWrap(true);
    btApply = new QPushButton(QStringLiteral("Apply"), this);
    btApply->setObjectName(QStringLiteral("btApply"));
    btApply->setEnabled(false);
    btApply->setAutoDefault(false);
    btOk = new QPushButton(QStringLiteral("OK"), this);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setDefault(true);
    connect(btApply, &QPushButton::clicked, this, &TfrmLimit::btApplyClick);
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* groups = new QHBoxLayout;
    groups->addWidget(grpChn0);
    groups->addWidget(grpChn1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lbHint, 1);
    bottom->addWidget(btApply);
    bottom->addWidget(btOk);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addWidget(RzLabel5);
    layout->addLayout(bottom);
    // The width is at least 460 pixels and the height is what the layout asks for; the user cannot
    // resize.
    setFixedSize(sizeHint().expandedTo(QSize(460, 0)));
}

CKr7700Device* TfrmLimit::Device() const
{
    return main_.Device();
}

QString TfrmLimit::FormatVolts(double volts)
{
    // "0.00;(0.00)": negative values in brackets.
    if (volts < 0)
        return QLatin1Char('(') + FormatFloat(QStringLiteral("0.00"), -volts, StartupFormatSettings) + QLatin1Char(')');
    // -1.5 takes the branch above and gives "(1.50)"; ReadEdits turns brackets back into a minus
    // sign.
    return FormatFloat(QStringLiteral("0.00"), volts, StartupFormatSettings);
}

void TfrmLimit::SetVoltageLimits(bool ok1, double volts1, bool ok2, double volts2)
{
    // A channel counts as read only when the device reported success and the number is finite; a
    // NaN or infinity is treated like a failed read.
    const bool ok[2] = {ok1 && std::isfinite(volts1), ok2 && std::isfinite(volts2)};
    const double volts[2] = {volts1, volts2};
    for (int ch = 0; ch < 2; ++ch) {
        FKnown[ch] = ok[ch];
        QLineEdit* edit = VoltageEdit(ch);
        edit->setText(ok[ch] ? FormatVolts(volts[ch]) : QString());
        edit->setPlaceholderText(ok[ch] ? QString() : QStringLiteral("not read"));
        edit->setEnabled(ok[ch]);
        // Tuning stays available for a channel whose limit was not read.
        TuningButton(ch)->setEnabled(true);
        QString cause = FCause[ch];
        // With no cause passed in, a reported success whose number was not finite reads "the
        // controller sent no number"; otherwise the cause is unknown.
        if (!ok[ch] && cause.isEmpty())
            cause = (ch == 0 ? ok1 : ok2) ? QStringLiteral("the controller sent no number") : QStringLiteral("cause unknown");
        // Kept for btn1Click, which names this cause when it reports a limit not written.
        FNotRead[ch] = ok[ch] ? QString() : cause;
        const QString line = ok[ch] ? QString() : QStringLiteral("Not read: ") + cause;
        CauseLine(ch)->setText(line);
        CauseLine(ch)->setVisible(!ok[ch]);
        edit->setToolTip(ok[ch] ? kHint : kHint + QLatin1Char('\n') + line);
        // Cleared so a cause from SetNotReadCauses applies to this call only.
        FCause[ch].clear();
    }
    // The edits now hold the device's values, so there is nothing to apply.
    btApply->setEnabled(false);
}

void TfrmLimit::SetNotReadCauses(const QString& cause1, const QString& cause2)
{
    FCause[0] = cause1;
    FCause[1] = cause2;
}

bool TfrmLimit::ReadLimits()
{
    bool ok[2] = {false, false};
    float limit[2] = {0, 0};
    QString cause[2];
    if (CKr7700Device* device = Device()) {
        TBusyNote note(this, QStringLiteral("Reading the TEC voltage limits (0x24)..."));
        for (int ch = 0; ch < 2; ++ch) {
            // Channel 2 is skipped only after channel 1 failed and the device was busy, had the
            // no-reply flag set, or lost its port.
            if (ch == 1 && !cause[0].isEmpty() &&
                (device->WasBusy() || (device->GetErrorFlags() & kErrNoReply) || PortGone(*device))) {
                // Nobody answered channel 1: asking again would only wait out another time-out.
                cause[1] = QStringLiteral("not asked after Channel 1: ") + cause[0];
                break;
            }
            float dac1 = 0, dac2 = 0;
            // The third output is the channel's limit; the two DAC coefficients come with it and
            // are not used here.
            ok[ch] = device->ReadDacCoefficients(uint8_t(ch), &dac1, &dac2, &limit[ch]);
            if (!ok[ch])
                cause[ch] = CommandFailureText(*device);
        }
    } else {
        cause[0] = cause[1] = QStringLiteral("there is no connection to the controller");
    }
    // Causes must be set before SetVoltageLimits, which reads and then clears them.
    SetNotReadCauses(cause[0], cause[1]);
    SetVoltageLimits(ok[0], limit[0], ok[1], limit[1]);
    // True only when both channels were read; ReadAndShow opens the dialog either way.
    return ok[0] && ok[1];
}

void TfrmLimit::ReadAndShow()
{
    ReadLimits();
    exec();
}

void TfrmLimit::ShowVoltageLimits(bool ok1, double volts1, bool ok2, double volts2)
{
    SetVoltageLimits(ok1, volts1, ok2, volts2);
    exec();
}

void TfrmLimit::showEvent(QShowEvent* event)
{
    // Every showing starts with Apply off, whatever an earlier showing left.
    btApply->setEnabled(false);
    QDialog::showEvent(event);
}

void TfrmLimit::numEditVoltage0Change()
{
    btApply->setEnabled(true);
}

// Fills volts for both channels. A channel not read gets 0 and is not checked. The first bad entry
// shows an error, takes focus and returns false.
bool TfrmLimit::ReadEdits(double volts[2])
{
    QLocale locale = StartupFormatSettings;
    // Group separators are refused, so text containing one fails to parse instead of being read as
    // another number.
    locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
    for (int ch = 0; ch < 2; ++ch) {
        volts[ch] = 0;
        if (!FKnown[ch])
            continue;
        QString text = VoltageEdit(ch)->text().trimmed();
        // "(1.50)" as FormatVolts writes it becomes "-1.50", which the range test then rejects.
        if (text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
            text = QLatin1Char('-') + text.mid(1, text.size() - 2);
        bool ok = false;
        const double v = locale.toDouble(main_.NormalizeDecimalSeparator(text), &ok);
        // Written as a negated range test so NaN fails it too.
        if (!ok || !(v >= 0.0 && v <= kLimitMax)) {
            Prompter::Instance().Message(this, QStringLiteral("Input ERROR!"),
                                         QStringLiteral("Channel #") + QString::number(ch + 1) +
                                             QStringLiteral(": enter a TEC maximal voltage between 0.00 and 99.99 V."),
                                         QMessageBox::Critical, QMessageBox::Ok);
            VoltageEdit(ch)->setFocus();
            return false;
        }
        volts[ch] = v;
    }
    return true;
}

// Writes each read channel in order and stops at the first failure, setting *failed to that
// channel and *reason to the cause; channel 1 may already be written when channel 2 fails. On
// success each edit shows the value read back and *failed is -1.
bool TfrmLimit::WriteLimits(const double volts[2], int* failed, QString* reason)
{
    CKr7700Device* device = Device();
    for (int ch = 0; ch < 2; ++ch) {
        if (!FKnown[ch])
            continue;
        *failed = ch;
        if (!device) {
            *reason = QStringLiteral("there is no connection to the controller.");
            return false;
        }
        const bool sent = device->WriteVoltageLimit(uint8_t(ch), float(volts[ch]));
        // A busy device sent nothing, so this is checked before the result.
        if (device->WasBusy()) {
            *reason = CommandFailureText(*device) + QStringLiteral("; nothing was sent.");
            return false;
        }
        if (!sent && (device->GetErrorFlags() & (kErrNoReply | kErrPortGone))) {
            // Nothing came back: the controller may hold the new value or the old one.
            *reason = CommandFailureText(*device) + QStringLiteral("; the controller may keep its earlier limit.");
            return false;
        }
        // A nonzero low byte of the status word counts as a refusal even when sending succeeded.
        if (!sent || (device->GetStatusWord() & 0xFF) != 0) {
            *reason = QStringLiteral("the controller refused the value.\n") +
                      LastErrorText(device->GetErrorFlags(), device->GetStatusWord());
            return false;
        }
        // readBack starts as NaN, for which the tolerance test below is false.
        float dac1 = 0, dac2 = 0, readBack = NAN;
        if (!device->ReadDacCoefficients(uint8_t(ch), &dac1, &dac2, &readBack)) {
            *reason = QStringLiteral("the value could not be read back.\n") +
                      LastErrorText(device->GetErrorFlags(), device->GetStatusWord());
            return false;
        }
        // Compared with the typed value as a float, the form it was sent in, so float rounding
        // alone does not count as a different limit.
        if (!(std::fabs(double(readBack) - double(float(volts[ch]))) <= kReadBackTolerance)) {
            *reason = QStringLiteral("the controller keeps ") + FormatVolts(readBack) + QStringLiteral(" V instead.");
            return false;
        }
        VoltageEdit(ch)->setText(FormatVolts(readBack));
    }
    *failed = -1;
    return true;
}

void TfrmLimit::ReportWriteFailure(int channel, const QString& reason)
{
    Prompter::Instance().Message(this, QStringLiteral("Voltage Limit"),
                                 QStringLiteral("Channel #") + QString::number(channel + 1) +
                                     QStringLiteral(": the TEC maximal voltage was not written: ") + reason,
                                 QMessageBox::Critical, QMessageBox::Ok);
}

// A failed write leaves Apply on for another try and reports the channel; a full write closes the
// dialog as accepted.
void TfrmLimit::btApplyClick()
{
    double volts[2];
    if (!ReadEdits(volts))
        return;
    int failed = -1;
    QString reason;
    if (!WriteLimits(volts, &failed, &reason)) {
        btApply->setEnabled(true);
        ReportWriteFailure(failed, reason);
        return;
    }
    btApply->setEnabled(false);
    accept();
}

// Marks a tuning as running and turns all four buttons off or on. Turning them on also enables
// Apply, so callers set Apply again afterwards.
void TfrmLimit::SetBusy(bool busy)
{
    FTuning = busy;
    for (QPushButton* button : {btn1, btn2, btApply, btOk})
        button->setEnabled(!busy);
}

void TfrmLimit::btn1Click(int channel)
{
    CKr7700Device* device = Device();
    if (!device || FTuning)
        return;
    double volts[2];
    // Saved because SetBusy(false) turns Apply on regardless.
    const bool applyWasEnabled = btApply->isEnabled();
    // The limits written after a good tuning are the edits' values: they must be valid first.
    if (!ReadEdits(volts))
        return;
    // The tuning's waits run the event loop while it holds the controller object, and so do
    // the boxes after it: the main window does not close under it.
    const TWorkInProgress work(QStringLiteral("Tuning channel #%1").arg(channel + 1));
    SetBusy(true);
    bool tuned;
    {
        TBusyNote wait(parentWidget() ? parentWidget() : this,
                       QStringLiteral("Tuning the output stage of channel #%1...").arg(channel + 1));
        // The note lives only for this block, so it is gone before any message box below.
        tuned = device->TuneDac(channel);
    }
    SetBusy(false);
    btApply->setEnabled(applyWasEnabled);
    if (!tuned) {
        // A failed step names its command and cause, and what the controller now holds.
        Prompter::Instance().Message(this, QStringLiteral("Voltage Limit"), QString::fromStdString(device->TuneResult),
                                     QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    int failed = -1;
    QString reason;
    const bool written = WriteLimits(volts, &failed, &reason);
    // Apply stays on when the write failed, so the typed values can be sent again.
    btApply->setEnabled(!written);
    // The tuning counts as done only once the limits it needs are in the controller.
    if (!written) {
        ReportWriteFailure(failed, reason);
        return;
    }
    // Only limits written are congratulated on: a channel whose limit was never read has no
    // value to write, and the user is told which and why.
    if (FKnown[0] && FKnown[1]) {
        Prompter::Instance().Message(this, QStringLiteral("Voltage Limit"), QStringLiteral("Congratulation!"),
                                     QMessageBox::Information, QMessageBox::Ok);
        return;
    }
    QStringList lines;
    // With one channel known, for example only channel 1, the box starts "Congratulation!" and
    // then says which channel was written and which was not, and why. With none known it says only
    // that the tuning was done.
    lines << (FKnown[0] || FKnown[1]
                  ? QStringLiteral("Congratulation!")
                  : QStringLiteral("The output stage of channel #%1 was tuned; no TEC maximal voltage was written.")
                        .arg(channel + 1));
    for (int ch = 0; ch < 2; ++ch)
        lines << QStringLiteral("Channel #") + QString::number(ch + 1) +
                     (FKnown[ch] ? QStringLiteral(": the TEC maximal voltage was written.")
                                 : QStringLiteral(": the TEC maximal voltage was not written: it was not read when the "
                                                  "window opened (") +
                                       FNotRead[ch] + QStringLiteral("). Open the window again to read it."));
    Prompter::Instance().Message(this, QStringLiteral("Voltage Limit"), lines.join(QLatin1Char('\n')),
                                 QMessageBox::Warning, QMessageBox::Ok);
}

void TfrmLimit::closeEvent(QCloseEvent* event)
{
    // The tuning's waits run the event loop; the window stays until the tuning is over.
    if (FTuning) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmLimit::reject()
{
    // Escape reaches reject; during a tuning it is ignored, as closing is.
    if (!FTuning)
        QDialog::reject();
}

bool TfrmLimit::eventFilter(QObject* watched, QEvent* event)
{
    // Entering a filtered widget shows its Hint property and leaving clears lbHint; the event is
    // then passed on unchanged.
    if (event->type() == QEvent::Enter)
        lbHint->setText(watched->property("Hint").toString());
    else if (event->type() == QEvent::Leave)
        lbHint->clear();
    return QDialog::eventFilter(watched, event);
}

void TfrmLimit::keyPressEvent(QKeyEvent* event)
{
    // F1 opens the help at this dialog's context and is not passed to QDialog.
    if (event->key() == Qt::Key_F1) {
        HelpLayer::Instance().ShowContext(kHelpContext, this);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
