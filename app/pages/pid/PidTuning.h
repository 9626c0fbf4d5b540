#pragma once
// What the PID tuning page does with the controller, without a window: the channel's
// coefficients and setpoint, START and STOP of a PID run with its checks, one step of the 10 ms
// telemetry timer (polled or streamed), AUTO-PID's start and its probe, and the chart's axis
// arithmetic. Temperatures handed in and out are in the display unit (kelvin + TemperatureOffset).
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/common/ProbeWait.h"
#include "device/protocol/CKr7700Device.h"

class Clock;
class QWidget;

class TPidTuning {
public:
    // device: the controller object at the time of each call (null once the window has closed).
    explicit TPidTuning(std::function<CKr7700Device*()> device, Clock* clock = nullptr);
    // The window whose status bar says what the counter's restart waits for (nullptr: the busy
    // cursor alone).
    void SetNoteWindow(QWidget* window) { noteWindow_ = window; }

    // ---- the page's state
    uint16_t FTelemetryMask = 0;
    uint8_t FAdcMask = 0;
    uint8_t FTelemetrySource = 0;   // 0 poll with 0x46, 1 stream on the no-command port
    uint8_t FPidChannel = 0;
    uint8_t FPidPresent[2] = {0, 0};
    TTelemetryData FPidTelemetry{};

    // Coefficient and setpoint fields' ranges (the setpoint's lower bound is absolute zero).
    static constexpr double kCoefficientMax = 100.0;
    static constexpr double kSetpointMax = 1000.0;
    static double SetpointMin();   // in the display unit

    // ---- opening and channel choice
    // The source follows the stream port slot; then telemetry is started (stream) or stopped.
    void OpenTelemetry();
    // 0x18 into FAdcMask; false when the read failed.
    bool ReadAdcMask();
    // Bit `item` of the ADC mask set or cleared; nullopt when that would clear the last set bit
    // (the item is to be checked again and nothing is sent).
    static std::optional<uint8_t> ToggleAdc(uint8_t mask, int item, bool checked);
    bool WriteAdcMask(uint8_t mask);

    // The values a field may take from the controller: only finite ones in the field's range.
    struct TChannelValues {
        std::optional<double> Setpoint;   // display unit
        std::optional<double> Kp, Ki, Kd;
        // What the controller answered, also outside the field's range (shown marked).
        struct {
            std::optional<double> Setpoint, Kp, Ki, Kd;
        } AsRead;
        // Why the setpoint, or the coefficients, were not read ("" when they were).
        QString SetpointCause, CoefficientsCause;
        // The reads that failed, each with its cause, and the line for a run that stopped early.
        QStringList Problems;
        QString Stopped;
        bool NoReply = false;   // a read got no reply: nothing more was sent
    };
    // Channel choice: FPidChannel and FTelemetryMask, then the channel's setpoint and coefficients.
    TChannelValues SelectChannel(int channel);
    TChannelValues ReadChannelValues();
    // The setpoint the controller object last carried for the channel, if it fits the field.
    std::optional<double> CachedSetpoint() const;

    // ---- START, STOP and the Set buttons
    struct TStartInput {
        double Kp = 0, Ki = 0, Kd = 0;
        double Setpoint = 0;   // display unit
        int Period = 10;       // 0.01 s
    };
    struct TOutcome {
        enum Kind { Done, OutOfRange, Failed } Result = Done;
        QString Message;   // what the user is told when not Done
        bool Ok() const { return Result == Done; }
    };
    // Reads the status and the limits first and writes nothing unless the setpoint fits them;
    // then the coefficients, the telemetry mask and PID mode, each checked.
    TOutcome Start(const TStartInput& input);
    // STOP: the regulation off (0x35), then the telemetry mask off (0x40); one try each, and
    // nothing more after a request without a reply.
    TOutcome Stop(int period);
    TOutcome WriteCoefficients(double kp, double ki, double kd);
    TOutcome WriteSetpoint(double setpoint);
    // Leaving the page: the telemetry mask off, checked (a failure may leave the controller
    // sending).
    TOutcome StopTelemetryOutput(int period);

    // ---- one step of the timer
    struct TStep {
        bool Record = false;     // a record was taken
        bool Present = false;    // the page's channel was present at START
        double X = 0, Y = 0;     // X = counter / 100, Y in the display unit (0 for an absent channel)
        int Missed = 0;          // failed polls in a row, this one included (0 when this one did not fail)
        bool StopTimer = false;  // the polls keep failing, or the line is gone
        QString Cause;           // why this poll failed, or why the timer stops
        QString Message;
        // The counter's restart (0x40) was sent and failed, why (a step tries again once
        // kResendGap has passed since this try ended).
        QString ResendFailed;
    };
    // Polls with one try each: the next step, 10 ms later, is the retry, and a silent line holds
    // the window one reply time-out per step, not two.
    TStep Step(int period);
    // Failed polls in a row after which the timer stops. Every poll that sent a request and got
    // no usable record counts: no reply, a short reply or one for another command, a status bit.
    // "No ready data" is an answer (the controller is there with no new record) and does not.
    static constexpr int kMaxMissedPolls = 3;
    // A streamed counter above this restarts it with 0x40: one try under the busy cursor, the
    // next one no sooner than kResendGap after the last one ended, so that a controller that does
    // not take it holds the window one reply time-out a time and leaves it free in between.
    static constexpr int32_t kCounterLimit = 999000;
    static constexpr std::chrono::milliseconds kResendGap{1000};
    int MissedPolls() const { return missedPolls_; }
    // The device status START read last.
    struct TStatus {
        TDeviceStatus Board{};
        TChannelStatus Channel1{}, Channel2{};
    };
    const TStatus& LastStatus() const { return lastStatus_; }
    // Set by each START that read the status, for the page to hand it on.
    bool StatusRead = false;
    int CounterResends() const { return resends_; }

    // ---- AUTO-PID
    TOutcome StartAutoPid();
    // One probe of the wait: the information request, answered with status 0 and a text.
    static TProbeWait::ProbeResult AutoPidProbe(CKr7700Device& device);
    static TProbeWait::Options AutoPidOptions(std::chrono::seconds deadline);

    // ---- chart arithmetic
    // The bottom axis while a run plots: up to x = 20 from the first x to 21, then the last 20.
    static std::pair<double, double> BottomWindow(double firstX, double lastX);
    // "Resize Chart to max" over the active series' points.
    struct TRanges {
        std::optional<std::pair<double, double>> Bottom, Left;
    };
    // The smallest and largest x and y of one active series (an empty series has none).
    struct TExtent {
        double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
    };
    static TRanges ResizeToMax(const std::vector<TExtent>& activeSeries);

private:
    TOutcome Failure(CKr7700Device& device, const QString& what) const;
    std::chrono::milliseconds Now() const;

    std::function<CKr7700Device*()> device_;
    Clock* clock_;
    int missedPolls_ = 0;
    int resends_ = 0;
    QWidget* noteWindow_ = nullptr;
    std::optional<std::chrono::milliseconds> lastResendEnd_;
    TStatus lastStatus_;
};
