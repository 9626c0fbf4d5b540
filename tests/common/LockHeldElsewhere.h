#pragma once
// Another thread holds a lock the way a transfer in progress would, from construction until
// Release() or destruction: what a test needs to see a caller find the controller object busy.
#include <condition_variable>
#include <mutex>
#include <thread>

template <typename Mutex>
class LockHeldElsewhere {
public:
    explicit LockHeldElsewhere(Mutex& lock)
        : holder_([this, &lock] {
              std::lock_guard<Mutex> held(lock);
              std::unique_lock<std::mutex> state(mutex_);
              held_ = true;
              changed_.notify_all();
              changed_.wait(state, [this] { return released_; });
          })
    {
        std::unique_lock<std::mutex> state(mutex_);
        changed_.wait(state, [this] { return held_; });
    }
    ~LockHeldElsewhere() { Release(); }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    // Lets go of the lock and waits until the other thread has ended.
    void Release()
    {
        {
            std::lock_guard<std::mutex> state(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        if (holder_.joinable())
            holder_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::thread holder_;   // last: starts once the members it uses exist
};
