#pragma once
// A manual-reset event: once set it stays set, waking every waiter, until someone resets it.
// Threads hand "something happened" to each other with it where the design has Win32 events.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TManualResetEvent {
public:
    explicit TManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}
    TManualResetEvent(const TManualResetEvent&) = delete;
    TManualResetEvent& operator=(const TManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is (or becomes) set within the time; 0 ms only tests it.
    bool Wait(std::chrono::milliseconds timeout) const;
    bool WaitMs(uint32_t timeoutMs) const { return Wait(std::chrono::milliseconds(timeoutMs)); }
    void WaitForever() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_;
};
