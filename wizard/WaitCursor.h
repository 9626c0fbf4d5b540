#pragma once
// The hourglass while a worker runs for a window: set and taken back once, and never left
// behind when the window goes away during the run.
#include <QGuiApplication>

class TWaitCursor {
public:
    TWaitCursor() = default;
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
    ~TWaitCursor() { Set(false); }

    void Set(bool on)
    {
        if (on == on_)
            return;
        on_ = on;
        if (on)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    }
    bool IsSet() const { return on_; }

private:
    bool on_ = false;
};
