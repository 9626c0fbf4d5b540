#pragma once
// Waits for a state another thread reaches by itself (the simulator's reader having read what
// was written, a worker having ended): true as soon as `condition` holds, false when it still
// does not after `timeout`. A loaded machine may take its time; a test never guesses how long.
// Qt tests that need the event loop to run meanwhile use QTest::qWaitFor instead.
#include <chrono>
#include <thread>

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
