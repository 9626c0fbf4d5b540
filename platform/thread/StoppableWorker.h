#pragma once
// One worker thread with a stop request: the body asks StopRequested() between its steps and
// paces itself with Pause(), which a Stop() ends at once, so a worker that waits between frames
// on a slow line still ends promptly when its window goes away. The owner joins it with Wait()
// (or by going away) before anything the body uses is destroyed.
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/event/ManualResetEvent.h"

class TStoppableWorker {
public:
    // Stands in for the paced waits (tests count them instead of waiting).
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    TStoppableWorker() = default;
    ~TStoppableWorker();   // stops and joins
    TStoppableWorker(const TStoppableWorker&) = delete;
    TStoppableWorker& operator=(const TStoppableWorker&) = delete;

    // Start and Wait belong to the owner's thread; Stop, StopRequested and Pause to any.

    // Joins the run before (if any), clears the stop request and runs `body` on a new thread.
    void Start(std::function<void()> body);
    // Asks the body to end and cuts a paced wait short; also before a start, for a body that the
    // owner runs on a thread of its own.
    void Stop();
    bool StopRequested() const { return stop_.IsSet(); }
    // Returns once the thread has ended; does nothing without one, or when called by the body.
    void Wait();

    // Replaces the real pause; set it before Start.
    void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    // Waits `duration`, or until Stop(); the sleeper instead when one is set.
    void Pause(std::chrono::milliseconds duration);

private:
    Sleeper sleeper_;
    TManualResetEvent stop_;
    // Guards thread_: a body that calls Wait() may read it while Start() is still storing it.
    std::mutex threadMutex_;
    std::thread thread_;
};
