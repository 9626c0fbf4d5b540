// The one wait for a controller that is away: answer, deadline, busy pauses, a gone port, Cancel
// and Stop, and what its probes tell the connection banner.
#include <QCoreApplication>
#include <QSignalSpy>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "app/common/Clock.h"
#include "app/common/ProbeWait.h"
#include "device/protocol/CKr7700Device.h"

namespace {
using namespace std::chrono_literals;
using Result = TProbeWait::ProbeResult;
using Outcome = TProbeWait::Outcome;

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "probe-wait-tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

class ProbeWait : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    // Runs one wait to its end on a clock that moves only by the wait's own pauses.
    Outcome RunScripted(std::vector<Result> script, TProbeWait::Options options)
    {
        TProbeWait wait(nullptr, &clock);
        QSignalSpy finished(&wait, &TProbeWait::Finished);
        std::atomic<size_t> at{0};
        EXPECT_TRUE(wait.Start([&] { return at < script.size() ? script[at++] : Result::NoAnswer; }, options));
        EXPECT_TRUE(finished.wait(5000));
        EXPECT_FALSE(wait.Running());
        probes = wait.Probes();
        elapsed = wait.Elapsed();
        return finished.takeFirst().at(0).value<Outcome>();
    }
    ManualClock clock{QDateTime(QDate(2026, 1, 5), QTime(9, 0))};
    int probes = 0;
    std::chrono::milliseconds elapsed{0};
};
} // namespace

TEST_F(ProbeWait, EndsOnAnAnswerOrTheDeadlineAndPausesBetweenProbes)
{
    TProbeWait::Options options;
    options.Deadline = 10s;
    options.MinGap = 250ms;
    options.BusyPause = 100ms;
    const struct {
        const char* name;
        std::vector<Result> script;
        Outcome outcome;
        int probes;
        std::chrono::milliseconds elapsed;
    } cases[] = {
        {"first probe answered", {Result::Answered}, Outcome::Answered, 1, 0ms},
        {"third probe answered", {Result::NoAnswer, Result::NoAnswer, Result::Answered}, Outcome::Answered, 3, 500ms},
        // A busy object costs the short pause only, never a spin without pause.
        {"busy twice", {Result::Busy, Result::Busy, Result::Answered}, Outcome::Answered, 3, 200ms},
        {"never answered", {}, Outcome::DeadlinePassed, 40, 10s},
        // A hung-up line ends the wait with the probe that found it, not at the deadline.
        {"port gone", {Result::NoAnswer, Result::Gone, Result::Answered}, Outcome::PortGone, 2, 250ms},
        {"gone while busy", {Result::Busy, Result::Gone}, Outcome::PortGone, 2, 100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock = ManualClock(QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
        EXPECT_EQ(RunScripted(c.script, options), c.outcome);
        EXPECT_EQ(probes, c.probes);
        EXPECT_EQ(elapsed, c.elapsed);
    }
}

TEST_F(ProbeWait, CancelEndsTheWaitAndStopDeliversNothing)
{
    TProbeWait wait;   // the system clock: real pauses that Cancel has to cut short
    TProbeWait::Options options;
    options.Deadline = 1h;
    options.MinGap = 10min;
    QSignalSpy finished(&wait, &TProbeWait::Finished);
    std::atomic<int> probes{0};
    ASSERT_TRUE(wait.Start([&] { ++probes; return Result::NoAnswer; }, options));
    EXPECT_FALSE(wait.Start([] { return Result::Answered; }, options)) << "one wait at a time";
    while (probes == 0)
        QCoreApplication::processEvents();
    wait.Cancel();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.takeFirst().at(0).value<Outcome>(), Outcome::Cancelled);
    EXPECT_EQ(probes, 1);

    // Stopped: joined at once, and no hand-over arrives afterwards.
    ASSERT_TRUE(wait.Start([] { return Result::NoAnswer; }, options));
    wait.Stop();
    EXPECT_FALSE(wait.Running());
    EXPECT_FALSE(finished.wait(200));
    // And the next wait runs normally.
    ASSERT_TRUE(wait.Start([] { return Result::Answered; }, options));
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(finished.takeFirst().at(0).value<Outcome>(), Outcome::Answered);
}

// The probes go unanswered by design while the controller works: the banner hears of an answer,
// a hang-up and a wait that runs out, never of the silence the wait expects.
TEST_F(ProbeWait, ItsProbesSilenceIsNoNewsButAWaitThatRunsOutIs)
{
    using O = TExchangeOutcome;
    using Noted = std::vector<std::pair<uint8_t, TExchangeOutcome>>;
    CKr7700Device device;
    std::mutex lock;
    Noted noted;
    device.ExchangeDone = [&](uint8_t command, TExchangeOutcome outcome) {
        std::lock_guard<std::mutex> guard(lock);
        noted.emplace_back(command, outcome);
    };
    TProbeWait::Options options;
    options.Deadline = 10s;
    options.MinGap = 250ms;
    const struct {
        const char* name;
        std::vector<Result> script;   // then no answer for ever
        bool cancel;                  // the user cancels at the first probe
        Outcome outcome;
        Noted expected;
    } cases[] = {
        {"answered after silence", {Result::NoAnswer, Result::NoAnswer, Result::Answered}, false, Outcome::Answered,
         {{0x03, O::Answered}}},
        {"never answered: the last silence, once", {}, false, Outcome::DeadlinePassed, {{0x03, O::NoReply}}},
        {"the port hangs up", {Result::NoAnswer, Result::Gone}, false, Outcome::PortGone, {{0x03, O::PortGone}}},
        {"cancelled while silent", {}, true, Outcome::Cancelled, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock = ManualClock(QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
        {
            std::lock_guard<std::mutex> guard(lock);
            noted.clear();
        }
        TProbeWait wait(nullptr, &clock);
        QSignalSpy finished(&wait, &TProbeWait::Finished);
        std::atomic<size_t> at{0};
        // As a real probe does: one request on the line, told with what became of it.
        const auto probe = [&] {
            const Result r = at < c.script.size() ? c.script[at++] : Result::NoAnswer;
            std::lock_guard<std::recursive_mutex> held(device.Lock);
            device.NoteExchange(0x03, r == Result::Answered ? O::Answered
                                      : r == Result::Gone   ? O::PortGone
                                                            : O::NoReply);
            if (c.cancel)
                wait.Cancel();
            return r;
        };
        ASSERT_TRUE(wait.Start(probe, options));
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(finished.takeFirst().at(0).value<Outcome>(), c.outcome);
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(noted, c.expected) << "told before the wait handed over";
    }

    // Another thread's request meanwhile is no probe: its silence is told as always.
    {
        std::lock_guard<std::mutex> guard(lock);
        noted.clear();
    }
    TProbeWait wait(nullptr, &clock);
    QSignalSpy finished(&wait, &TProbeWait::Finished);
    std::atomic<bool> release{false};
    ASSERT_TRUE(wait.Start(
        [&] {
            while (!release)
                std::this_thread::yield();
            return Result::Answered;
        },
        options));
    {
        std::lock_guard<std::recursive_mutex> held(device.Lock);
        device.NoteExchange(0x40, O::NoReply);
    }
    release = true;
    ASSERT_TRUE(finished.wait(5000));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(noted, (Noted{{0x40, O::NoReply}}));
}
