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
    thread_ = std::thread(std::move(body));
}

void TStoppableWorker::Stop() { stop_.Set(); }

void TStoppableWorker::Wait()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TStoppableWorker::Pause(std::chrono::milliseconds duration)
{
    if (sleeper_) {
        sleeper_(duration);
        return;
    }
    stop_.Wait(duration);
}
