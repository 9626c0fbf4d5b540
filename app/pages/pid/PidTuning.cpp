/*
 * Carries out the PID page's controller work: choosing a channel and reading its setpoint and
 * coefficients with range checks, START, STOP and the Set writes, one telemetry step per timer
 * tick, AUTO-PID with its probe, and the chart's axis arithmetic. Each call fetches the device
 * from device_, and with none, commands do nothing or fail. SelectChannel sets FPidChannel and
 * FTelemetryMask, which Start and Step use. Start's status read fills FPidPresent for Step and
 * clears missedPolls_ and lastResendEnd_. The device works in kelvin, and values for the page are
 * shifted by TemperatureOffset.
 */
#include "app/pages/pid/PidTuning.h"

#include <algorithm>
#include <cmath>

#include "app/common/BusyNote.h"
#include "app/common/Clock.h"
#include "app/common/FormatFloat.h"
#include "app/common/ProgramGlobals.h"
#include "app/pages/shared/CommandRun.h"
#include "app/ports/CommandFailureText.h"
#include "app/ports/LineWatch.h"

namespace {
// Telemetry masks of a PID run: the channel's temperature with its setpoint when polled, or the
// temperature streamed on the no-command port.
constexpr uint16_t kPollMask[2] = {0x1020, 0x2040};
// Both arrays are indexed by FPidChannel. SelectChannel takes this one when FTelemetrySource is 1
// and kPollMask otherwise.
constexpr uint16_t kStreamMask[2] = {0x8020, 0x8040};

// Bounds are inclusive, and NaN or infinity is refused. For example, InRange(300, 0, 250) is
// nullopt.
std::optional<double> InRange(double value, double lo, double hi)
{
    if (!std::isfinite(value) || value < lo || value > hi)
        return std::nullopt;
    return value;
}

QString UnitText()
{
    // An offset of exactly 0 means kelvin are shown; any other offset is labelled °C.
    return TemperatureOffset == 0.0 ? QStringLiteral("K") : QStringLiteral("°C");
}

// A rule-A command that came back with a status bit did not do what was asked either.
bool Accepted(CKr7700Device& device, bool ok)
{
    // Only the status word's low byte counts. Any bit set there turns a transport success into a
    // refusal.
    return ok && (device.GetStatusWord() & 0xFF) == 0;
}
} // namespace

TPidTuning::TPidTuning(std::function<CKr7700Device*()> device, Clock* clock)
    : device_(std::move(device)), clock_(clock)
{
}

double TPidTuning::SetpointMin()
{
    return TemperatureOffset;   // 0 K, or -273.15 °C
}

std::chrono::milliseconds TPidTuning::Now() const
{
    // Uses the injected clock when one was given, otherwise the shared instance.
    return (clock_ ? *clock_ : Clock::Instance()).Monotonic();
}

TPidTuning::TOutcome TPidTuning::Failure(CKr7700Device& device, const QString& what) const
{
    TOutcome outcome;
    outcome.Result = TOutcome::Failed;
    // The message is the action, a colon, the device's failure text and a full stop, for example
    // "START: ...: <failure text>.".
    outcome.Message = what + QStringLiteral(": ") + CommandFailureText(device) + QLatin1Char('.');
    return outcome;
}

// ---------------------------------------------------------------- opening and channel

void TPidTuning::OpenTelemetry()
{
    CKr7700Device* device = device_();
    if (!device)
        return;
    // With port slot 1 open, telemetry comes as a stream there and streaming is started. Otherwise
    // it is polled and streaming is stopped.
    FTelemetrySource = device->GetPortSlot(1)->Open ? 1 : 0;
    if (FTelemetrySource == 0)
        device->StopTelemetry(false);
    else
        device->StartTelemetry();
}

bool TPidTuning::ReadAdcMask()
{
    CKr7700Device* device = device_();
    // Starts from the current mask, so a failed read leaves FAdcMask as it was.
    uint8_t mask = FAdcMask;
    if (!device || !device->ReadAdcChannelMask(&mask))
        return false;
    // Only the low seven bits are kept, one for each of items 0 to 6.
    FAdcMask = mask & 0x7F;
    return true;
}

