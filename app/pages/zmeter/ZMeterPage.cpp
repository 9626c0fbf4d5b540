/*
 * Builds the Z-meter page and drives TZMeter from it: two channel groups with a reference label
 * and Get Reference, Start Rmetr and Start Zmetr buttons, a result label with Get Result and
 * Storage, a note line and the help text. Each button's reads go through one TCommandRun, so once
 * a request gets no reply the later steps of that run are not sent, and ShowNote lists the run's
 * problems. An accepted start disables the main window, shows a marquee and runs a TProbeWait that
 * probes the controller while a one-second timer shows the elapsed time. Thread_ZFinished then
 * reads the result and emits WaitEnded; the destructor, StopWork, Shutdown and the main window's
 * close event all stop the wait.
 */
#include "app/pages/zmeter/ZMeterPage.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/BusyNote.h"
#include "app/common/Clock.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/StaleMark.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/shared/CommandRun.h"
#include "app/pages/shared/PageWidgets.h"
#include "app/ports/CommandFailureText.h"

namespace {
// Dynamic property a reference label gets once it has shown a read reference; it decides whether a
// later failure greys the old text as stale or writes "not read".
constexpr const char* kReadMark = "krReferenceRead";

// Why a step that a stopped run never sent has no value.
QString NotSentText(const TCommandRun& run)
{
    return QStringLiteral("not sent after \"%1\" got no reply").arg(run.StoppedAt());
}
} // namespace

