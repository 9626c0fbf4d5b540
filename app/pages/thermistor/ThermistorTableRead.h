#pragma once
// The controller's thermistor table read on a worker thread behind a progress box with Cancel:
// the worker holds the controller object's lock for the whole transfer (tried, never waited
// for), touches no widget, and hands its result to the GUI thread, which takes a complete table
// into the object or says why there is none. Cancelled and joined before it goes away, and
// before the controller object does: what the stopped run had queued (progress, its result) is
// then dropped, never taken into an object that may be gone.
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <string>
#include <thread>

#include "platform/thread/WorkGeneration.h"

class Prompter;
class QProgressDialog;
class QWidget;
class TKR7700Adv;

// What the user is told after a table read that brought no table; "" for a complete or a
// cancelled read. `text` is what came.
QString ThermistorTableProblem(int result, const std::string& text);

class TThermistorTableRead : public QObject {
    Q_OBJECT
public:
    TThermistorTableRead(Prompter& prompts, QWidget* owner);
    ~TThermistorTableRead() override;

    // Starts the read of the device's table unless one runs; the progress box appears after
    // 300 ms. The device is used until the run has ended or was stopped.
    void Start(TKR7700Adv& device);
    bool Running() const { return worker_.joinable(); }
    // Asks the worker to stop and waits for it. Nothing of that run arrives afterwards: no
    // progress, no table taken, nothing shown, no Finished.
    void CancelAndJoin();
    QProgressDialog* Progress() const { return progress_; }

signals:
    // On the GUI thread, after the object took a complete table or the user was told.
    void Finished(int result, int received);

private:
    void Done(int result, const std::string& text);

    TKR7700Adv* device_ = nullptr;   // the running read's, until its result was taken or dropped
    Prompter& prompts_;
    QWidget* owner_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    QPointer<QProgressDialog> progress_;
    TWorkGeneration generation_;
};
