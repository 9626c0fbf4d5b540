#pragma once
// What the Z-meter page does with the controller, without a window: read a channel's reference,
// start a measurement, probe for the controller's return, read and store the result, and the
// texts the page shows for each outcome.
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "app/common/ProbeWait.h"

class CKr7700Device;
class TCommandRun;

class TZMeter {
public:
    // The page's design text, also shown whenever there is no usable result.
    static const QString kNoResultText;
    // Shown for a stored reference whose values are not numbers (erased memory).
    static const QString kNoReferenceText;
    // The controller keeps silent for at most this long after a start.
    static constexpr std::chrono::seconds kWaitLimit{300};

    // device: the controller object at the time of each call (null once the window has closed).
    explicit TZMeter(std::function<CKr7700Device*()> device);

    // "Get Reference" as one step of `run`: the label's new text; nullopt when the read failed
    // or the run had already stopped (the run says why). A channel other than 0 or 1 throws
    // std::out_of_range.
    std::optional<QString> ReferenceText(TCommandRun& run, int channel);
    // What a run's step for the channel's reference is called in its problems.
    static QString ReferenceStep(int channel);

    struct TStart {
        bool Started = false;
        QString Text;   // why it did not start (the status the controller answered, or the transport fault)
    };
    // 0x37 with (channel, 20, kind); started only when the controller accepted it (status low byte 0).
    TStart Start(int channel, int kind);

    struct TResult {
        bool Valid = false;      // a whole result with finite values: it may be stored
        bool Answered = false;   // the controller answered the request (with or without a result)
        QString Text;
        QString Cause;           // why nothing was answered ("" when it was)
    };
    // "Get Result of Z-meter" (0x3E) as one step of `run`. A reply without a usable result shows
    // kNoResultText; a request that got no answer (or a run already stopped) says so instead,
    // since nothing is then known about the measurement.
    TResult ReadResult(TCommandRun& run);
    static const QString kResultStep;

    // "Storage" (0x38); on failure *error names the cause.
    bool Store(QString* error);

    // One probe of the wait: the identifier request, answered or not, or the port gone. Runs on
    // the wait's worker.
    static TProbeWait::ProbeResult Probe(CKr7700Device& device);
    static TProbeWait::Options WaitOptions();

    // The elapsed-time text of the wait: whole seconds and " sec".
    static QString ElapsedText(std::chrono::milliseconds elapsed);

private:
    std::function<CKr7700Device*()> device_;
};
