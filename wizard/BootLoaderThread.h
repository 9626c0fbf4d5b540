#pragma once
// The programming page's worker: one run at a time on a thread of its own. Everything it asks of
// the window runs on the window's thread while the worker waits (a hand-over); the window being
// destroyed ends the waits and stops the run, and the thread is joined before the window goes.
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TBootLoaderThread {
public:
    explicit TBootLoaderThread(QObject* window);
    ~TBootLoaderThread();   // stops the run and joins the thread
    TBootLoaderThread(const TBootLoaderThread&) = delete;
    TBootLoaderThread& operator=(const TBootLoaderThread&) = delete;

    // Starts `work` on a new thread; `finish` then runs on the window's thread with its result,
    // after the thread has ended. False when a run is still going.
    bool Start(std::function<int()> work, std::function<void(int)> finish);
    bool Running() const { return running_; }

    // From the worker: runs `call` on the window's thread and returns once it has run. False when
    // the window is going away (the call may then not have run).
    bool HandOver(std::function<void()> call);

    // The worker's system thread id (0 before the first run).
    quint32 ThreadId() const { return threadId_; }
    const std::atomic<bool>& StopRequested() const { return stop_; }

private:
    struct TWait {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Ran = false;
    };

    QObject* window_;   // outlives the thread: its destructor joins it first
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<quint32> threadId_{0};
    // Set when the window goes: every wait ends at once.
    std::atomic<bool> gone_{false};
    std::mutex waitMutex_;
    TWait* waiting_ = nullptr;   // the worker's wait under way, on its stack
};
