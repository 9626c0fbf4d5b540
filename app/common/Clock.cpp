/*
 * Instance hands out the installed clock or a built-in system clock. Install only stores the
 * pointer: the caller keeps ownership and must keep the clock alive while it is installed.
 */
#include "app/common/Clock.h"

#include <thread>

namespace {
Clock* InstalledClock = nullptr;
}

Clock::~Clock() = default;

QDateTime Clock::Now() const
{
    return QDateTime::currentDateTime();
}

void Clock::Pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

std::chrono::milliseconds Clock::Monotonic() const
{
    // Built on steady_clock, so deadlines measured with it survive changes to the wall clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

Clock& Clock::Instance()
{
    static Clock system;
    return InstalledClock ? *InstalledClock : system;
}

void Clock::Install(Clock* clock)
{
    InstalledClock = clock;
}
