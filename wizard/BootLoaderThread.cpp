#include "wizard/BootLoaderThread.h"

#include <QMetaObject>
#include <unistd.h>

TBootLoaderThread::TBootLoaderThread(QObject* window) : window_(window) {}

TBootLoaderThread::~TBootLoaderThread()
{
    stop_ = true;
    gone_->store(true);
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
        if (!gone_->load()) {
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
    if (gone_->load())
        return false;
    auto wait = std::make_shared<TWait>();
    {
        std::lock_guard lk(waitMutex_);
        waiting_ = wait;
    }
    QMetaObject::invokeMethod(window_, [wait, call = std::move(call)] {
        call();
        std::lock_guard lk(wait->Mutex);
        wait->Ran = true;
        wait->Done.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock lk(wait->Mutex);
    wait->Done.wait(lk, [&] { return wait->Ran || gone_->load(); });
    const bool ran = wait->Ran;
    lk.unlock();
    std::lock_guard w(waitMutex_);
    waiting_.reset();
    return ran;
}
