/*
 * Keeps one process-wide stack of note texts. Each TBusyNote pushes its text and raises Qt's
 * override cursor, and its destructor pops the text and lowers the cursor. Both stacks therefore
 * grow and shrink together, as long as notes end in reverse order, which scoped objects do.
 */
#include "app/common/BusyNote.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>
#include <vector>

namespace {
void (*gCursorWatch)(bool up) = nullptr;

std::vector<QString>& Notes()
{
    static std::vector<QString> notes;
    return notes;
}

void ShowOnBar(QWidget* window, const QString& text)
{
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main)
        return;
    QStatusBar* bar = main->statusBar();
    if (text.isEmpty())
        bar->clearMessage();
    else
        bar->showMessage(text);
    // The wait that follows blocks the event loop: the note must be on the screen before it.
    bar->repaint();
}
} // namespace

TBusyNote::TBusyNote(QWidget* window, const QString& text) : window_(window)
{
    Notes().push_back(text);
    if (QApplication::instance())
        QApplication::setOverrideCursor(Qt::WaitCursor);
    // Fires only when the first note goes up, not for nested ones.
    if (gCursorWatch && Notes().size() == 1)
        gCursorWatch(true);
    ShowOnBar(window_, text);
}

TBusyNote::~TBusyNote()
{
    // The text is popped before the bar is updated, so the bar shows the outer note, or clears
    // when none is left.
    Notes().pop_back();
    if (QApplication::instance())
        QApplication::restoreOverrideCursor();
    if (gCursorWatch && Notes().empty())
        gCursorWatch(false);
    ShowOnBar(window_, Current());
}

void TBusyNote::SetCursorWatch(void (*watch)(bool up))
{
    gCursorWatch = watch;
}

QString TBusyNote::Current()
{
    return Notes().empty() ? QString() : Notes().back();
}
