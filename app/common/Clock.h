#pragma once
// Wall time and pauses for the long waits of the program (Z-meter, interface switch, boot
// loader); tests install a clock whose pauses pass at once.
#include <QDateTime>
#include <chrono>

class Clock {
public:
    virtual ~Clock();
    virtual QDateTime Now() const;
    virtual void Pause(std::chrono::milliseconds duration);
    // A reading that only moves forward (wall time can jump); deadlines are measured on it.
    virtual std::chrono::milliseconds Monotonic() const;

    static Clock& Instance();
    static void Install(Clock* clock);   // nullptr puts the system clock back
};

// A clock that stands still until it is told to move; pauses move it and return at once.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start) : now_(std::move(start)) {}
    QDateTime Now() const override { return now_; }
    void Pause(std::chrono::milliseconds duration) override
    {
        now_ = now_.addMSecs(duration.count());
        monotonic_ += duration;
    }
    std::chrono::milliseconds Monotonic() const override { return monotonic_; }
    void Advance(std::chrono::milliseconds duration) { Pause(duration); }

private:
    QDateTime now_;
    std::chrono::milliseconds monotonic_{0};
};
