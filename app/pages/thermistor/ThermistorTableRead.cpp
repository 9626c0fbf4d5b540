/*
 * Reads the controller's thermistor table on a worker thread and reports the outcome on the GUI
 * thread. Start opens the progress box and takes a generation ticket. The worker calls
 * ReadThermistorTableText with a progress callback and the shared cancel flag, then queues its
 * progress and its result back to this object; each queued call first checks the ticket, so a
 * dropped run's calls do nothing. Done joins the worker, gives a complete table to the controller
 * object, warns about any other outcome and emits Finished; CancelAndJoin, also run by the
 * destructor, drops the generation before it cancels and joins.
 */
#include "app/pages/thermistor/ThermistorTableRead.h"

#include <QProgressDialog>

#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "device/transfer/ThermistorTable.h"

// Turns a read's result code into the warning text; the empty string for complete and cancelled
// reads tells Done there is nothing to show. Codes not listed give how many characters came
// against the full table size.
QString ThermistorTableProblem(int result, const std::string& text)
{
    switch (result) {
    case TKR7700Adv::kTableComplete:
    case TKR7700Adv::kTableCancelled:
        return QString();
    case TKR7700Adv::kTableBusy:
        return QStringLiteral("The controller is busy with another transfer; the thermistor table was not read.");
    case TKR7700Adv::kTableNoPort:
        return QStringLiteral("The thermistor table could not be read: no command port is open.");
    case TKR7700Adv::kTableBadByte:
        return QStringLiteral("The thermistor table could not be read: it %1.")
            .arg(QString::fromStdString(ThermistorTableFault(text)));
    default:
        return QStringLiteral("The thermistor table could not be read (%1 of %2 characters).")
            .arg(text.size())
            .arg(TKR7700Adv::kThermistorTableSize);
    }
}

TThermistorTableRead::TThermistorTableRead(Prompter& prompts, QWidget* owner)
    : QObject(owner), prompts_(prompts), owner_(owner)
{
}

TThermistorTableRead::~TThermistorTableRead()
{
    CancelAndJoin();
}

void TThermistorTableRead::CancelAndJoin()
{
    // First: a result the worker queued already is recognised as stale when it arrives.
    generation_.Drop();
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
    // Cleared only after the join, when the worker can no longer be using the controller object.
    device_ = nullptr;
    // Hidden now, not when the deferred delete comes: a box still shown while the main window
    // closes keeps the application from ending.
    if (progress_) {
        progress_->hide();
        progress_->deleteLater();
    }
}

void TThermistorTableRead::Start(TKR7700Adv& device)
{
    // A second Start does nothing while a thread is held, even one that has ended but that Done
    // has not joined yet.
    if (worker_.joinable())
        return;
    cancel_ = false;
    device_ = &device;
    const TWorkGeneration::Ticket ticket = generation_.Begin();
    progress_ = new QProgressDialog(QStringLiteral("Reading the thermistor table..."), QStringLiteral("Cancel"), 0,
                                    TKR7700Adv::kThermistorTableSize, owner_);
    progress_->setWindowTitle(QStringLiteral("Thermistor table"));
    progress_->setWindowModality(Qt::WindowModal);
    // Reaching the maximum neither hides nor resets the box; only Done or CancelAndJoin hide it.
    progress_->setMinimumDuration(300);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    // Cancel only sets the flag the worker polls; the box stays until the run's result is handled.
    connect(progress_, &QProgressDialog::canceled, this, [this] { cancel_ = true; });
    progress_->setValue(0);
    worker_ = std::thread([this, &device, ticket] {
        std::string text;
        const int result = device.ReadThermistorTableText(
            text,
            [this, ticket](std::size_t done, std::size_t) {
                // Progress is queued to this object's thread, so only the GUI thread touches the
                // box; the QPointer is null once the box was deleted, and the update is skipped.
                QMetaObject::invokeMethod(this, [this, done, ticket] {
                    if (generation_.Current(ticket) && progress_)
                        progress_->setValue(static_cast<int>(done));
                }, Qt::QueuedConnection);
            },
            &cancel_);
        // The text is captured by value, so the queued call keeps it after the worker's local
        // string is gone.
        QMetaObject::invokeMethod(this, [this, result, text, ticket] {
            if (generation_.Current(ticket))
                Done(result, text);
        }, Qt::QueuedConnection);
    });
}

void TThermistorTableRead::Done(int result, const std::string& text)
{
    // Joining here releases worker_, so Running turns false and a new Start is accepted.
    if (worker_.joinable())
        worker_.join();
    TKR7700Adv* device = device_;
    device_ = nullptr;
    if (progress_) {
        progress_->hide();
        progress_->deleteLater();
    }
    const int received = static_cast<int>(text.size());
    // Only a complete table is stored, and only while device_ still names the run's controller.
    if (result == TKR7700Adv::kTableComplete && device)
        device->SetThermistorTable(QByteArray::fromStdString(text));
    const QString problem = ThermistorTableProblem(result, text);
    if (!problem.isEmpty())
        prompts_.Message(owner_, QStringLiteral("Thermistor table"), problem, QMessageBox::Warning, QMessageBox::Ok,
                         QMessageBox::Ok);
    // Emitted for every result that reaches Done, cancelled and failed reads included.
    emit Finished(result, received);
}