std::optional<uint8_t> TPidTuning::ToggleAdc(uint8_t mask, int item, bool checked)
{
    // item must be 0 to 6. A change that would clear every bit is refused: with mask 0x01,
    // unchecking item 0 gives 0 and therefore nullopt.
    if (item < 0 || item > 6)
        return std::nullopt;
    const uint8_t bit = uint8_t(1u << item);
    const uint8_t next = checked ? uint8_t(mask | bit) : uint8_t(mask & ~bit);
    if ((next & 0x7F) == 0)
        return std::nullopt;
    return next;
}

bool TPidTuning::WriteAdcMask(uint8_t mask)
{
    CKr7700Device* device = device_();
    if (!device || !device->WriteAdcChannelMask(mask))
        return false;
    // Stored only once the device has taken the write.
    FAdcMask = mask;
    return true;
}

TPidTuning::TChannelValues TPidTuning::SelectChannel(int channel)
{
    // Any value other than 1 selects channel 0.
    FPidChannel = channel == 1 ? 1 : 0;
    // The mask depends on FTelemetrySource, which OpenTelemetry or Step must already have set.
    FTelemetryMask = FTelemetrySource == 1 ? kStreamMask[FPidChannel] : kPollMask[FPidChannel];
    return ReadChannelValues();
}

TPidTuning::TChannelValues TPidTuning::ReadChannelValues()
{
    TChannelValues values;
    CKr7700Device* device = device_();
    if (!device) {
        values.SetpointCause = values.CoefficientsCause = QStringLiteral("no controller is connected");
        return values;
    }
    auto outside = [](double value, double lo, double hi) {
        return QStringLiteral("the controller answered %1, outside %2 to %3")
            .arg(FormatFloat(QStringLiteral("0.000"), value), FormatFloat(QStringLiteral("0.00"), lo),
                 FormatFloat(QStringLiteral("0.00"), hi));
    };
    // One run: the first read without a reply ends it, so a silent controller costs one time-out.
    TCommandRun run(*device);
    const QString channel = QStringLiteral("Channel #%1: ").arg(FPidChannel + 1);
    float setpoint = NAN;
    if (run.Step(channel + QStringLiteral("PID setpoint (0x34)"),
                 [&] { return device->ReadRegulation(FPidChannel, &setpoint, nullptr, nullptr, nullptr); })) {
        // AsRead keeps the converted value even when it is out of range, so the cause text can
        // cite it. For example, a reply of 300 with offset -273.15 becomes 26.85.
        values.AsRead.Setpoint = double(setpoint) + TemperatureOffset;
        values.Setpoint = InRange(*values.AsRead.Setpoint, SetpointMin(), kSetpointMax);
        if (!values.Setpoint)
            values.SetpointCause = outside(*values.AsRead.Setpoint, SetpointMin(), kSetpointMax);
    } else {
        values.SetpointCause = CommandFailureText(*device);
    }
    // Taken before the coefficient step so that, if that step fails, the cause can tell "never
    // sent after the setpoint got no reply" apart from a failure of its own.
    const bool stoppedBefore = run.Stopped();
    float kp = NAN, ki = NAN, kd = NAN;
    if (run.Step(channel + QStringLiteral("PID coefficients (0x32)"),
                 [&] { return device->ReadPidCoefficients(FPidChannel, &kp, &ki, &kd); })) {
        values.AsRead.Kp = kp;
        values.AsRead.Ki = ki;
        values.AsRead.Kd = kd;
        // Each coefficient is checked on its own. One outside 0 to kCoefficientMax leaves only
        // that value empty.
        values.Kp = InRange(kp, 0.0, kCoefficientMax);
        values.Ki = InRange(ki, 0.0, kCoefficientMax);
        values.Kd = InRange(kd, 0.0, kCoefficientMax);
    } else {
        values.CoefficientsCause = stoppedBefore
                                       ? QStringLiteral("not sent after \"%1\" got no reply").arg(run.StoppedAt())
                                       : CommandFailureText(*device);
    }
    values.Problems = run.Problems();
    values.Stopped = StoppedText(run);
    values.NoReply = run.Stopped();
    return values;
}

