#pragma once
// A manual-reset event: once set it stays set, waking every waiter, until someone resets it.
// Threads hand "something happened" to each other with it (the telemetry reader's data and stop
// signals, the monitor's threshold wait), the way Win32 code uses a manual-reset event.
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
