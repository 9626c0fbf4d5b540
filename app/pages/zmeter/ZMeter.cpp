#include "app/pages/zmeter/ZMeter.h"

#include <cmath>
#include <stdexcept>

#include "app/common/FormatFloat.h"
#include "app/pages/shared/CommandRun.h"
#include "app/ports/CommandFailureText.h"
#include "device/protocol/CKr7700Device.h"

const QString TZMeter::kNoResultText =
    QStringLiteral("Z-meter has not worked or TEC voltage too big (isn't thermal equilibrium)");
const QString TZMeter::kNoReferenceText = QStringLiteral("No reference stored");
const QString TZMeter::kResultStep = QStringLiteral("Z-meter result (0x3E)");

namespace {
// The controller's reply came back for this very request (whatever it said).
bool Answered(const CKr7700Device& device)
{
    return !device.WasBusy() && (device.GetErrorFlags() & (kErrNoReply | kErrWrongReplyCommand)) == 0 &&
           !PortGone(device);
}

bool AllFinite(float r, float z, float tau)
{
    return std::isfinite(r) && std::isfinite(z) && std::isfinite(tau);
}

// "R 1.95; Z 2.60E-03; tau 12.50": two decimals and the figure of merit in exponent form, with
// the decimal separator the program started with.
QString Values(float r, float z, float tau)
{
    return QStringLiteral("R ") + FormatFloat(QStringLiteral("0.00"), r) + QStringLiteral("; Z ") +
           FormatFloat(QStringLiteral("0.00E+00"), z) + QStringLiteral("; tau ") + FormatFloat(QStringLiteral("0.00"), tau);
}
} // namespace

TZMeter::TZMeter(std::function<CKr7700Device*()> device) : device_(std::move(device))
{
}

QString TZMeter::ReferenceStep(int channel)
{
    return QStringLiteral("Channel #%1 reference (0x3F)").arg(channel + 1);
}

std::optional<QString> TZMeter::ReferenceText(TCommandRun& run, int channel)
{
    if (channel != 0 && channel != 1)
        throw std::out_of_range("out-of-range iChN error file: uMainYelstro line:7554");
    // Preset to "not a number": a reply that carries fewer values leaves some of them so and
    // reads as no reference, never as a made-up one.
    float r = NAN, z = NAN, tau = NAN;
    CKr7700Device& device = run.Device();
    if (!run.Step(ReferenceStep(channel), [&] { return device.ReadZReference(uint8_t(channel), &r, &z, &tau); }))
        return std::nullopt;
    if (!AllFinite(r, z, tau))
        return kNoReferenceText;
    return Values(r, z, tau);
}

TZMeter::TStart TZMeter::Start(int channel, int kind)
{
    TStart start;
    CKr7700Device* device = device_();
    if (!device)
        return start;
    // Only a clean acceptance starts a wait: a status bit (the module not yet in equilibrium, for
    // one) means the controller is not measuring and will answer at once.
    start.Started = device->StartZMeasurement(uint8_t(channel), 20, uint8_t(kind)) &&
                    (device->GetStatusWord() & 0xFF) == 0;
    if (!start.Started) {
        // A refusal shows the controller's own words for its status; anything else, why it failed.
        const uint8_t low = uint8_t(device->GetStatusWord() & 0xFF);
        start.Text = Answered(*device) && low != 0
                         ? StatusBitNames(low).join(QLatin1Char('\n'))
                         : QStringLiteral("The measurement was not started (0x37): ") + CommandFailureText(*device) +
                               QLatin1Char('.');
    }
    return start;
}

TZMeter::TResult TZMeter::ReadResult(TCommandRun& run)
{
    TResult result;
    result.Text = kNoResultText;
    CKr7700Device& device = run.Device();
    uint8_t channel = 0xFF;
    float r = NAN, z = NAN, tau = NAN;
    bool complete = false;
    const bool stoppedBefore = run.Stopped();
    const bool ok = run.Step(kResultStep, [&] { return device.ReadZResult(&channel, &r, &z, &tau, &complete); });
    if (stoppedBefore || (!ok && !Answered(device))) {
        // Nothing came back: the measurement may have worked or not, nobody knows.
        result.Cause = stoppedBefore ? QStringLiteral("not sent after \"%1\" got no reply").arg(run.StoppedAt())
                                     : CommandFailureText(device);
        result.Text = QStringLiteral("Result not read: ") + result.Cause + QLatin1Char('.');
        return result;
    }
    result.Answered = true;
    if (!ok || !complete)
        return result;
    if (channel > 1 || !AllFinite(r, z, tau))
        return result;
    result.Valid = true;
    result.Text = QStringLiteral("Ch %1; ").arg(channel) + Values(r, z, tau);
    return result;
}

bool TZMeter::Store(QString* error)
{
    CKr7700Device* device = device_();
    if (!device) {
        if (error)
            *error = QStringLiteral("no controller is connected");
        return false;
    }
    // Any status bit means the reference may not be what was asked (an EEPROM error, for one).
    if (device->StoreZReference() && (device->GetStatusWord() & 0xFF) == 0)
        return true;
    if (error)
        *error = CommandFailureText(*device);
    return false;
}

TProbeWait::ProbeResult TZMeter::Probe(CKr7700Device& device)
{
    if (device.Ping())
        return TProbeWait::ProbeResult::Answered;
    if (device.WasBusy())
        return TProbeWait::ProbeResult::Busy;
    return PortGone(device) ? TProbeWait::ProbeResult::Gone : TProbeWait::ProbeResult::NoAnswer;
}

TProbeWait::Options TZMeter::WaitOptions()
{
    TProbeWait::Options options;
    // "More than 299 whole seconds" have passed exactly when 300 s have.
    options.Deadline = kWaitLimit;
    options.MinGap = std::chrono::milliseconds(250);
    options.BusyPause = std::chrono::milliseconds(100);
    return options;
}

QString TZMeter::ElapsedText(std::chrono::milliseconds elapsed)
{
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    return QString::asprintf("%lli", seconds) + QStringLiteral(" sec");
}