std::optional<double> TPidTuning::CachedSetpoint() const
{
    CKr7700Device* device = device_();
    if (!device)
        return std::nullopt;
    // Takes the device's cached Setpoint; no command is sent.
    return InRange(double(device->Setpoint[FPidChannel]) + TemperatureOffset, SetpointMin(), kSetpointMax);
}

// ---------------------------------------------------------------- START, STOP, Set

TPidTuning::TOutcome TPidTuning::Start(const TStartInput& input)
{
    CKr7700Device* device = device_();
    if (!device) {
        TOutcome outcome;
        outcome.Result = TOutcome::Failed;
        outcome.Message = QStringLiteral("START: no controller is connected.");
        return outcome;
    }
    const uint8_t ch = FPidChannel;
    // Cleared first, so any failure before the status read leaves StatusRead false.
    StatusRead = false;

    // Checks first: nothing is written unless all of them pass.
    TDeviceStatus board{};
    TChannelStatus status[2]{};
    if (!device->ReadDeviceStatus(&board, &status[0], &status[1]))
        return Failure(*device, QStringLiteral("START: the device status (0x4A) could not be read; nothing was written"));
    // Presence per channel is kept for Step, which plots an absent channel's points at 0.
    FPidPresent[0] = status[0].ChlPresent ? 1 : 0;
    FPidPresent[1] = status[1].ChlPresent ? 1 : 0;
    lastStatus_ = {board, status[0], status[1]};
    StatusRead = true;

    // For example, 25 °C with offset -273.15 is 298.15 K, which is compared below with the limits
    // the device gives in kelvin.
    const double t = input.Setpoint - TemperatureOffset;   // kelvin
    float current = NAN;
    if (!device->ReadRegulation(ch, &current, nullptr, nullptr, nullptr))
        return Failure(*device, QStringLiteral("START: the channel's setpoint (0x34) could not be read; nothing was written"));
    float tmin = NAN, tmax = NAN;
    if (!device->ReadTemperatureLimits(ch, &tmin, &tmax, nullptr))
        return Failure(*device,
                       QStringLiteral("START: the channel's temperature limits (0x3D) could not be read; nothing was written"));
    // Non-finite limits fail too. On OutOfRange nothing has been written yet, and the message
    // gives the limits in the shown unit.
    if (!std::isfinite(tmin) || !std::isfinite(tmax) || !(t >= double(tmin) && t <= double(tmax))) {
        TOutcome outcome;
        outcome.Result = TOutcome::OutOfRange;
        const QString unit = UnitText();
        outcome.Message = QStringLiteral("You entered an invalid value. \nEnter value between ") +
                          FormatFloat(QStringLiteral("#.##"), double(tmin) + TemperatureOffset) + QStringLiteral("[") +
                          unit + QStringLiteral("] and ") +
                          FormatFloat(QStringLiteral("#.##"), double(tmax) + TemperatureOffset) + QStringLiteral("[") +
                          unit + QStringLiteral("].\nOr change the temperature limits on the corresponding tab.");
        return outcome;
    }

    if (!device->WritePidCoefficients(ch, float(input.Kp), float(input.Ki), float(input.Kd)))
        return Failure(*device, QStringLiteral("START: the PID coefficients (0x31) were not written"));
    // The period is clamped to 1 to 255, so 0 becomes 1 and 300 becomes 255. Stop,
    // StopTelemetryOutput and Step clamp the same way.
    const uint8_t period = uint8_t(std::clamp(input.Period, 1, 255));
    // A record still pending from the run before belongs to that run's count, not this one's.
    device->DiscardTelemetryBacklog();
    if (!Accepted(*device, device->SetTelemetryMask(period, FTelemetryMask)))
        return Failure(*device, QStringLiteral("START: the telemetry output (0x40) was not set"));
    // The regulation setpoint goes out in kelvin, as t.
    if (!device->SetRegulationMode(ch, rmPid, float(t), 2))
        return Failure(*device, QStringLiteral("START: PID mode (0x35) was not started"));
    // A new run starts with no missed polls and no resend gap pending.
    missedPolls_ = 0;
    lastResendEnd_.reset();
    // An empty outcome means success; Stop relies on this when it tests Ok().
    return {};
}

