/*
 * Puts a failed device call into short words and runs a sequence of commands through
 * TCommandRun::Step. Step collects one problem line per failure and stops the whole run once the
 * connection is busy or the controller gives no reply. StoppedText gives the line saying where the
 * run stopped, or nothing.
 */
#include "app/pages/CommandRun.h"

#include "device/protocol/CKr7700Device.h"

QStringList StatusBitNames(uint8_t statusLow)
{
    // The object's StatusText would count the non-fatal bits again; the names are enough here.
    static const char* const kBits[8] = {"Error EEPROM",
                                         "Unknown command",
                                         "No ready data for telemetry",
                                         "TEC voltage at Z-metering does not drop for too long",
                                         "Error in parameters or command format",
                                         "Reception RS-232 buffer overfilling",
                                         "Reception RS-485 buffer overfilling",
                                         "Voltage supply error"};
    // One name per set bit, bit 0 first: a low byte of 0x05 gives "Error EEPROM" and "No ready
    // data for telemetry".
    QStringList names;
    for (int bit = 0; bit < 8; ++bit)
        if (statusLow & (1u << bit))
            names << QString::fromLatin1(kBits[bit]);
    return names;
}

QString CommandFailureText(const CKr7700Device& device)
{
    if (device.WasBusy())
        return QStringLiteral("controller busy with another transfer");
    const uint32_t flags = device.GetErrorFlags();
    if (flags & kErrNoReply)
        return QStringLiteral("no reply");
    if (flags & kErrWrongReplyCommand)
        return QStringLiteral("reply to another command");
    // A refusal comes back as the status word alone, which is also too short for a reader: the
    // status says why, so it goes first.
    const uint8_t low = static_cast<uint8_t>(device.GetStatusWord() & 0xFF);
    // A bad reply with no status bits set has no refusal behind it, so the shape of the reply is
    // the cause.
    if ((flags & kErrBadReply) && low == 0)
        return QStringLiteral("reply too short or for another channel, input, program or line");
    // For example, status word 0x0012 reads "controller status 0x0012 (Unknown command, Error in
    // parameters or command format)".
    if (low != 0)
        return QStringLiteral("controller status 0x%1 (%2)")
            .arg(device.GetStatusWord(), 4, 16, QLatin1Char('0'))
            .arg(StatusBitNames(low).join(QStringLiteral(", ")));
    // Any other flag is shown as raw five-digit hex.
    if (flags != 0)
        return QStringLiteral("error flags 0x%1").arg(flags, 5, 16, QLatin1Char('0'));
    return QStringLiteral("failed");
}

bool TCommandRun::Step(const QString& what, const std::function<bool()>& call, Rule rule)
{
    // Once stopped, later steps neither call the device nor add problems.
    if (stopped_)
        return false;
    bool ok = call();
    // Under Rule::A, a call that returned true but left status bits set counts as failed, unless
    // the connection was busy.
    if (ok && rule == Rule::A && !device_.WasBusy() && (device_.GetStatusWord() & 0xFF) != 0)
        ok = false;
    if (ok)
        return true;
    problems_ << what + QStringLiteral(": ") + CommandFailureText(device_);
    // Busy or no reply ends the run; any other failure is recorded and the following steps still
    // run.
    if (device_.WasBusy() || (device_.GetErrorFlags() & kErrNoReply)) {
        stopped_ = true;
        stoppedAt_ = what;
    }
    return false;
}

QString StoppedText(const TCommandRun& run)
{
    return run.Stopped() ? QStringLiteral("Stopped at \"%1\": nothing more was sent.").arg(run.StoppedAt()) : QString();
}
