#pragma once
// A clock whose time runs `scale` times faster than real time and whose pauses are as much
// shorter: long waits pass in a moment while the controller's own replies keep their real pace.
// Safe to read and pause from several threads.
#include <QDateTime>
#include <chrono>
#include <thread>

#include "app/common/Clock.h"

class ScaledClock final : public Clock {
public:
    explicit ScaledClock(int scale) : scale_(scale), start_(std::chrono::steady_clock::now()) {}
    QDateTime Now() const override { return base_.addMSecs(Monotonic().count()); }
    void Pause(std::chrono::milliseconds duration) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(duration.count() * 1000 / scale_));
    }
    std::chrono::milliseconds Monotonic() const override
    {
        const auto real = std::chrono::steady_clock::now() - start_;
        return std::chrono::duration_cast<std::chrono::milliseconds>(real * scale_);
    }

private:
    const int scale_;
    const std::chrono::steady_clock::time_point start_;
    const QDateTime base_ = QDateTime(QDate(2026, 1, 5), QTime(9, 0));
};