TZMeterPage::TZMeterPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabZMeter"), QStringLiteral(""), 0, QStringLiteral("10. Z-meter"), parent),
      logic_([this]() -> CKr7700Device* { return Context().Device(); })
{
    auto* main = new QGroupBox(QStringLiteral("Z-metry"), this);
    main->setObjectName(QStringLiteral("GroupZMeter"));

    // ChannelGroup fills the label, button and layout members through its reference parameters.
    GroupChannel1 = ChannelGroup(0, lbReference_0, btGetRefZ_0, btStartR_0, btStartZ_0, layout1_);
    GroupChannel2 = ChannelGroup(1, lbReference_1, btGetRefZ_1, btStartR_1, btStartZ_1, layout2_);

    // One marquee for both channels: it starts in channel 1's group, and StartMeasurement moves it
    // to the group and row of the pressed button.
    progress_Z0 = new QProgressBar(GroupChannel1);
    progress_Z0->setObjectName(QStringLiteral("progress_Z0"));
    progress_Z0->setRange(0, 0);   // a marquee: busy, no position
    progress_Z0->setTextVisible(false);
    progress_Z0->setMaximumWidth(140);
    progress_Z0->hide();

    lbResult_Z = new QLabel(TZMeter::kNoResultText, main);
    lbResult_Z->setObjectName(QStringLiteral("lbResult_Z"));
    lbResult_Z->setWordWrap(true);
    lbResult_Z->setMinimumWidth(320);
    QFont bold = lbResult_Z->font();
    bold.setBold(true);
    lbResult_Z->setFont(bold);
    btGetResultZ = new QPushButton(QStringLiteral("Get Result of Z-meter"), main);
    btGetResultZ->setObjectName(QStringLiteral("btGetResultZ"));
    btStorageZ = new QPushButton(QStringLiteral("&Storage"), main);
    btStorageZ->setObjectName(QStringLiteral("btStorageZ"));
    btStorageZ->setToolTip(QStringLiteral("Storage Result as reference"));
    // Enabled only by a valid result in ReadResult.
    btStorageZ->setEnabled(false);
    lbZNote = MakeResultLabel(main, QStringLiteral("lbZNote"));

    HTMLLabelZ = new QLabel(main);
    HTMLLabelZ->setObjectName(QStringLiteral("HTMLLabelZ"));
    HTMLLabelZ->setWordWrap(true);
    HTMLLabelZ->setTextFormat(Qt::RichText);
    HTMLLabelZ->setText(QStringLiteral(
        "<p><b>Z-metry</b></p>"
        "<p>The device measures the resistance R of a TEC module, its figure of merit Z and its time "
        "constant tau by itself. The measurement takes a long time: up to five minutes.</p>"
        "<p>While it measures, the device receives no commands and creates no telemetry frames. Its LED "
        "indication stops, and starts again when the measurement is over; the program then reads the "
        "result.</p>"
        "<p>Before a measurement the TEC module must have been switched off long enough to reach thermal "
        "equilibrium; otherwise the TEC voltage is too big and the Z-meter does not work.</p>"
        "<p><b>Storage</b> keeps the last result in the device as the reference of its channel, so that "
        "the module's degradation can be followed over its service life.</p>"));

    auto* channels = new QHBoxLayout;
    channels->addWidget(GroupChannel1);
    channels->addWidget(GroupChannel2);
    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(btGetResultZ);
    resultRow->addWidget(btStorageZ);
    resultRow->addStretch(1);
    // The help text runs under the controls across the whole page: beside them, in what is left
    // of a window of the program's own width, it was a narrow column longer than the page.
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->addLayout(channels);
    mainLayout->addSpacing(8);
    mainLayout->addWidget(lbResult_Z);
    mainLayout->addLayout(resultRow);
    mainLayout->addWidget(lbZNote);
    mainLayout->addSpacing(8);
    mainLayout->addWidget(HTMLLabelZ);
    PageLayout()->insertWidget(1, main, 0);   // as tall as its content; the page's stretch below

    TimerWaitZ = new QTimer(this);
    TimerWaitZ->setObjectName(QStringLiteral("TimerWaitZ"));
    TimerWaitZ->setInterval(1000);
    Thread_Z = new TProbeWait(this);
    Thread_Z->setObjectName(QStringLiteral("Thread_Z"));

    // Both Get Reference buttons share one slot, which takes the channel from the sender's "Tag"
    // property; the four start buttons likewise share one slot.
    for (QPushButton* b : {btGetRefZ_0, btGetRefZ_1})
        connect(b, &QPushButton::clicked, this, &TZMeterPage::btGetRefZ_0Click);
    for (QPushButton* b : {btStartR_0, btStartR_1, btStartZ_0, btStartZ_1})
        connect(b, &QPushButton::clicked, this, &TZMeterPage::btStartR_0Click);
    connect(btGetResultZ, &QPushButton::clicked, this, &TZMeterPage::btGetResultZClick);
    connect(btStorageZ, &QPushButton::clicked, this, &TZMeterPage::btStorageZClick);
    connect(TimerWaitZ, &QTimer::timeout, this, &TZMeterPage::TimerWaitZTimer);
    connect(Thread_Z, &TProbeWait::Finished, this, &TZMeterPage::Thread_ZFinished);

    // The wait must end before the window closes its ports and deletes the controller object.
    if (QWidget* window = Context().Window()) {
        // The window is kept in filteredWindow_ so eventFilter can recognise its close without
        // asking the context.
        window->installEventFilter(this);
        filteredWindow_ = window;
    }
}

TZMeterPage::~TZMeterPage()
{
    // The probe thread must not outlive the page or keep probing a controller that may be deleted
    // with the window.
    Thread_Z->Stop();
}

QGroupBox* TZMeterPage::ChannelGroup(int channel, QLabel*& reference, QPushButton*& getRef, QPushButton*& startR,
                                     QPushButton*& startZ, QGridLayout*& layout)
{
    const QString n = QString::number(channel);
    auto* group = new QGroupBox(channel == 0 ? QStringLiteral("Channel #1") : QStringLiteral("Channel #2"), this);
    group->setObjectName(channel == 0 ? QStringLiteral("GroupZChannel1") : QStringLiteral("GroupZChannel2"));
    // The group's "Tag" is the channel that StartMeasurement reads from the start button's parent.
    group->setProperty("Tag", channel);
    reference = new QLabel(group);
    reference->setObjectName(QStringLiteral("lbReference_") + n);
    // Room for a whole reference, so that the group keeps its width when one is read.
    reference->setMinimumWidth(reference->fontMetrics().horizontalAdvance(QStringLiteral("R 99.99; Z 9.99E-03; tau 999.99")));
    getRef = new QPushButton(QStringLiteral("Get Reference"), group);
    getRef->setObjectName(QStringLiteral("btGetRefZ_") + n);
    getRef->setProperty("Tag", channel);
    startR = new QPushButton(QStringLiteral("Start Rmetr"), group);
    startR->setObjectName(QStringLiteral("btStartR_") + n);
    // The start buttons' "Tag" is the kind passed with 0x37: 1 for the R-meter, 0 for the Z-meter.
    startR->setProperty("Tag", 1);
    startZ = new QPushButton(QStringLiteral("Start Zmetr"), group);
    startZ->setObjectName(QStringLiteral("btStartZ_") + n);
    startZ->setProperty("Tag", 0);
    layout = new QGridLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("Reference:"), group), 0, 0);
    layout->addWidget(reference, 0, 1, 1, 2);
    layout->addWidget(getRef, 1, 0);
    layout->addWidget(startR, 2, 0);
    layout->addWidget(startZ, 3, 0);
    layout->setColumnStretch(2, 1);
    // Column 1 holds the reference and, while a measurement runs, the marquee beside the pressed
    // button.
    layout->setColumnMinimumWidth(1, 140);
    return group;
}

