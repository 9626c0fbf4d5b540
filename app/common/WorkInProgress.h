#pragma once
// An action that holds the controller object across a nested event loop (a transfer behind its
// progress box, a question between two transfers) is work in progress for as long as it runs.
// The main window never closes under it: a close asked meanwhile stops what can be stopped, and
// the window is closed once the outermost work has ended, from the event loop, never from inside
// the work's own loop. Only the window thread uses it.
#include <QString>
#include <functional>

class TWorkInProgress {
public:
    explicit TWorkInProgress(const QString& what);
    // The outermost work ending after a close was asked posts the close.
    ~TWorkInProgress();
    TWorkInProgress(const TWorkInProgress&) = delete;
    TWorkInProgress& operator=(const TWorkInProgress&) = delete;

    static bool Active();
    // A close was asked while the work runs: it ends without asking or telling anything more.
    static bool Closing();
    // Asks the work to end for a close: a transfer that can be stopped is cancelled, one that
    // cannot is waited for; `close` is posted to the event loop once the outermost work has
    // ended. What the window now waits for, in words for its status bar.
    static QString CloseWhenDone(std::function<void()> close);

    // A transfer registers for its run whether and how it can be stopped (`cancel` empty:
    // characters going out cannot be taken back).
    class TTransfer {
    public:
        TTransfer(const QString& title, std::function<void()> cancel);
        ~TTransfer();
        TTransfer(const TTransfer&) = delete;
        TTransfer& operator=(const TTransfer&) = delete;

    private:
        TTransfer* outer_;
        QString title_;
        std::function<void()> cancel_;
        friend class TWorkInProgress;
    };

private:
    static void CancelTransfers();
};