TPidTuning::TOutcome TPidTuning::Stop(int period)
{
    CKr7700Device* device = device_();
    if (!device)
        return {};
    // One try for each request: a silent controller holds the window one reply time-out, and
    // the user can press STOP again.
    CKr7700Device::TFirstNoReplyEnds oneTry(*device);
    // Regulation goes idle first. The telemetry switch-off follows only if the controller still
    // answers.
    const bool stopped = device->SetRegulationMode(FPidChannel, rmIdle, 0.0f, 1);
    TOutcome outcome;
    if (!stopped) {
        outcome = Failure(*device, QStringLiteral("STOP: the regulation (0x35) was not stopped"));
        // Nothing came back (or the line is gone): the telemetry request would only wait out
        // its own time-out as well.
        if (device->WasBusy() || (device->GetErrorFlags() & kErrNoReply) || PortGone(*device)) {
            outcome.Message += QStringLiteral("\nThe telemetry output (0x40) was not switched off: nothing more was sent.");
            return outcome;
        }
    }
    // A telemetry failure replaces the outcome only when the mode change succeeded, so the message
    // shown is that of the first failure.
    if (!Accepted(*device, device->SetTelemetryMask(uint8_t(std::clamp(period, 1, 255)), 0)) && outcome.Ok())
        outcome = Failure(*device, QStringLiteral("STOP: the telemetry output (0x40) was not switched off"));
    return outcome;
}

TPidTuning::TOutcome TPidTuning::WriteCoefficients(double kp, double ki, double kd)
{
    CKr7700Device* device = device_();
    // With no device, nothing is sent and the outcome is a success.
    if (!device)
        return {};
    if (!device->WritePidCoefficients(FPidChannel, float(kp), float(ki), float(kd)))
        return Failure(*device, QStringLiteral("The PID coefficients (0x31) were not written"));
    return {};
}

TPidTuning::TOutcome TPidTuning::WriteSetpoint(double setpoint)
{
    CKr7700Device* device = device_();
    if (!device)
        return {};
    // Converted back to kelvin, so 25 °C sends 298.15.
    float value = float(setpoint - TemperatureOffset);
    if (!device->WriteSetpoint(FPidChannel, &value, nullptr, nullptr, nullptr))
        return Failure(*device, QStringLiteral("The PID setpoint (0x34) was not written"));
    return {};
}

TPidTuning::TOutcome TPidTuning::StopTelemetryOutput(int period)
{
    CKr7700Device* device = device_();
    if (!device)
        return {};
    if (!Accepted(*device, device->SetTelemetryMask(uint8_t(std::clamp(period, 1, 255)), 0)))
        return Failure(*device, QStringLiteral("The telemetry output (0x40) was not switched off"));
    return {};
}

// ---------------------------------------------------------------- timer step