bool TZMeterPage::Waiting() const
{
    return Thread_Z->Running();
}

// Needs both a controller object and an open command interface. Otherwise only references that
// were read before are greyed as stale, labels never read keep their text, and the note says
// nothing was read.
bool TZMeterPage::Connected()
{
    if (Context().Device() && Context().CurrentPort().IsOpenedCommandInterface())
        return true;
    for (int channel = 0; channel < 2; ++channel)
        if (Reference(channel)->property(kReadMark).toBool())
            MarkStale(Reference(channel), QStringLiteral("no controller is connected"));
    lbZNote->setText(QStringLiteral("No controller is connected: nothing was read."));
    return false;
}

void TZMeterPage::Execute()
{
    for (int channel = 0; channel < 2; ++channel) {
        // The buttons follow each channel's presence from the last channel status, and are set
        // before the connection check, so they change even when nothing is read.
        const bool present = Context().LastChannelStatus(channel).ChlPresent == 1;
        GetRefButton(channel)->setEnabled(present);
        StartRButton(channel)->setEnabled(present);
        StartZButton(channel)->setEnabled(present);
    }
    if (!Connected())
        return;
    // One run: a silent controller costs the first request's time-out, not all three.
    TBusyNote wait(this, QStringLiteral("Reading the Z-meter references and the last result..."));
    // Connected has just made sure the device is not null.
    TCommandRun run(*Context().Device());
    ReadReference(run, 0);
    ReadReference(run, 1);
    ReadResult(run);
    ShowNote(run);
}

void TZMeterPage::btGetRefZ_0Click()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    // Without a button as the sender, channel 0 is read.
    const int channel = button ? button->property("Tag").toInt() : 0;
    if (!Connected())
        return;
    TBusyNote wait(this, QStringLiteral("Reading the reference of channel #%1 (0x3F)...").arg(channel + 1));
    TCommandRun run(*Context().Device());
    ReadReference(run, channel);
    ShowNote(run);
}

void TZMeterPage::ReadReference(TCommandRun& run, int channel)
{
    // Taken before the step: if the run had already stopped, the label's cause names the step that
    // got no reply, not a failure text for a request that was never sent. For example, in Execute
    // a silent channel 0 leaves channel 1's reference unsent with NotSentText as its cause.
    const bool stoppedBefore = run.Stopped();
    // A channel other than 0 or 1 throws: the application's hook reports it to the error log.
    const std::optional<QString> text = logic_.ReferenceText(run, channel);
    ShowReference(channel, text, stoppedBefore ? NotSentText(run) : CommandFailureText(run.Device()));
}

void TZMeterPage::ShowReference(int channel, const std::optional<QString>& text, const QString& cause)
{
    QLabel* label = Reference(channel);
    // A read reference clears any stale mark and tooltip and sets the read mark, so later failures
    // grey it instead of replacing it.
    if (text) {
        ClearStale(label);
        label->setText(*text);
        label->setToolTip(QString());
        label->setProperty(kReadMark, true);
        return;
    }
    // A reference read before stays readable, greyed as old; none read yet says so.
    if (label->property(kReadMark).toBool()) {
        MarkStale(label, cause);
    } else {
        label->setText(QStringLiteral("not read"));
        label->setToolTip(QStringLiteral("not read: ") + cause);
    }
}

