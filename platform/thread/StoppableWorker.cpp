/*
 * Runs one body on a std::thread, paired with a manual-reset stop event. Stop sets the event;
 * Pause waits on it, so a Stop ends any pause at once. Start and the destructor join any earlier
 * run through Wait.
 */
#include "platform/thread/StoppableWorker.h"

TStoppableWorker::~TStoppableWorker()
{
    Stop();
    Wait();
}

void TStoppableWorker::Start(std::function<void()> body)
{
    Wait();
    stop_.Reset();
    std::lock_guard<std::mutex> lock(threadMutex_);
    thread_ = std::thread(std::move(body));
}

void TStoppableWorker::Stop() { stop_.Set(); }

void TStoppableWorker::Wait()
{
    std::thread run;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        // A body that calls Wait on itself returns here instead of joining its own thread, which
        // std::thread refuses with an exception.
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
            return;
        run = std::move(thread_);
    }
    // Joined outside the lock: the body may still call Wait() on its way out.
    run.join();
}

void TStoppableWorker::Pause(std::chrono::milliseconds duration)
{
    if (sleeper_) {
        sleeper_(duration);
        return;
    }
    stop_.Wait(duration);
}