TPidTuning::TStep TPidTuning::Step(int period)
{
    TStep step;
    CKr7700Device* device = device_();
    if (!device)
        return step;
    // The source is read again on every step, so opening or closing port slot 1 switches between
    // polling and stream.
    FTelemetrySource = device->GetPortSlot(1)->Open ? 1 : 0;
    if (FTelemetrySource == 0) {
        if (!device->ReadTelemetry(&FPidTelemetry, 1)) {
            // A busy object sent nothing: no poll, neither missed nor answered.
            if (device->WasBusy())
                return step;
            const uint32_t flags = device->GetErrorFlags();
            // Answered means none of the no-reply, wrong-command or bad-reply flags is set.
            const bool answered = (flags & (kErrNoReply | kErrWrongReplyCommand | kErrBadReply)) == 0;
            const bool gone = PortGone(*device);
            // Such an answer neither counts as missed nor resets missedPolls_.
            if (answered && !gone && (device->GetStatusWord() & 0xFF) == 0x04)
                return step;   // no new record yet
            // Missed carries the count for the page. The cause text depends on whether the port is
            // gone.
            step.Missed = ++missedPolls_;
            step.Cause = gone ? PortGoneText() : CommandFailureText(*device);
            // A lost port stops the timer at once. Otherwise the timer stops after kMaxMissedPolls
            // misses in a row. Both cases reset the count for the next start.
            if (gone) {
                missedPolls_ = 0;
                step.StopTimer = true;
                step.Message = QStringLiteral("The telemetry request (0x46) failed: %1. The PID chart has stopped. "
                                              "Close the port, check the line and open it again.")
                                   .arg(step.Cause);
            } else if (missedPolls_ >= kMaxMissedPolls) {
                missedPolls_ = 0;
                step.StopTimer = true;
                step.Message = QStringLiteral("Three telemetry requests (0x46) in a row failed (%1); the PID chart "
                                              "has stopped. Check the connection, then press STOP and START again.")
                                   .arg(step.Cause);
            }
            return step;
        }
        // Any record ends a run of misses.
        missedPolls_ = 0;
    } else {
        // Copy and reset happen together under the record's lock, so no newer record is lost.
        TTelemetryData sample;
        // Waits at most 5 ms for the data event, so a tick without a record costs little.
        if (!device->DataEvent.Wait(std::chrono::milliseconds(5)) || !device->TakeTelemetry(&sample)) {
            // No record: the controller may be between two, or the stream line may be gone.
            const HANDLE stream = device->Ports[1].Handle;
            // Only a hung-up stream line stops the timer. A plain gap returns an empty step, and
            // the next tick tries again.
            if (stream && LineHungUp(stream)) {
                step.StopTimer = true;
                step.Cause = QStringLiteral("the stream port is gone");
                step.Message = QStringLiteral("The telemetry stream stopped: %1. The PID chart has stopped. Close the "
                                              "ports, check the lines and open them again.")
                                   .arg(step.Cause);
            }
            return step;
        }
        // Copied field by field into the same record that the polled path fills directly.
        FPidTelemetry.Counter = sample.Counter;
        FPidTelemetry.Temperature1 = sample.Temperature1;
        FPidTelemetry.Temperature2 = sample.Temperature2;
        FPidTelemetry.Setpoint1 = sample.Setpoint1;
        FPidTelemetry.Setpoint2 = sample.Setpoint2;
        FPidTelemetry.Status1 = sample.Status1;
        FPidTelemetry.Status2 = sample.Status2;
        // A counter beyond kCounterLimit is not plotted.
        if (FPidTelemetry.Counter > kCounterLimit) {
            // The record stays pending until the controller counts from 0 again. Each 0x40 may
            // restart the controller's period, so it goes at most once a second; the second
            // counts from the end of the last try, so the window is free between two.
            if (!lastResendEnd_ || Now() - *lastResendEnd_ >= kResendGap) {
                ++resends_;
                {
                    // The busy note and the one-try guard last only for this block, so both end
                    // before lastResendEnd_ is taken.
                    TBusyNote wait(noteWindow_, QStringLiteral("Restarting the telemetry counter (0x40)..."));
                    CKr7700Device::TFirstNoReplyEnds oneTry(*device);
                    // A failed restart is reported in ResendFailed but does not stop the timer.
                    if (!Accepted(*device,
                                  device->SetTelemetryMask(uint8_t(std::clamp(period, 1, 255)), FTelemetryMask)))
                        step.ResendFailed = CommandFailureText(*device);
                }
                lastResendEnd_ = Now();
            }
            device->DataEvent.Set();   // still pending: the next step looks at it again
            return step;
        }
    }
    step.Record = true;
    // The counter divided by 100: 1234 gives x = 12.34.
    step.X = double(FPidTelemetry.Counter) / 100.0;
    step.Present = FPidPresent[FPidChannel] != 0;
    const float t = FPidChannel == 0 ? FPidTelemetry.Temperature1 : FPidTelemetry.Temperature2;
    // If START's status read found the channel absent, the point is plotted at 0.
    step.Y = step.Present ? double(t) + TemperatureOffset : 0.0;
    return step;
}

