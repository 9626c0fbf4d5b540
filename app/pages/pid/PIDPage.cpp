/*
 * Builds and runs the PID tuning page: a control column for choosing a channel, entering
 * coefficients and a setpoint and sending them, next to a chart that plots telemetry during a
 * regulation run. Button handlers check the fields, pass the values to logic_, and report failures
 * in message boxes, busy notes or the status line. While a run lasts, TimerPID drains streamed
 * records every 10 ms into the current series and the LED. AUTO-PID disables the main window while
 * autoPidWait_ probes the controller; AutoPidFinished then receives the outcome, reads the values
 * back and resumes polling if it was running. Leaving the page, closing the window and shutting
 * down each stop the wait and the telemetry, and the chart look is restored once, on the window's
 * first Show.
 */
#include "app/pages/pid/PIDPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "app/ErrorHandler.h"
#include "app/common/BusyNote.h"
#include "app/common/FormatFloat.h"
#include "app/common/IniFile.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/StaleMark.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/shared/PageWidgets.h"
#include "app/ports/CommandFailureText.h"
#include "app/pages/shared/ValueField.h"

// Only warnings and above from this category are emitted by default; it carries the line written
// when PID.tee cannot be used.
Q_LOGGING_CATEGORY(lcPid, "kr.pages.pid", QtWarningMsg)

namespace {
// Settings section that holds the AUTO-PID time-out.
const QString kParams = QStringLiteral("ProgramParams");
// Used when the setting is missing, zero or less, or longer than a day.
constexpr int kDefaultAutoPidTimeout = 600;   // seconds

// Makes a coefficient field ranging from 0 to TPidTuning::kCoefficientMax with three decimals,
// starting at 0.0.
TValueField* Coefficient(const char* name, QWidget* parent)
{
    auto* field = new TValueField(0.0, TPidTuning::kCoefficientMax, 3, parent);
    field->setObjectName(QString::fromLatin1(name));
    field->ShowValue(0.0);
    return field;
}

// The LED's look, green when current, grey when its value is old.
QString LedStyle(bool stale)
{
    // Only the text colour changes, so the LED keeps its size and frame when it greys.
    return QStringLiteral("QLabel { background: #101010; color: %1; font-family: monospace; font-size: 20px;"
                          " font-weight: bold; padding: 4px 8px; border: 2px inset #404040; }")
        .arg(stale ? QStringLiteral("#707070") : QStringLiteral("#40ff40"));
}

// Channels are zero-based in the code and one-based for the user, so 0 gives "channel #1".
QString ChannelText(int channel)
{
    return QStringLiteral("channel #%1").arg(channel + 1);
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}
} // namespace

// logic_ reaches the device through a lambda, so each call gets the context's current device
// rather than one captured at construction.
TPIDPage::TPIDPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabPID"), QStringLiteral("PID"), 1036, QStringLiteral("PID"), parent),
      logic_([this]() -> CKr7700Device* { return Context().Device(); })
{
    auto* group = new QGroupBox(QStringLiteral("PID TUNING "), this);
    group->setObjectName(QStringLiteral("GroupPID"));
    BuildControls(group);
    auto* chartArea = new QWidget(this);
    BuildChart(chartArea);

    auto* row = new QHBoxLayout;
    row->addWidget(group, 0);
    row->addWidget(chartArea, 1);
    // Inserted at index 1 of the base page's layout with stretch 1, so the controls and chart sit
    // after the first item the base page placed.
    PageLayout()->insertLayout(1, row, 1);
    PageLayout()->setStretch(PageLayout()->count() - 1, 0);   // the chart takes the height

    TimerPID = new QTimer(this);
    TimerPID->setObjectName(QStringLiteral("TimerPID"));
    // With a 10 ms interval, each tick drains up to a batch of streamed records (see
    // TimerPIDTick), so the chart keeps pace with fast telemetry.
    TimerPID->setInterval(10);
    connect(TimerPID, &QTimer::timeout, this, &TPIDPage::TimerPIDTick);
    logic_.SetNoteWindow(this);

    autoPidWait_ = new TProbeWait(this);
    autoPidWait_->setObjectName(QStringLiteral("AutoPidWait"));
    // Finished carries the probe's outcome to AutoPidFinished, which removes the dialog and acts
    // on the result.
    connect(autoPidWait_, &TProbeWait::Finished, this, &TPIDPage::AutoPidFinished);
    autoPidTick_ = new QTimer(this);
    // Once a second, the dialog's text is rewritten with the seconds waited so far; the null check
    // covers ticks after the dialog has gone.
    autoPidTick_->setInterval(1000);
    connect(autoPidTick_, &QTimer::timeout, this, [this] {
        if (autoPidBox_)
            autoPidBox_->setLabelText(QStringLiteral("AUTO-PID is tuning channel #%1.\nWaiting for the controller: %2 sec")
                                          .arg(logic_.FPidChannel + 1)
                                          .arg(std::chrono::duration_cast<std::chrono::seconds>(autoPidWait_->Elapsed()).count()));
    });

    // Leaving the page ends its telemetry, but a hidden (minimised) window keeps plotting: only
    // another page taking this one's place counts.
    if (auto* stack = qobject_cast<QStackedWidget*>(parent))
        connect(stack, &QStackedWidget::currentChanged, this, [this, stack, shown = false](int) mutable {
            // shown remembers whether this page was current at the previous change, so TabPIDHide
            // runs only on the move away from this page, not on switches between other pages.
            const bool now = stack->currentWidget() == this;
            if (shown && !now)
                TabPIDHide();
            shown = now;
        });
    // The window's restore loads the chart's look; its close must not find the AUTO-PID wait
    // still probing ports that are about to close.
    if (QWidget* window = Context().Window()) {
        window->installEventFilter(this);
        filteredWindow_ = window;
    }
}

