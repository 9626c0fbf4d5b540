/*
 * Keeps one program-wide record of running work in a function-local static, used only from the
 * window thread: a stack of work names and a chain of registered transfers, innermost first. Each
 * TWorkInProgress pushes its name on construction and pops it on destruction. When the last one
 * pops after a close was asked, the stored close callback is posted to the application's event
 * loop. CloseWhenDone sets the closing flag, cancels every transfer in the chain that has a cancel
 * callback, and returns the status text for what is still awaited. A TTransfer links itself in on
 * construction and unlinks on destruction, so transfers must end in the reverse order from how
 * they began.
 */
#include "app/common/WorkInProgress.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
struct TState {
    QStringList what;                       // outermost first
    TWorkInProgress::TTransfer* transfer = nullptr;   // innermost running transfer
    bool closing = false;
    std::function<void()> close;
};

TState& State()
{
    static TState state;
    return state;
}
} // namespace

TWorkInProgress::TWorkInProgress(const QString& what)
{
    State().what.push_back(what);
}

TWorkInProgress::~TWorkInProgress()
{
    TState& s = State();
    s.what.pop_back();
    // Only the outermost work ending, with a close pending, goes on; a nested work ending leaves
    // the close waiting.
    if (!s.what.isEmpty() || !s.closing)
        return;
    // Cleared before posting, so work started later does not inherit this close.
    s.closing = false;
    std::function<void()> close = std::move(s.close);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    s.close = nullptr;
    // Posted: this destructor may itself run inside a nested loop (a box's, a transfer's) of
    // whoever started the work.
    if (close && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(close), Qt::QueuedConnection);
}

bool TWorkInProgress::Active()
{
    return !State().what.isEmpty();
}

bool TWorkInProgress::Closing()
{
    return State().closing;
}

void TWorkInProgress::CancelTransfers()
{
    // Walks from the innermost transfer outward; a transfer without a cancel callback is skipped
    // and simply waited for.
    for (TTransfer* t = State().transfer; t; t = t->outer_)
        if (t->cancel_)
            t->cancel_();
}

QString TWorkInProgress::CloseWhenDone(std::function<void()> close)
{
    TState& s = State();
    // With no work running, the close is posted at once and there is nothing to report.
    if (s.what.isEmpty()) {
        if (close)
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(close), Qt::QueuedConnection);
        return QString();
    }
    s.closing = true;
    s.close = std::move(close);
    CancelTransfers();
    // The innermost transfer decides the wording: stoppable, or waited for to its end.
    if (const TTransfer* t = s.transfer) {
        if (t->cancel_)
            return QStringLiteral("Closing: \"%1\" is being cancelled; the window closes once it has stopped.")
                .arg(t->title_);
        return QStringLiteral("Closing once \"%1\" has ended: what is being written into the controller cannot be "
                              "stopped halfway.")
            .arg(t->title_);
    }
    // front() is the outermost work, the one whose end posts the close.
    return QStringLiteral("Closing once \"%1\" has ended.").arg(s.what.front());
}

TWorkInProgress::TTransfer::TTransfer(const QString& title, std::function<void()> cancel)
    : outer_(State().transfer), title_(title), cancel_(std::move(cancel))
{
    State().transfer = this;
    // A close asked before this transfer began: one that can be stopped stops at once.
    if (State().closing && cancel_)
        cancel_();
}

TWorkInProgress::TTransfer::~TTransfer()
{
    // Restores the enclosing transfer, which is correct only while transfers end innermost first.
    State().transfer = outer_;
}
