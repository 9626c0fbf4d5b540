#include "app/common/ProbeWait.h"

#include <algorithm>

#include "app/common/Clock.h"
#include "device/protocol/CKr7700Device.h"

namespace {
// Pauses are cut into slices so that Cancel is noticed soon.
constexpr std::chrono::milliseconds kSlice{20};
}

TProbeWait::TProbeWait(QObject* parent, Clock* clock) : QObject(parent), clock_(clock)
{
}

TProbeWait::~TProbeWait()
{
    Stop();
}

Clock& TProbeWait::TheClock() const
{
    return clock_ ? *clock_ : Clock::Instance();
}

std::chrono::milliseconds TProbeWait::Now() const
{
    return TheClock().Monotonic();
}

bool TProbeWait::Start(Probe probe, Options options)
{
    if (running_)
        return false;
    Join();   // a finished worker whose hand-over has not run yet
    cancel_ = false;
    probes_ = 0;
    endMs_ = -1;
    startMs_ = Now().count();
    running_ = true;
    const TWorkGeneration::Ticket ticket = generation_.Begin();
    worker_ = std::thread([this, probe = std::move(probe), options, ticket] {
        const Outcome outcome = Run(probe, options);
        endMs_ = Now().count();
        // Queued: the hand-over runs on this object's thread; a wait stopped in the meantime
        // (or an object deleted meanwhile) delivers nothing.
        QMetaObject::invokeMethod(
            this,
            [this, outcome, ticket] {
                if (!generation_.Current(ticket))
                    return;
                Join();
                running_ = false;
                emit Finished(outcome);
            },
            Qt::QueuedConnection);
    });
    return true;
}

TProbeWait::Outcome TProbeWait::Run(const Probe& probe, const Options& options)
{
    const auto start = std::chrono::milliseconds(startMs_.load());
    auto pause = [this](std::chrono::milliseconds duration) {
        while (duration.count() > 0 && !cancel_) {
            const auto step = std::min(duration, kSlice);
            TheClock().Pause(step);
            duration -= step;
        }
    };
    // The controller answers nothing while it works: a probe without a reply is what the wait
    // expects, not a warning on the connection. A wait that runs out without the answer is one.
    CKr7700Device::TSilenceExpected silence;
    for (;;) {
        if (cancel_)
            return Outcome::Cancelled;
        const auto probeStart = Now();
        if (probeStart - start >= options.Deadline) {
            silence.NoteNoReply();
            return Outcome::DeadlinePassed;
        }
        ++probes_;
        const ProbeResult result = probe();
        if (result == ProbeResult::Answered)
            return Outcome::Answered;
        if (result == ProbeResult::Gone)
            return Outcome::PortGone;
        if (result == ProbeResult::Busy)
            pause(options.BusyPause);
        else
            pause(options.MinGap - (Now() - probeStart));
    }
}

void TProbeWait::Cancel()
{
    cancel_ = true;
}

void TProbeWait::Stop()
{
    generation_.Drop();
    cancel_ = true;
    Join();
    running_ = false;
}

void TProbeWait::Join()
{
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

std::chrono::milliseconds TProbeWait::Elapsed() const
{
    const long long end = endMs_;
    const long long now = end >= 0 ? end : Now().count();
    return std::chrono::milliseconds(std::max(0LL, now - startMs_.load()));
}