// missedNote_ goes first, so its busy note ends while the page is still whole. The dialog has no
// parent, so the page deletes it itself; delete on null does nothing.
TPIDPage::~TPIDPage()
{
    missedNote_.reset();
    autoPidWait_->Stop();
    delete autoPidBox_;
}

// The grid rows follow the order of the calls below, and the signals are connected last, once
// every widget exists.
void TPIDPage::BuildControls(QGroupBox* group)
{
    chnPid1 = new QRadioButton(QStringLiteral("Channel #1"), group);
    chnPid1->setObjectName(QStringLiteral("chnPid1"));
    // Channel 1 starts checked, which matches Execute choosing channel 0 whenever chnPid2 is
    // unchecked.
    chnPid1->setChecked(true);
    chnPid2 = new QRadioButton(QStringLiteral("Channel #2"), group);
    chnPid2->setObjectName(QStringLiteral("chnPid2"));
    spinKP = Coefficient("spinKP", group);
    spinKI = Coefficient("spinKI", group);
    spinKD = Coefficient("spinKD", group);
    // SetpointMin is a call, not a constant, because it depends on the temperature unit;
    // UnitLabelsChanged applies it again when the unit changes.
    spinSetPointPID = new TValueField(TPidTuning::SetpointMin(), TPidTuning::kSetpointMax, 2, group);
    spinSetPointPID->setObjectName(QStringLiteral("spinSetPointPID"));
    // 273.15 K is 0 °C; this value stands until the controller's own is read.
    spinSetPointPID->ShowValue(273.15);
    // A value typed over an old one is the user's own, no longer old.
    for (TValueField* field : {spinKP, spinKI, spinKD, spinSetPointPID})
        connect(field, &QLineEdit::textEdited, field, [field] { ClearStale(field); });
    lbPidNote = MakeResultLabel(group, QStringLiteral("lbPidNote"));
    lblSetPointPID = new QLabel(QStringLiteral("PID Setpoint [K]:"), group);
    lblSetPointPID->setObjectName(QStringLiteral("lblSetPointPID"));
    spinTelTime = new QSpinBox(group);
    spinTelTime->setObjectName(QStringLiteral("spinTelTime"));
    // The range matches the caption; the value reaches Start, Stop, Step and StopTelemetryOutput
    // through Period().
    spinTelTime->setRange(1, 255);
    spinTelTime->setValue(10);

    JvSpeedButton1 = Button(QStringLiteral("Set Proportional coefficient"), "JvSpeedButton1", group);
    JvSpeedButton2 = Button(QStringLiteral("Set integral coefficient"), "JvSpeedButton2", group);
    JvSpeedButton3 = Button(QStringLiteral("Set differential coefficient"), "JvSpeedButton3", group);
    JvSpeedButton4 = Button(QStringLiteral("Set PID Setpoint"), "JvSpeedButton4", group);
    JvSpeedButton5 = Button(QStringLiteral("Set telemetry output"), "JvSpeedButton5", group);
    btStartPid = Button(QStringLiteral("START"), "btStartPid", group);
    btStartPid->setToolTip(QStringLiteral("Start regulation"));
    btStopPid = Button(QStringLiteral("STOP"), "btStopPid", group);
    btStopPid->setToolTip(QStringLiteral("Stop regulation"));
    RzBitBtn13 = Button(QStringLiteral("AUTO-PID"), "RzBitBtn13", group);
    RzBitBtn13->setToolTip(QStringLiteral("Start AUTO-PID function"));
    for (QPushButton* b : {btStartPid, btStopPid, RzBitBtn13}) {
        QFont font = b->font();
        font.setBold(true);
        b->setFont(font);
        b->setMinimumHeight(30);
    }

    CheckGroupADC = new QGroupBox(QStringLiteral("ADC channels"), group);
    CheckGroupADC->setObjectName(QStringLiteral("CheckGroupADC"));
    auto* adcLayout = new QGridLayout(CheckGroupADC);
    // Seven ADC inputs: item i corresponds to bit 1<<i of the mask, as Execute reads it.
    const char* items[] = {"Up", "U1", "U2", "I1", "I2", "T1", "T2"};
    for (int i = 0; i < 7; ++i) {
        adcItems_[i] = new QCheckBox(QString::fromLatin1(items[i]), CheckGroupADC);
        adcLayout->addWidget(adcItems_[i], 0, i);
        // Each box passes its own index, so one handler can update the matching bit.
        connect(adcItems_[i], &QCheckBox::toggled, this, [this, i](bool on) { CheckGroupADCChange(i, on); });
    }
    // The box is hidden, but its check boxes still follow the mask that Execute reads.
    CheckGroupADC->hide();

    auto* layout = new QGridLayout(group);
    // Rows sit close: with the note under the buttons the column must still fit the window's height.
    layout->setVerticalSpacing(4);
    int r = 0;
    auto* channels = new QHBoxLayout;
    channels->addWidget(chnPid1);
    channels->addWidget(chnPid2);
    layout->addLayout(channels, r++, 0, 1, 2);
    // Puts the caption and field on one row and, when a button is given, puts it on the next row
    // across both columns; r moves past every row used.
    auto addRow = [&](const QString& caption, QWidget* field, QPushButton* button) {
        layout->addWidget(new QLabel(caption, group), r, 0);
        layout->addWidget(field, r++, 1);
        if (button)
            layout->addWidget(button, r++, 0, 1, 2);
    };
    addRow(QStringLiteral("Proportional coefficient:"), spinKP, JvSpeedButton1);
    addRow(QStringLiteral("Integral coefficient:"), spinKI, JvSpeedButton2);
    addRow(QStringLiteral("Differential coefficient:"), spinKD, JvSpeedButton3);
    // The setpoint label is a member rather than an anonymous label because UnitLabelsChanged
    // rewrites its unit.
    layout->addWidget(lblSetPointPID, r, 0);
    layout->addWidget(spinSetPointPID, r++, 1);
    layout->addWidget(JvSpeedButton4, r++, 0, 1, 2);
    addRow(QStringLiteral("Telemetry output period (1..255)"), spinTelTime, JvSpeedButton5);
    auto* run = new QHBoxLayout;
    run->addWidget(btStartPid);
    run->addWidget(btStopPid);
    layout->addLayout(run, r++, 0, 1, 2);
    layout->addWidget(RzBitBtn13, r++, 0, 1, 2);
    layout->addWidget(CheckGroupADC, r++, 0, 1, 2);
    layout->addWidget(lbPidNote, r++, 0, 1, 2);
    // The stretch on the first unused row keeps every row packed at the top.
    layout->setRowStretch(r, 1);

    // Both radio buttons go to one slot, which ignores the toggle from the button that went off,
    // so each change reads the channel once.
    connect(chnPid1, &QRadioButton::toggled, this, &TPIDPage::chnPid1Click);
    connect(chnPid2, &QRadioButton::toggled, this, &TPIDPage::chnPid1Click);
    // Whichever of the three buttons is clicked, JvSpeedButton1Click writes all three coefficients
    // together.
    for (QPushButton* b : {JvSpeedButton1, JvSpeedButton2, JvSpeedButton3})
        connect(b, &QPushButton::clicked, this, &TPIDPage::JvSpeedButton1Click);
    connect(JvSpeedButton4, &QPushButton::clicked, this, &TPIDPage::JvSpeedButton4Click);
    connect(btStartPid, &QPushButton::clicked, this, &TPIDPage::btStartPidClick);
    connect(btStopPid, &QPushButton::clicked, this, &TPIDPage::btStopPidClick);
    connect(RzBitBtn13, &QPushButton::clicked, this, &TPIDPage::RzBitBtn13Click);
}

