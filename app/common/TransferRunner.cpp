#include "app/common/TransferRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <thread>

#include "app/common/InputRefusal.h"
#include "app/common/WorkInProgress.h"

TTransferRun TTransferRunner::Run(QWidget* parent, std::recursive_mutex& lock, const QString& title,
                                  std::size_t expected, bool cancellable, const Work& work)
{
    QProgressDialog box(parent);
    box.setWindowTitle(title);
    box.setLabelText(QStringLiteral("%1: 0 of %2 characters").arg(title).arg(expected));
    box.setRange(0, int(expected));
    box.setValue(0);
    box.setWindowModality(Qt::ApplicationModal);
    box.setAutoClose(false);
    box.setAutoReset(false);
    box.setMinimumDuration(300);
    if (!cancellable)
        box.setCancelButton(nullptr);

    std::atomic<bool> cancel{false};
    QObject::connect(&box, &QProgressDialog::canceled, &box, [&cancel] { cancel = true; });
    // The loop below runs every event of the program: from the first moment, only the box takes
    // input, and the window does not close under the work (it holds the controller object).
    const TInputRefusal onlyTheBox(&box);
    const TWorkInProgress inProgress(title);
    const TWorkInProgress::TTransfer stoppable(title, cancellable ? std::function<void()>([&cancel] { cancel = true; })
                                                                  : std::function<void()>());
    QEventLoop loop;
    TTransferRun result;
    QPointer<QProgressDialog> shown(&box);

    std::thread worker([&] {
        std::unique_lock<std::recursive_mutex> held(lock, std::try_to_lock);
        if (!held.owns_lock()) {
            result.Busy = true;
        } else {
            const Progress progress = [&box, title](std::size_t done, std::size_t of) {
                // To the GUI thread; events for a box that is gone are dropped by Qt.
                QMetaObject::invokeMethod(&box, [&box, title, done, of] {
                    box.setMaximum(int(of));
                    box.setValue(int(done));
                    box.setLabelText(QStringLiteral("%1: %2 of %3 characters").arg(title).arg(done).arg(of));
                }, Qt::QueuedConnection);
            };
            result.Code = work(progress, &cancel);
        }
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    // Progress posted after the last paint must not reach the box once it is gone.
    QCoreApplication::removePostedEvents(&box);
    return result;
}
