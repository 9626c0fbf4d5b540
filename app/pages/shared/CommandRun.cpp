/*
 * Runs controller calls one step at a time and lists each failure with its cause. A step that
 * finds the object busy, gets no reply or loses the port stops the run.
 */
#include "app/pages/shared/CommandRun.h"

#include "device/protocol/CKr7700Device.h"

QStringList StatusBitNames(uint8_t statusLow)
{
    const QString names = QString::fromStdString(CKr7700Device::StatusBitNamesText(statusLow));
    return names.isEmpty() ? QStringList() : names.split(QStringLiteral(", "));
}

bool TCommandRun::Step(const QString& what, const std::function<bool()>& call, Rule rule)
{
    if (stopped_)
        return false;
    bool ok = call();
    // Under Rule A, a true result with a nonzero status low byte counts as a refusal, unless the
    // object was busy.
    if (ok && rule == Rule::A && !device_.WasBusy() && (device_.GetStatusWord() & 0xFF) != 0)
        ok = false;
    if (ok)
        return true;
    problems_ << what + QStringLiteral(": ") + CommandFailureText(device_);
    if (device_.WasBusy() || (device_.GetErrorFlags() & (kErrNoReply | kErrPortGone))) {
        stopped_ = true;
        stoppedAt_ = what;
    }
    return false;
}

QString StoppedText(const TCommandRun& run)
{
    return run.Stopped() ? QStringLiteral("Stopped at \"%1\": nothing more was sent.").arg(run.StoppedAt()) : QString();
}