void TZMeterPage::ReadResult(TCommandRun& run, bool afterDeadline)
{
    const TZMeter::TResult result = logic_.ReadResult(run);
    // Follows Valid on every read, so a failed or unanswered read also disables Storage.
    btStorageZ->setEnabled(result.Valid);
    // After a wait that ran out, silence is what kNoResultText describes: the controller
    // never came back from its measurement.
    lbResult_Z->setText(afterDeadline && !result.Answered ? TZMeter::kNoResultText : result.Text);
}

void TZMeterPage::ShowNote(const TCommandRun& run, const QStringList& before)
{
    // Lines from the wait, such as the deadline note, come before the run's own problems.
    QStringList problems = before + run.Problems();
    // The advice about a gone port is added only when something went wrong.
    if (!problems.isEmpty() && Context().Device() && PortGone(*Context().Device()))
        problems << QStringLiteral("The port is gone: close it, check the line and open it again.");
    ShowOutcome(lbZNote, QString(), problems, StoppedText(run));
}

void TZMeterPage::btStartR_0Click()
{
    if (auto* button = qobject_cast<QPushButton*>(sender()))
        StartMeasurement(button);
}

void TZMeterPage::StartMeasurement(QPushButton* button)
{
    // A start while a wait runs, or with no controller object, is ignored.
    if (Thread_Z->Running() || !Context().Device())
        return;
    auto* group = qobject_cast<QGroupBox*>(button->parentWidget());
    const int channel = group ? group->property("Tag").toInt() : 0;
    const int kind = button->property("Tag").toInt();
    // The marquee moves beside the pressed button.
    QGridLayout* layout = channel == 0 ? layout1_ : layout2_;
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    layout->getItemPosition(layout->indexOf(button), &row, &column, &rowSpan, &columnSpan);
    // Reparenting hides the marquee; it is shown again only when the controller accepts the start.
    progress_Z0->setParent(group);
    layout->addWidget(progress_Z0, row, 1);
    // Whatever was read before no longer belongs to what the controller will measure.
    btStorageZ->setEnabled(false);

    lbZNote->clear();
    TZMeter::TStart start;
    {
        TBusyNote wait(this, QStringLiteral("Starting the measurement on channel #%1 (0x37)...").arg(channel + 1));
        start = logic_.Start(channel, kind);
    }
    // A refusal leaves the marquee hidden and puts the controller's status names or the transport
    // failure in the result label.
    if (!start.Started) {
        progress_Z0->hide();
        lbResult_Z->setText(start.Text);
        return;
    }
    progress_Z0->show();

    // The wait.
    ZMeterStartTime = Clock::Instance().Now();
    CKr7700Device* device = Context().Device();
    // The whole main window is disabled for the wait; Thread_ZFinished, StopWork and the close
    // filter enable it again.
    Context().Window()->setEnabled(false);
    lbResult_Z->setText(TZMeter::ElapsedText(std::chrono::milliseconds(0)));
    TimerWaitZ->start();
    // The probe runs on the wait's worker with the device pointer taken here, which is why the
    // wait has to end before the controller object can go.
    Thread_Z->Start([device] { return TZMeter::Probe(*device); }, TZMeter::WaitOptions());
}

void TZMeterPage::TimerWaitZTimer()
{
    // A tick that comes after the wait ended leaves the label as Thread_ZFinished set it.
    if (Thread_Z->Running())
        lbResult_Z->setText(TZMeter::ElapsedText(Thread_Z->Elapsed()));
}

