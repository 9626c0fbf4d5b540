#pragma once
// Long raw transfers (memory dumps, tables) off the GUI thread: the work runs on a worker that
// holds the controller object's lock for its whole run (tried, never waited for), while a modal
// progress box shows the characters so far and offers Cancel. The window keeps painting but takes
// no other input meanwhile, and does not close under the run (a close cancels a run that has
// Cancel and waits for one that has not); the call returns once the worker has ended and been
// joined.
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

class QWidget;

struct TTransferRun {
    bool Busy = false;   // the lock was held by someone else: the work never ran
    int Code = 0;        // what the work returned
};

class TTransferRunner {
public:
    // progress(done, expected) may be called from the worker as often as it likes.
    using Progress = std::function<void(std::size_t done, std::size_t expected)>;
    using Work = std::function<int(const Progress& progress, const std::atomic<bool>* cancel)>;

    virtual ~TTransferRunner() = default;
    // `cancellable` false: the box has no Cancel (characters going out cannot be taken back).
    virtual TTransferRun Run(QWidget* parent, std::recursive_mutex& lock, const QString& title, std::size_t expected,
                             bool cancellable, const Work& work);
};
