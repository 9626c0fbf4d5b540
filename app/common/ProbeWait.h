#pragma once
// Waits for a controller that is busy with work of its own and answers nothing meanwhile (a Z
// measurement, AUTO-PID): a worker thread sends a probe again and again until the controller
// answers it, the line is found gone, a deadline passes or the user cancels. Time is the
// injectable clock's monotonic reading, so a change of the wall clock neither ends a wait early
// nor stretches it.
//
// A probe that gets no reply is what the wait expects: it is not told to the connection banner
// as a no-reply (CKr7700Device::TSilenceExpected). An answer and a hang-up are; so is the last
// silence of a wait that passes its deadline. A cancelled wait tells nothing more.
//
// The worker only probes and measures time; the outcome reaches the object's own thread (the GUI
// thread) by a queued call. Stop() (and the destructor) cancel and join, so the owner can stop
// the wait before it deletes the controller object the probe talks to.
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/thread/WorkGeneration.h"

class Clock;

class TProbeWait : public QObject {
    Q_OBJECT
public:
    enum class ProbeResult {
        Answered,   // the controller is back: the wait ends
        NoAnswer,   // try again after the gap
        Busy,       // the protocol object was in use, nothing was sent: try again after a short pause
        Gone,       // the port hung up: no answer can come any more, the wait ends at once
    };
    enum class Outcome { Answered, DeadlinePassed, Cancelled, PortGone };
    Q_ENUM(Outcome)
    using Probe = std::function<ProbeResult()>;

    struct Options {
        // The wait ends without an answer once this much time has passed since Start.
        std::chrono::milliseconds Deadline{std::chrono::minutes(5)};
        // At least this much time between the starts of two probes.
        std::chrono::milliseconds MinGap{250};
        // Pause after a probe that found the object busy.
        std::chrono::milliseconds BusyPause{100};
    };

    // clock: nullptr for Clock::Instance() at the time of each reading.
    explicit TProbeWait(QObject* parent = nullptr, Clock* clock = nullptr);
    ~TProbeWait() override;   // stops and joins a running wait

    // Starts the worker; false (nothing started) while a wait runs.
    bool Start(Probe probe, Options options);
    // Asks the worker to end; it does after its current probe, and Finished(Cancelled) follows.
    void Cancel();
    // Cancels and joins; no Finished is delivered for a wait stopped this way.
    void Stop();
    bool Running() const { return running_; }
    // Time since Start on the clock's monotonic reading (the whole wait once it has ended).
    std::chrono::milliseconds Elapsed() const;
    // Probes sent by the current or last wait.
    int Probes() const { return probes_; }

signals:
    // On this object's thread, once per wait that was not stopped.
    void Finished(TProbeWait::Outcome outcome);

private:
    Clock& TheClock() const;
    std::chrono::milliseconds Now() const;
    Outcome Run(const Probe& probe, const Options& options);
    void Join();

    Clock* clock_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<int> probes_{0};
    std::atomic<long long> startMs_{0};
    std::atomic<long long> endMs_{-1};
    TWorkGeneration generation_;
};