void TZMeterPage::Thread_ZFinished(TProbeWait::Outcome outcome)
{
    TimerWaitZ->stop();
    Context().Window()->setEnabled(true);
    progress_Z0->hide();
    // Whole seconds, cut down: 299.9 s of waiting reads as 299.
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(Thread_Z->Elapsed()).count();
    CKr7700Device* device = Context().Device();
    // With the port gone or no controller object, no result is asked for; references read before
    // are greyed with the port-gone text.
    if (outcome == TProbeWait::Outcome::PortGone || !device) {
        // Nothing can be asked any more: no result, and what the page shows is from before.
        btStorageZ->setEnabled(false);
        lbResult_Z->setText(QStringLiteral("No result: ") + PortGoneText() + QLatin1Char('.'));
        for (int channel = 0; channel < 2; ++channel)
            if (Reference(channel)->property(kReadMark).toBool())
                MarkStale(Reference(channel), PortGoneText());
        ShowOutcome(lbZNote, QString(),
                    {QStringLiteral("The wait for the controller ended after %1 s: %2. Close the port, check the line and "
                                    "open it again.")
                         .arg(seconds)
                         .arg(PortGoneText())});
        emit WaitEnded();
        return;
    }
    QStringList before;
    // After the deadline the result is still read once; if that read gets no answer the result
    // label shows kNoResultText instead of the failure.
    if (outcome == TProbeWait::Outcome::DeadlinePassed)
        before << QStringLiteral("The controller did not answer within %1 s.").arg(seconds);
    bool answered = false;
    {
        TBusyNote wait(this, QStringLiteral("Reading the Z-meter result (0x3E)..."));
        TCommandRun run(*device);
        ReadResult(run, outcome == TProbeWait::Outcome::DeadlinePassed);
        // A run that did not stop means the 0x3E request got a reply.
        answered = !run.Stopped();
        ShowNote(run, before);
    }
    // The PID page's leaving step: telemetry off, its timer off. A controller that did not
    // answer the result would only keep the window waiting once more.
    if (answered)
        if (QWidget* window = Context().Window())
            if (QObject* pid = window->findChild<QObject*>(QStringLiteral("TabPID")))
                QMetaObject::invokeMethod(pid, "TabPIDHide", Qt::DirectConnection);
    // Emitted on this path as on the port-gone path, once per finished wait.
    emit WaitEnded();
}

void TZMeterPage::btGetResultZClick()
{
    if (!Connected())
        return;
    TBusyNote wait(this, QStringLiteral("Reading the Z-meter result (0x3E)..."));
    TCommandRun run(*Context().Device());
    ReadResult(run);
    ShowNote(run);
}

void TZMeterPage::btStorageZClick()
{
    QString error;
    bool stored = false;
    {
        // The busy note ends before a failure message box is shown.
        TBusyNote wait(this, QStringLiteral("Storing the result as the reference (0x38)..."));
        stored = logic_.Store(&error);
    }
    if (!stored) {
        Context().Prompts().Message(Context().Window(), QString::fromUtf8(kProgramTitle),
                                    QStringLiteral("The result could not be stored as the reference: ") + error,
                                    QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    // After a successful store both references are read again, so the labels show what the
    // controller now keeps.
    TBusyNote wait(this, QStringLiteral("Reading the references (0x3F)..."));
    TCommandRun run(*Context().Device());
    ReadReference(run, 0);
    ReadReference(run, 1);
    ShowNote(run);
}

void TZMeterPage::StopWork()
{
    // The wait probes the controller: it ends before the ports close, and its outcome is
    // dropped with it.
    if (Thread_Z->Running()) {
        Thread_Z->Stop();
        TimerWaitZ->stop();
        if (QWidget* window = Context().Window())
            window->setEnabled(true);
    }
}

void TZMeterPage::Shutdown()
{
    // Stops the wait and the timer whether or not a wait runs, and leaves the window's enabled
    // state as it is.
    Thread_Z->Stop();
    TimerWaitZ->stop();
}

bool TZMeterPage::eventFilter(QObject* watched, QEvent* event)
{
    // Compared with the pointer kept at install time: while the main window is taken down, its
    // events still pass here after the page context is gone.
    if (event->type() == QEvent::Close && watched && watched == filteredWindow_ && Thread_Z->Running()) {
        // Closing mid-wait: the probe stops before the ports close under it.
        Thread_Z->Stop();
        TimerWaitZ->stop();
        // The window was disabled for the wait; it is enabled again before the close goes on.
        filteredWindow_->setEnabled(true);
    }
    return TYelstroPage::eventFilter(watched, event);
}
