/*
 * Keeps one flag under a mutex, with a condition variable to wake waiters. Set raises the flag and
 * wakes every waiter, Reset lowers it without waking anyone, and the waits block until they read
 * the flag as true.
 */
#include "platform/event/ManualResetEvent.h"

void TManualResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    // Notified after the lock is released, so a woken waiter does not at once block on the mutex
    // still held here.
    changed_.notify_all();
}

void TManualResetEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool TManualResetEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool TManualResetEvent::Wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout.count() <= 0)
        return set_;
    // The predicate is checked on each wakeup, so spurious wakeups do not count; the result is the
    // flag's value when the wait ends.
    return changed_.wait_for(lock, timeout, [this] { return set_; });
}

void TManualResetEvent::WaitForever() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
}
