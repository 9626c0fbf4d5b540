// The stop-and-join worker under the interface switch and the wizard's interface reset. A pause
// that a stop does not end shows here as a test that never finishes (the runner's time-out), not
// as a slow one: every real pause is an hour long.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/thread/StoppableWorker.h"

using std::chrono::milliseconds;

namespace {
constexpr milliseconds kForever = std::chrono::hours(1);
} // namespace

TEST(StoppableWorker, StopEndsARealPauseAndWaitJoins)
{
    TStoppableWorker worker;
    std::promise<void> pausing;
    bool stoppedInPause = false;   // plain: read only after the join
    worker.Start([&] {
        pausing.set_value();
        worker.Pause(kForever);
        stoppedInPause = worker.StopRequested();
    });
    pausing.get_future().wait();
    worker.Stop();
    worker.Wait();
    EXPECT_TRUE(stoppedInPause);
    worker.Wait();   // a second wait has nothing left to join

    // Going away stops and joins a run that is still pausing.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        TStoppableWorker leaving;
        std::promise<void> started;
        leaving.Start([&leaving, &started, ended] {
            started.set_value();
            leaving.Pause(kForever);
            *ended = true;
        });
        started.get_future().wait();
    }
    EXPECT_TRUE(*ended);
}

TEST(StoppableWorker, AStopBeforeAnyStartIsSeenUntilTheNextStart)
{
    TStoppableWorker worker;
    worker.Stop();
    worker.Wait();   // nothing to join
    // A body the owner runs on its own thread sees the request and does not pause.
    EXPECT_TRUE(worker.StopRequested());
    worker.Pause(kForever);

    // A start clears it: the new run paces itself normally and is stopped again later.
    std::promise<bool> seenAtStart;
    std::promise<void> pausing;
    worker.Start([&] {
        seenAtStart.set_value(worker.StopRequested());
        pausing.set_value();
        worker.Pause(kForever);
    });
    EXPECT_FALSE(seenAtStart.get_future().get());
    pausing.get_future().wait();
    worker.Stop();
    worker.Wait();
}

TEST(StoppableWorker, RunsOneAfterAnotherWithTheSleeperForThePauses)
{
    TStoppableWorker worker;
    std::vector<milliseconds> paced;   // plain: the sleeper runs on the worker, read after joins
    worker.SetSleeper([&](milliseconds d) {
        // Long enough that a run not joined would still be going when it is looked at.
        std::this_thread::sleep_for(milliseconds(20));
        paced.push_back(d);
    });
    for (int run = 1; run <= 3; ++run) {
        // Each start joins the run before without being told; the last is joined by Wait().
        worker.Start([&worker, run] {
            worker.Pause(milliseconds(100 * run));
            worker.Wait();   // from the body itself: returns instead of joining itself
            worker.Pause(kForever);
        });
    }
    worker.Wait();
    EXPECT_EQ(paced, (std::vector<milliseconds>{milliseconds(100), kForever, milliseconds(200), kForever,
                                                milliseconds(300), kForever}));
}