// ---------------------------------------------------------------- AUTO-PID

TPidTuning::TOutcome TPidTuning::StartAutoPid()
{
    CKr7700Device* device = device_();
    if (!device) {
        TOutcome outcome;
        outcome.Result = TOutcome::Failed;
        outcome.Message = QStringLiteral("AUTO-PID: no controller is connected.");
        return outcome;
    }
    if (!device->StartAutoPid(FPidChannel))
        return Failure(*device, QStringLiteral("AUTO-PID (0x51) was not started"));
    return {};
}

TProbeWait::ProbeResult TPidTuning::AutoPidProbe(CKr7700Device& device)
{
    // The information request (0x05) is answered with its text again once the tuning is over.
    TWakePacket packet;
    InitPacket(packet);
    packet.Command = 0x05;
    device.BeginFrame(packet);
    const bool ok = device.Transact(packet, 1);
    // A busy object is reported as Busy before the reply is looked at.
    if (packet.Busy)
        return TProbeWait::ProbeResult::Busy;
    // A reply counts as the text only with more than two bytes and a non-zero first byte.
    const bool text = packet.ReplyLength > 2 && packet.ReplyData[0] != 0;
    if (ok && text)
        return TProbeWait::ProbeResult::Answered;
    // Any other result is Gone when the port is lost, otherwise NoAnswer.
    return PortGone(device) ? TProbeWait::ProbeResult::Gone : TProbeWait::ProbeResult::NoAnswer;
}

TProbeWait::Options TPidTuning::AutoPidOptions(std::chrono::seconds deadline)
{
    TProbeWait::Options options;
    options.Deadline = deadline;
    // Probes come at least 250 ms apart, with a 100 ms pause after a busy result.
    options.MinGap = std::chrono::milliseconds(250);
    options.BusyPause = std::chrono::milliseconds(100);
    return options;
}

// ---------------------------------------------------------------- chart arithmetic

std::pair<double, double> TPidTuning::BottomWindow(double firstX, double lastX)
{
    // Up to 20, the window starts at the first point and ends at 21. After that it follows the
    // last point, 20 behind and 1 ahead. Example: first 0 and last 15 give 0 to 21; last 35 gives
    // 15 to 36.
    if (lastX <= 20.0)
        return {firstX, 21.0};
    return {lastX - 20.0, lastX + 1.0};
}

TPidTuning::TRanges TPidTuning::ResizeToMax(const std::vector<TExtent>& activeSeries)
{
    // An axis range is returned only if the extents moved its minimum below the 1000 start and its
    // maximum off the 0 start.
    double maxX = 0, maxY = 0, minX = 1000, minY = 1000;
    for (const TExtent& e : activeSeries) {
        maxX = std::max(maxX, e.MaxX);
        maxY = std::max(maxY, e.MaxY);
        minX = std::min(minX, e.MinX);
        minY = std::min(minY, e.MinY);
    }
    TRanges ranges;
    // Example: one series with x from 0 to 30 and y from 290 to 310 gives bottom 0 to 32 and left
    // 288 to 312. No series gives neither range.
    if (minX != 1000 && maxX != 0)
        ranges.Bottom = std::make_pair(minX, maxX + 2);
    if (minY != 1000 && maxY != 0)
        ranges.Left = std::make_pair(minY - 2, maxY + 2);
    return ranges;
}