void TPIDPage::BuildChart(QWidget* area)
{
    chart_ = new TPidChart(area);

    TeeCommander2 = new QToolBar(area);
    TeeCommander2->setObjectName(QStringLiteral("TeeCommander2"));
    TeeCommander2->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto tool = [](QToolBar* bar, const QString& caption, const QString& hint, const char* name) {
        QAction* action = bar->addAction(caption);
        action->setToolTip(hint);
        // widgetForAction gives the button the toolbar made for the action, so it can be named and
        // connected like a widget.
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    btZoom = tool(TeeCommander2, QStringLiteral("Resize"), QStringLiteral("Resize Chart to max"), "btZoom");
    ChartSave = tool(TeeCommander2, QStringLiteral("Save"), QStringLiteral("Save current settings to PID.tee file"),
                     "ChartSave");
    btCopy = tool(TeeCommander2, QStringLiteral("Copy"), QStringLiteral("Copy to clipboard"), "btCopy");

    TeeCommander1 = new QToolBar(area);
    TeeCommander1->setObjectName(QStringLiteral("TeeCommander1"));
    TeeCommander1->setOrientation(Qt::Vertical);
    TeeCommander1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    LedValue1 = new QLabel(area);
    LedValue1->setObjectName(QStringLiteral("LedValue1"));
    LedValue1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LedValue1->setMinimumWidth(130);
    // It starts in the current look; SetLed and MarkLedStale swap the style as readings arrive or
    // grow old.
    LedValue1->setStyleSheet(LedStyle(false));
    TeeCommander1->addWidget(LedValue1);
    btClear = tool(TeeCommander1, QStringLiteral("Clear disabled series"), QStringLiteral("Clear disabled series"),
                   "btClear");

    auto* side = new QVBoxLayout;
    side->addWidget(TeeCommander1);
    // Wrapped: on one line it set the page's width, wider than the window's own.
    auto* runsCaption = new QLabel(QStringLiteral("Runs (uncheck to hide, Delete to remove):"), area);
    runsCaption->setWordWrap(true);
    side->addWidget(runsCaption);
    // The run list takes the side column's spare height but is capped at 240 px wide.
    side->addWidget(chart_->List(), 1);
    chart_->List()->setMaximumWidth(240);

    auto* chartColumn = new QVBoxLayout;
    chartColumn->addWidget(TeeCommander2);
    chartColumn->addWidget(chart_->Plot(), 1);
    auto* layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(chartColumn, 1);
    layout->addLayout(side);

    connect(btZoom, &QToolButton::clicked, this, &TPIDPage::btZoomClick);
    connect(ChartSave, &QToolButton::clicked, this, &TPIDPage::ChartSaveClick);
    connect(btCopy, &QToolButton::clicked, this, &TPIDPage::btCopyClick);
    connect(btClear, &QToolButton::clicked, this, &TPIDPage::btClearClick);
}

QPushButton* TPIDPage::SetCoefficientButton(int i) const
{
    // Any index other than 0 or 1 gives the differential button.
    return i == 0 ? JvSpeedButton1 : i == 1 ? JvSpeedButton2 : JvSpeedButton3;
}

QString TPIDPage::ChartFile()
{
    // The data folder, not the current one: a program started from the desktop may stand in a
    // folder it cannot write.
    return DataFolder.isEmpty() ? QString() : DataFolder + QStringLiteral("PID.tee");
}

int TPIDPage::Period() const
{
    return spinTelTime->value();
}

void TPIDPage::Tell(const QString& text, const QString& caption)
{
    // An empty caption falls back to the program title; every such message is a warning with a
    // single OK button.
    Context().Prompts().Message(Context().Window(), caption.isEmpty() ? QString::fromUtf8(kProgramTitle) : caption,
                                text, QMessageBox::Warning, QMessageBox::Ok);
}

void TPIDPage::SetLed(const QString& text)
{
    // A fresh reading removes the old mark and restores the bright style before the text is shown.
    if (IsStale(LedValue1)) {
        ClearStale(LedValue1);
        LedValue1->setStyleSheet(LedStyle(false));
    }
    // ledText_ keeps the last text, so MarkLedStale can tell apart an LED that never showed a
    // value.
    ledText_ = text;
    LedValue1->setText(text);
}

void TPIDPage::MarkLedStale(const QString& why)
{
    // There is nothing to grey on an empty LED, for example after a channel change has cleared it.
    if (ledText_.isEmpty())
        return;
    // The style sheet's colour outdoes the palette that MarkStale greys.
    MarkStale(LedValue1, why);
    LedValue1->setStyleSheet(LedStyle(true));
}

void TPIDPage::EndMissedPolls()
{
    // Dropping missedNote_ ends the busy note raised for missed polls.
    missedNote_.reset();
    if (restartNote_.isEmpty())
        return;
    // Only our own word goes: another action may have written the status line since.
    if (auto* main = qobject_cast<QMainWindow*>(window()); main && main->statusBar()->currentMessage() == restartNote_)
        main->statusBar()->clearMessage();
    restartNote_.clear();
}

bool TPIDPage::FieldsValid(std::initializer_list<TValueField*> fields)
{
    QStringList refused;
    for (TValueField* field : fields)
        if (!field->Valid()) {
            const QString name = field == spinKP   ? QStringLiteral("Proportional coefficient")
                                 : field == spinKI ? QStringLiteral("Integral coefficient")
                                 : field == spinKD ? QStringLiteral("Differential coefficient")
                                                   : QStringLiteral("PID Setpoint");
            refused << name + QStringLiteral(": ") + field->Refusal();
        }
    if (refused.isEmpty())
        return true;
    refused << QStringLiteral("Nothing was sent.");
    Context().Prompts().Message(Context().Window(), QStringLiteral("Input ERROR!"), refused.join(QLatin1Char('\n')),
                                QMessageBox::Critical, QMessageBox::Ok);
    return false;
}

void TPIDPage::MarkFieldsStale(const QString& why)
{
    // Empty fields were never read and hold no old value, so they get no mark.
    for (TValueField* field : {spinKP, spinKI, spinKD, spinSetPointPID})
        if (!field->text().isEmpty())
            MarkStale(field, why);
}

// ---------------------------------------------------------------- opening and channel

void TPIDPage::Execute()
{
    // On opening, the channel to read is the one the radio buttons show.
    const int channel = chnPid2->isChecked() ? 1 : 0;
    TBusyNote wait(this, QStringLiteral("Reading the PID setpoint and coefficients of %1...").arg(ChannelText(channel)));
    bool noReply = false;
    // Only an open command interface is asked for values; otherwise noReply stays false and the
    // ADC mask read is still tried.
    if (Context().CurrentPort().IsOpenedCommandInterface()) {
        logic_.OpenTelemetry();
        const TPidTuning::TChannelValues values = logic_.SelectChannel(channel);
        ShowValues(values);
        noReply = values.NoReply;
    }
    // A controller that did not answer the reads above is not asked once more.
    if (!noReply && logic_.ReadAdcMask()) {
        // Tag 1 mutes CheckGroupADCChange while the boxes are set from the mask, so showing the
        // read mask does not write it back.
        CheckGroupADC->setProperty("Tag", 1);
        for (int i = 0; i < 7; ++i)
            adcItems_[i]->setChecked(logic_.FAdcMask & (1u << i));
        CheckGroupADC->setProperty("Tag", 0);
    }
}

void TPIDPage::chnPid1Click()
{
    // Both buttons report toggles; the one now checked chooses.
    QRadioButton* chosen = chnPid2->isChecked() ? chnPid2 : chnPid1;
    // sender() is null for a direct call, which then reads whichever channel is checked; a toggle
    // from the button going off returns here.
    if (sender() && sender() != chosen)
        return;
    const int channel = chosen == chnPid2 ? 1 : 0;
    // The LED showed the other channel.
    SetLed(QString());
    TBusyNote wait(this, QStringLiteral("Reading the PID setpoint and coefficients of %1...").arg(ChannelText(channel)));
    ShowValues(logic_.SelectChannel(channel));
}

// Rereads the current channel's values under a busy note with the given wording; AUTO-PID uses it
// once the controller answers.
void TPIDPage::ReadAndShowValues(const QString& what)
{
    TBusyNote wait(this, what);
    ShowValues(logic_.ReadChannelValues());
}

void TPIDPage::ShowValues(const TPidTuning::TChannelValues& values)
{
    // Every field shows this channel's value, or nothing: never one left from the other channel.
    auto show = [](TValueField* field, const std::optional<double>& value, const std::optional<double>& asRead,
                   const QString& cause) {
        // Clearing first drops any old mark from the previous channel before the new value or the
        // unknown state goes in.
        ClearStale(field);
        if (value)
            field->ShowValue(*value);
        else if (asRead)
            field->ShowValue(*asRead);   // marked by the field: outside its range
        else
            field->ShowUnknown(QStringLiteral("not read: ") + cause);
        // Only a value that was read but refused keeps its cause as a tooltip; an unread field
        // carries the cause in its own text.
        if (!value && asRead && !cause.isEmpty())
            field->setToolTip(cause);
    };
    show(spinSetPointPID, values.Setpoint, values.AsRead.Setpoint, values.SetpointCause);
    show(spinKP, values.Kp, values.AsRead.Kp, values.CoefficientsCause);
    show(spinKI, values.Ki, values.AsRead.Ki, values.CoefficientsCause);
    show(spinKD, values.Kd, values.AsRead.Kd, values.CoefficientsCause);
    QStringList problems = values.Problems;
    // The advice to reopen the port is added only when there are problems and the device reports
    // its port gone.
    if (!problems.isEmpty() && Context().Device() && PortGone(*Context().Device()))
        problems << QStringLiteral("The port is gone: close it, check the line and open it again.");
    ShowOutcome(lbPidNote, QString(), problems, values.Stopped);
}

void TPIDPage::SetRunning(bool running)
{
    // STOP is left enabled either way; only START and the channel buttons follow the run.
    btStartPid->setEnabled(!running);
    // A channel change during a run would plot a channel the controller was not asked for.
    chnPid1->setEnabled(!running);
    chnPid2->setEnabled(!running);
}

// ---------------------------------------------------------------- START, STOP, timer

void TPIDPage::btStartPidClick()
{
    // The timer stops first, so no step runs while the start commands go out, and any notes from a
    // previous run's missed polls end.
    TimerPID->stop();
    EndMissedPolls();
    // Nothing is sent unless all four fields pass, and the dereferences below rely on that check.
    if (!FieldsValid({spinKP, spinKI, spinKD, spinSetPointPID}))
        return;
    TPidTuning::TStartInput input;
    input.Kp = *spinKP->Valid();
    input.Ki = *spinKI->Valid();
    input.Kd = *spinKD->Valid();
    input.Setpoint = *spinSetPointPID->Valid();
    input.Period = Period();
    TPidTuning::TOutcome outcome;
    {
        TBusyNote wait(this, QStringLiteral("Starting PID regulation of %1...").arg(ChannelText(logic_.FPidChannel)));
        outcome = logic_.Start(input);
    }
    // A status read during the start is handed to the context whatever the outcome.
    if (logic_.StatusRead) {
        const TPidTuning::TStatus& s = logic_.LastStatus();
        Context().StoreDeviceStatus(s.Board, s.Channel1, s.Channel2);
    }
    // An out-of-range outcome is shown as a critical input error, like a field refusal; other
    // failures go through Tell as a warning.
    if (outcome.Result == TPidTuning::TOutcome::OutOfRange) {
        Context().Prompts().Message(Context().Window(), QStringLiteral("Input ERROR!"), outcome.Message,
                                    QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    if (!outcome.Ok()) {
        Tell(outcome.Message);
        return;
    }
    // The series is named after the coefficients with three decimals each: Kp 1.5, Ki 0.2 and Kd 0
    // give "1.500 0.200 0.000".
    const QString three = QStringLiteral("0.000");
    current_ = chart_->AddSeries(FormatFloat(three, input.Kp) + QLatin1Char(' ') + FormatFloat(three, input.Ki) +
                                 QLatin1Char(' ') + FormatFloat(three, input.Kd));
    // current_ receives the points in TimerPIDTimer, which plots only while START is disabled.
    SetRunning(true);
    TimerPID->start();
}

void TPIDPage::btStopPidClick()
{
    EndMissedPolls();
    // Polling ends before the stop command, so no step competes with it for the controller.
    TimerPID->stop();
    TPidTuning::TOutcome outcome;
    {
        TBusyNote wait(this, QStringLiteral("Stopping the regulation of %1 (0x35)...").arg(ChannelText(logic_.FPidChannel)));
        outcome = logic_.Stop(Period());
    }
    // The buttons come back even when STOP fails, and the LED's cause says which way it went.
    SetRunning(false);
    MarkLedStale(outcome.Ok() ? QStringLiteral("the last reading before STOP")
                              : QStringLiteral("the last reading before STOP, which failed"));
    if (!outcome.Ok())
        Tell(outcome.Message);
}

void TPIDPage::TimerPIDTick()
{
    // A step takes one streamed record, so steps that come late (the window was held, or the
    // stream is as fast as the timer) would leave the chart ever further behind the
    // controller: the records that waited meanwhile are plotted now, a bounded batch a tick.
    constexpr int kStreamBatch = 64;
    // The loop runs at most 64 steps a tick, so up to 6,400 records a second at 10 ms. It ends
    // early when a step stops the timer, the source is not the stream (FTelemetrySource 1), there
    // is no device, or the backlog is empty.
    for (int i = 0; i < kStreamBatch; ++i) {
        TimerPIDTimer();
        CKr7700Device* device = Context().Device();
        if (!TimerPID->isActive() || logic_.FTelemetrySource != 1 || !device || device->TelemetryBacklogSize() == 0)
            return;
    }
}

void TPIDPage::TimerPIDTimer()
{
    // One step of logic_ per call, then checks in this order: run ended, failed counter restart,
    // missed polls, no record, a record without a point, and a point.
    const TPidTuning::TStep step = logic_.Step(Period());
    // A step that ends the run stops polling, greys the LED with the step's cause and tells the
    // user.
    if (step.StopTimer) {
        TimerPID->stop();
        EndMissedPolls();
        MarkLedStale(QStringLiteral("the PID chart stopped: ") + step.Cause);
        Tell(step.Message);
        return;
    }
    if (!step.ResendFailed.isEmpty()) {
        // The record stays pending until the counter starts again: the chart waits meanwhile,
        // and until the next try the window is the user's, so the word goes without the busy
        // cursor and says how to end it.
        missedNote_.reset();
        restartNote_ = QStringLiteral("The telemetry counter could not be restarted (0x40): %1; trying again in a "
                                      "second (STOP ends the run)...")
                           .arg(step.ResendFailed);
        if (auto* main = qobject_cast<QMainWindow*>(window()))
            main->statusBar()->showMessage(restartNote_);
        return;
    }
    if (step.Missed > 0) {
        // The next polls may each wait out a reply time-out: say so while they do.
        const QString text = QStringLiteral("No usable reply to the telemetry request (0x46): %1; trying again (%2 of %3 "
                                            "failed)...")
                                 .arg(step.Cause)
                                 .arg(step.Missed)
                                 .arg(TPidTuning::kMaxMissedPolls);
        // Reset before make_unique so the old note ends before the new one starts, rather than the
        // two overlapping.
        missedNote_.reset();
        missedNote_ = std::make_unique<TBusyNote>(this, text);
        return;
    }
    // With no record this tick, the notes already shown stay as they are.
    if (!step.Record)
        return;
    // Any record ends the missed-poll and restart notes, even one that carries no point.
    EndMissedPolls();
    if (!step.Present)
        return;
    // Points go to the run only while START is disabled and a series exists; the LED shows the
    // value either way, with two decimals.
    if (!btStartPid->isEnabled() && current_)
        chart_->AddPoint(current_, step.X, step.Y);
    SetLed(FormatFloat(QStringLiteral("0.00"), step.Y));
}

void TPIDPage::TabPIDHide()
{
    // Runs when another page takes this one's place, and at shutdown: polling ends, then the
    // controller's telemetry output is switched off.
    EndMissedPolls();
    TimerPID->stop();
    TPidTuning::TOutcome outcome;
    if (CKr7700Device* device = Context().Device()) {
        TBusyNote wait(this, QStringLiteral("Switching the telemetry output off (0x40)..."));
        // One try: a silent controller holds the window one reply time-out here, and the page
        // opened next asks it nothing more (its action shares this verdict).
        CKr7700Device::TFirstNoReplyEnds oneWait(*device);
        outcome = logic_.StopTelemetryOutput(Period());
    }
    if (outcome.Ok()) {
        MarkLedStale(QStringLiteral("the telemetry was switched off when the page was left"));
        return;
    }
    const QString text = outcome.Message + QStringLiteral(" The controller may still be sending telemetry.");
    MarkLedStale(QStringLiteral("the last reading before the page was left. ") + text);
    // The page is out of view: the window's status line is where the user looks now. It is
    // written once the action that left the page is over, whose own busy notes would wipe it.
    if (QPointer<QMainWindow> main = qobject_cast<QMainWindow*>(Context().Window()))
        QTimer::singleShot(0, this, [main, text] {
            if (main)
                main->statusBar()->showMessage(QStringLiteral("Leaving the PID page: ") + text, 15000);
        });
}

// ---------------------------------------------------------------- Set buttons and ADC

void TPIDPage::JvSpeedButton1Click()
{
    // All three coefficients are checked and written together, whichever of the three buttons was
    // clicked.
    if (!FieldsValid({spinKP, spinKI, spinKD}))
        return;
    TPidTuning::TOutcome outcome;
    {
        TBusyNote wait(this, QStringLiteral("Writing the PID coefficients of %1 (0x31)...").arg(ChannelText(logic_.FPidChannel)));
        outcome = logic_.WriteCoefficients(*spinKP->Valid(), *spinKI->Valid(), *spinKD->Valid());
    }
    if (!outcome.Ok())
        Tell(outcome.Message);
}

void TPIDPage::JvSpeedButton4Click()
{
    if (!FieldsValid({spinSetPointPID}))
        return;
    TPidTuning::TOutcome outcome;
    {
        TBusyNote wait(this, QStringLiteral("Writing the PID setpoint of %1 (0x34)...").arg(ChannelText(logic_.FPidChannel)));
        // The setpoint is sent in the unit the field shows; logic_ receives it as is.
        outcome = logic_.WriteSetpoint(*spinSetPointPID->Valid());
    }
    if (!outcome.Ok())
        Tell(outcome.Message);
}

void TPIDPage::CheckGroupADCChange(int item, bool checked)
{
    // A nonzero Tag means the code itself is setting the boxes, so those changes are not sent to
    // the controller.
    if (CheckGroupADC->property("Tag").toInt() != 0)
        return;
    const std::optional<uint8_t> mask = TPidTuning::ToggleAdc(logic_.FAdcMask, item, checked);
    // When ToggleAdc refuses the change, the box is checked again under the Tag guard and no mask
    // is written.
    if (!mask) {
        // The last channel stays on.
        CheckGroupADC->setProperty("Tag", 1);
        adcItems_[item]->setChecked(true);
        CheckGroupADC->setProperty("Tag", 0);
        return;
    }
    logic_.WriteAdcMask(*mask);
}

// ---------------------------------------------------------------- AUTO-PID

void TPIDPage::RzBitBtn13Click()
{
    // A click while a wait is already running is ignored.
    if (autoPidWait_->Running())
        return;
    TPidTuning::TOutcome outcome;
    {
        TBusyNote wait(this, QStringLiteral("Starting AUTO-PID on %1 (0x51)...").arg(ChannelText(logic_.FPidChannel)));
        outcome = logic_.StartAutoPid();
    }
    if (!outcome.Ok()) {
        Tell(outcome.Message);
        return;
    }
    CKr7700Device* device = Context().Device();
    // The time-out from the settings is clamped: 0 or 100000 s falls back to 600 s, while 3600 s
    // is kept.
    int seconds = Context().Settings().ReadInteger(kParams, QStringLiteral("AutoPidTimeout"), kDefaultAutoPidTimeout);
    if (seconds <= 0 || seconds > 24 * 3600)
        seconds = kDefaultAutoPidTimeout;

    // Whether polling ran is remembered so AutoPidFinished can restart it; stopping the timer
    // keeps telemetry steps off the controller during the probe.
    timerBeforeAutoPid_ = TimerPID->isActive();
    TimerPID->stop();
    // The main window stays disabled until EndAutoPidWait enables it again, whatever the outcome.
    Context().Window()->setEnabled(false);
    // A window of its own, so that it stays usable while the main window is disabled.
    delete autoPidBox_;
    // A range of 0..0 makes a busy indicator without a percentage; with auto close and auto reset
    // off, only EndAutoPidWait removes the dialog.
    autoPidBox_ = new QProgressDialog(QStringLiteral("AUTO-PID is tuning channel #%1.\nWaiting for the controller: 0 sec")
                                          .arg(logic_.FPidChannel + 1),
                                      QStringLiteral("Cancel"), 0, 0);
    autoPidBox_->setObjectName(QStringLiteral("AutoPidBox"));
    autoPidBox_->setWindowTitle(QStringLiteral("AUTO-PID"));
    autoPidBox_->setAutoClose(false);
    autoPidBox_->setAutoReset(false);
    autoPidBox_->setMinimumDuration(0);
    autoPidBox_->setMinimumWidth(360);
    connect(autoPidBox_, &QProgressDialog::canceled, autoPidWait_, &TProbeWait::Cancel);
    if (QWidget* window = Context().Window())
        autoPidBox_->move(window->geometry().center() - QPoint(180, 60));
    autoPidBox_->show();
    autoPidTick_->start();
    // The probe lambda holds the device pointer by value, and the wait gets the clamped time-out;
    // the outcome arrives at AutoPidFinished.
    autoPidWait_->Start([device] { return TPidTuning::AutoPidProbe(*device); },
                        TPidTuning::AutoPidOptions(std::chrono::seconds(seconds)));
}

// Undoes RzBitBtn13Click's setup for every kind of ending. A second call only stops the tick and
// enables the window again, because the dialog pointer is already null.
void TPIDPage::EndAutoPidWait()
{
    autoPidTick_->stop();
    if (autoPidBox_) {
        autoPidBox_->hide();
        // deleteLater lets any signal the dialog is still delivering finish before it is
        // destroyed.
        autoPidBox_->deleteLater();
        autoPidBox_ = nullptr;
    }
    if (QWidget* window = Context().Window())
        window->setEnabled(true);
}

void TPIDPage::AutoPidFinished(TProbeWait::Outcome outcome)
{
    // The elapsed time is taken first, for the messages below.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(autoPidWait_->Elapsed()).count();
    EndAutoPidWait();
    // Any outcome but Answered leaves the fields marked old, since the controller may have changed
    // the values.
    if (outcome != TProbeWait::Outcome::Answered)
        MarkFieldsStale(QStringLiteral("from before AUTO-PID, which may have changed them; not read again"));
    if (outcome == TProbeWait::Outcome::Answered)
        ReadAndShowValues(QStringLiteral("Reading the PID setpoint and coefficients AUTO-PID found..."));
    else if (outcome == TProbeWait::Outcome::PortGone)
        Tell(QStringLiteral("AUTO-PID: the wait ended after %1 s: %2. The controller may still be tuning; its "
                            "coefficients were not read. Close the port, check the line and open it again.")
                 .arg(seconds)
                 .arg(PortGoneText()));
    else if (outcome == TProbeWait::Outcome::Cancelled)
        Tell(QStringLiteral("AUTO-PID: the wait was cancelled after %1 s. The controller may still be tuning; its "
                            "coefficients were not read.")
                 .arg(seconds));
    else
        Tell(QStringLiteral("AUTO-PID: the controller did not finish within %1 s. It may still be tuning; its "
                            "coefficients were not read.")
                 .arg(seconds));
    // Polling resumes only if it ran before AUTO-PID and the port did not vanish.
    if (timerBeforeAutoPid_ && outcome != TProbeWait::Outcome::PortGone)
        TimerPID->start();
}

// ---------------------------------------------------------------- chart tools

void TPIDPage::btClearClick()
{
    chart_->RemoveInactive();
}

void TPIDPage::btZoomClick()
{
    chart_->ResizeToMax();
}

void TPIDPage::ChartSaveClick()
{
    QString error;
    const QString path = ChartFile();
    // With no data folder, SaveChartLook is not called and the message names the missing folder
    // instead of an error.
    if (path.isEmpty() || !SaveChartLook(path, chart_->Look(TemperatureOffset), &error))
        Tell(QStringLiteral("The chart settings were not saved to PID.tee: ") +
             (path.isEmpty() ? QStringLiteral("there is no data folder") : error));
}

void TPIDPage::btCopyClick()
{
    QApplication::clipboard()->setPixmap(chart_->Picture());
}

void TPIDPage::RestoreChartLook()
{
    const QString path = ChartFile();
    // A missing file keeps the chart's current look without a word; an unreadable one is logged
    // and replaced by the default look.
    if (!path.isEmpty() && QFile::exists(path)) {
        QString error;
        if (const std::optional<TChartLook> look = LoadChartLook(path, &error)) {
            chart_->ApplyLook(*look, TemperatureOffset);
        } else {
            const QString line = QStringLiteral("PID.tee not used, the default chart look stands: ") + error;
            qCWarning(lcPid).noquote() << line;
            if (ErrorHandler* log = ErrorHandler::Instance())
                log->WriteLine(line);
            chart_->ApplyLook(TChartLook::Default(), TemperatureOffset);
        }
    }
    // Only the look is kept, never runs.
    chart_->RemoveAllSeries();
}

// ---------------------------------------------------------------- frame moments

void TPIDPage::UnitLabelsChanged()
{
    // An offset of 0 means kelvin; any other offset is shown as Celsius.
    const bool kelvin = TemperatureOffset == 0.0;
    lblSetPointPID->setText(kelvin ? QStringLiteral("PID Setpoint [K]") : QStringLiteral("PID Setpoint [°C]"));
    // An old setpoint stays old in the other unit (ShiftTemperatures converts it); the range
    // check redraws the field, so its mark is put back after it.
    const bool old = IsStale(spinSetPointPID);
    const QString why = StaleCause(spinSetPointPID);
    ClearStale(spinSetPointPID);
    // The new unit's lower bound comes from SetpointMin; the upper bound stays kSetpointMax.
    spinSetPointPID->SetRange(TPidTuning::SetpointMin(), TPidTuning::kSetpointMax);
    if (old)
        MarkStale(spinSetPointPID, why);
    // A field left empty (not read) stays so: the object's cache may hold an older value.
    else if (!spinSetPointPID->text().isEmpty())
        if (const std::optional<double> setpoint = logic_.CachedSetpoint())
            spinSetPointPID->ShowValue(*setpoint);
    // The LED's value was in the old unit, so it is cleared.
    SetLed(QString());
}

void TPIDPage::ShiftTemperatures(double delta)
{
    chart_->ShiftTemperatures(delta);
    // Only an old setpoint is shifted here; a current one is shown again from the cache by
    // UnitLabelsChanged.
    if (!IsStale(spinSetPointPID))
        return;
    if (const std::optional<double> shown = spinSetPointPID->Number()) {
        const QString why = StaleCause(spinSetPointPID);
        ClearStale(spinSetPointPID);
        // For example, an old 300.00 shown with a delta of -273.15 becomes 26.85 and keeps its
        // mark and cause.
        spinSetPointPID->ShowValue(*shown + delta);
        MarkStale(spinSetPointPID, why);
    }
}

void TPIDPage::StopWork()
{
    // The AUTO-PID wait probes the controller: it ends before the ports close, and its outcome
    // is dropped with it.
    if (autoPidWait_->Running()) {
        autoPidWait_->Stop();
        EndAutoPidWait();
    }
}

void TPIDPage::Shutdown()
{
    // The wait and its dialog go before TabPIDHide talks to the controller, so the probe and the
    // switch-off never run together.
    autoPidWait_->Stop();
    EndAutoPidWait();
    TabPIDHide();
}

bool TPIDPage::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the pointer kept at install time: while the main window is taken down, its
    // events still pass here after the page context is gone.
    if (watched && watched == filteredWindow_) {
        // restored_ limits loading the look to the window's first Show, not every restore from
        // minimised.
        if (event->type() == QEvent::Show && !restored_) {
            restored_ = true;
            RestoreChartLook();
        } else if (event->type() == QEvent::Close && autoPidWait_->Running()) {
            autoPidWait_->Stop();
            EndAutoPidWait();
        }
    }
    // Every event still goes on to the base filter; this one never consumes any.
    return TYelstroPage::eventFilter(watched, event);
}
