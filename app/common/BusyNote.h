#pragma once
// While the window waits on the line: the busy cursor, and the status bar of the main window
// says what it waits for. Notes nest; the outer one's text comes back when an inner one ends.
#include <QString>

class QWidget;

class TBusyNote {
public:
    // `window` is any widget of the main window (its status bar is found from there); nullptr
    // shows only the cursor.
    TBusyNote(QWidget* window, const QString& text);
    ~TBusyNote();
    TBusyNote(const TBusyNote&) = delete;
    TBusyNote& operator=(const TBusyNote&) = delete;

    // The text the status bar shows for the innermost note, "" when none is up.
    static QString Current();
    // For timing programs: called on the window's thread right after the busy cursor goes up
    // (the first note begins) and right after it goes down (the last one ends); nullptr: none.
    static void SetCursorWatch(void (*watch)(bool up));

private:
    QWidget* window_;
};
