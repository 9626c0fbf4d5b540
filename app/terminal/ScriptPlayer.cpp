#include "app/terminal/ScriptPlayer.h"

#include <QLoggingCategory>

#include "app/common/Clock.h"
#include "app/common/ProgramGlobals.h"
#include "app/terminal/ScriptModel.h"

Q_LOGGING_CATEGORY(lcScripts, "kr7700.scripts", QtWarningMsg)

namespace {
constexpr qint64 kConditionLookMs = 20;
}

TScriptPlayer::TScriptPlayer(TScriptModel& model, SendCommand send, QObject* parent)
    : QObject(parent), model_(model), send_(std::move(send))
{
    waitTimer_.setSingleShot(true);
    connect(&waitTimer_, &QTimer::timeout, this, &TScriptPlayer::CheckWait);
    stepTimer_.setSingleShot(true);
    stepTimer_.setInterval(0);
    connect(&stepTimer_, &QTimer::timeout, this, &TScriptPlayer::Step);
}

TScriptPlayer::~TScriptPlayer() = default;

void TScriptPlayer::Start()
{
    if (state_ != Idle)
        return;   // one run at a time
    // A stop pressed while nothing ran belongs to no run.
    FMacroStop = false;
    row_ = 0;
    passSentAny_ = false;
    state_ = Exchanging;   // running; Step decides what comes first
    emit RunningChanged(true);
    stepTimer_.start();
}

void TScriptPlayer::Stop()
{
    if (state_ == Idle)
        return;
    FMacroStop = true;
    if (state_ == WaitingRow)
        EndWait();
}

void TScriptPlayer::Halt()
{
    if (state_ == Idle)
        return;
    FMacroStop = false;
    Finish();
}

void TScriptPlayer::Step()
{
    if (state_ == Idle)
        return;
    for (;;) {
        if (FMacroStop) {
            FMacroStop = false;
            cycle_ = false;
            emit CycleReleased();
            Finish();
            return;
        }
        if (row_ >= model_.rowCount()) {
            // A pass is over; a cycle goes on only while it has something to send.
            if (!cycle_ || !passSentAny_) {
                Finish();
                return;
            }
            row_ = 0;
            passSentAny_ = false;
            // Let the window breathe between passes.
            stepTimer_.start();
            return;
        }
        const int index = row_++;
        const TScriptRow& row = model_.Row(index);
        if (row.Command.isEmpty() || !row.IsChecked())
            continue;
        MacroConditionChart = row.ParamSet();
        MacroCondition = row.ConditionSet();
        MacroConditionValue = float(row.ValueOr0());
        // A sample met under an earlier row must not end this row's wait.
        MacroConditionEvent.Reset();
        runRow_ = index;
        passSentAny_ = true;
        state_ = Exchanging;
        emit RowStarted(index);
        qCDebug(lcScripts) << row.Command << MacroConditionChart << MacroCondition << MacroConditionValue;
        const TRowSend sent = send_ ? send_(row.Command) : TRowSend(false);
        if (sent.Result == TRowSend::NotSent)
            StopNotSent(index, sent.Why);
        else if (sent.Result == TRowSend::Refused)
            QMetaObject::invokeMethod(this, &TScriptPlayer::ExchangeFinished, Qt::QueuedConnection);
        return;
    }
}

void TScriptPlayer::ExchangeFinished()
{
    if (state_ != Exchanging || runRow_ < 0)
        return;
    if (FMacroStop) {
        runRow_ = -1;
        Step();
        return;
    }
    BeginWait();
}

void TScriptPlayer::ExchangeNotSent(const QString& why)
{
    if (state_ != Exchanging || runRow_ < 0)
        return;
    StopNotSent(runRow_, why);
}

void TScriptPlayer::StopNotSent(int row, const QString& why)
{
    qCDebug(lcScripts) << "row" << row << "not sent:" << why;
    FMacroStop = false;
    cycle_ = false;
    emit RowNotSent(row, why);
    emit CycleReleased();
    Finish();
}

void TScriptPlayer::BeginWait()
{
    const int time = runRow_ < model_.rowCount() ? model_.Row(runRow_).TimeMs() : 0;
    state_ = WaitingRow;
    deadline_ = Clock::Instance().Monotonic() + std::chrono::milliseconds(time);
    CheckWait();
}

void TScriptPlayer::CheckWait()
{
    if (state_ != WaitingRow)
        return;
    if (MacroConditionEvent.IsSet()) {
        qCDebug(lcScripts) << "wait ended by the condition";
        EndWait();
        return;
    }
    const auto left = deadline_ - Clock::Instance().Monotonic();
    if (left.count() <= 0) {
        qCDebug(lcScripts) << "wait ended by the time";
        EndWait();
        return;
    }
    // The monitor sets the event on its own timer; a short look ends the wait soon after.
    waitTimer_.start(int(qMin<qint64>(left.count(), kConditionLookMs)));
}

void TScriptPlayer::EndWait()
{
    waitTimer_.stop();
    MacroConditionEvent.Reset();
    runRow_ = -1;
    state_ = Exchanging;
    stepTimer_.start();
}

void TScriptPlayer::Finish()
{
    waitTimer_.stop();
    stepTimer_.stop();
    state_ = Idle;
    runRow_ = -1;
    // No condition outlives the run: a late sample cannot end the next run's first wait.
    MacroConditionValue = 0.0f;
    emit RunningChanged(false);
}
