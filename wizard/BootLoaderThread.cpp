#include "wizard/BootLoaderThread.h"

#include <QMetaObject>
#include <unistd.h>

TBootLoaderThread::TBootLoaderThread(QObject* window) : window_(window) {}

TBootLoaderThread::~TBootLoaderThread()
{
    stop_ = true;
    gone_ = true;
    {
        std::lock_guard lk(waitMutex_);
        if (waiting_) {
            std::lock_guard w(waiting_->Mutex);
            waiting_->Done.notify_all();
        }
    }
    if (thread_.joinable())
        thread_.join();
}

bool TBootLoaderThread::Start(std::function<int()> work, std::function<void(int)> finish)
{
    if (running_)
        return false;
    if (thread_.joinable())
        thread_.join();   // the last run's thread has ended already: its finish ran
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this, work = std::move(work), finish = std::move(finish)] {
        threadId_ = quint32(::gettid());
        const int result = work();
        // Queued to the window: dropped with it when it is destroyed first.
        if (!gone_) {
            QMetaObject::invokeMethod(window_, [this, finish, result] {
                if (thread_.joinable())
                    thread_.join();
                running_ = false;
                finish(result);
            }, Qt::QueuedConnection);
        }
    });
    return true;
}

bool TBootLoaderThread::HandOver(std::function<void()> call)
{
    if (gone_)
        return false;
    // The wait lives on the worker's stack: the queued call can only run on the window's thread
    // while the window lives, and the window's destructor ends this wait before it goes on (its
    // queued calls are dropped with it).
    TWait wait;
    {
        std::lock_guard lk(waitMutex_);
        waiting_ = &wait;
    }
    QMetaObject::invokeMethod(window_, [&wait, call = std::move(call)] {
        call();
        std::lock_guard lk(wait.Mutex);
        wait.Ran = true;
        wait.Done.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock lk(wait.Mutex);
    wait.Done.wait(lk, [&] { return wait.Ran || gone_; });
    const bool ran = wait.Ran;
    lk.unlock();
    std::lock_guard w(waitMutex_);
    waiting_ = nullptr;
    return ran;
}
