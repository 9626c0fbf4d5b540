#pragma once
// The page "10. Z-meter" of the main window (TabZMeter): both channels' references, the R and Z
// measurement starts, the wait for the controller's return, the result and its storage as the
// new reference.
#include <QPointer>
#include <memory>

#include "app/common/ProbeWait.h"
#include "app/pages/shared/YelstroPage.h"
#include "app/pages/zmeter/ZMeter.h"

class QGroupBox;
class TCommandRun;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TZMeterPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TZMeterPage(TPageContext& context, QWidget* parent = nullptr);
    ~TZMeterPage() override;

    // actZMeterExecute's page part.
    void Execute() override;
    void StopWork() override;
    void Shutdown() override;

    QLabel* Reference(int channel) const { return channel == 0 ? lbReference_0 : lbReference_1; }
    QPushButton* GetRefButton(int channel) const { return channel == 0 ? btGetRefZ_0 : btGetRefZ_1; }
    QPushButton* StartRButton(int channel) const { return channel == 0 ? btStartR_0 : btStartR_1; }
    QPushButton* StartZButton(int channel) const { return channel == 0 ? btStartZ_0 : btStartZ_1; }
    QProgressBar* Marquee() const { return progress_Z0; }
    QLabel* ResultLabel() const { return lbResult_Z; }
    // What the last action could not do, and why ("" after an action that did all it should).
    QLabel* NoteLabel() const { return lbZNote; }
    QPushButton* GetResultButton() const { return btGetResultZ; }
    QPushButton* StorageButton() const { return btStorageZ; }
    QTimer* WaitTimer() const { return TimerWaitZ; }
    TProbeWait& Waiter() { return *Thread_Z; }
    bool Waiting() const;

public slots:
    void btGetRefZ_0Click();
    void btStartR_0Click();
    void TimerWaitZTimer();
    void btGetResultZClick();
    void btStorageZClick();

signals:
    // The wait ended and its result was read (after the PID page's telemetry was switched off).
    void WaitEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> filteredWindow_;   // the window whose Close this page watches
    void ReadReference(TCommandRun& run, int channel);
    void ShowReference(int channel, const std::optional<QString>& text, const QString& cause);
    void ReadResult(TCommandRun& run, bool afterDeadline = false);
    void ShowNote(const TCommandRun& run, const QStringList& before = {});
    bool Connected();
    void StartMeasurement(QPushButton* button);
    void Thread_ZFinished(TProbeWait::Outcome outcome);
    QGroupBox* ChannelGroup(int channel, QLabel*& reference, QPushButton*& getRef, QPushButton*& startR,
                            QPushButton*& startZ, QGridLayout*& layout);

    TZMeter logic_;
    QGroupBox* GroupChannel1 = nullptr;
    QGroupBox* GroupChannel2 = nullptr;
    QGridLayout* layout1_ = nullptr;
    QGridLayout* layout2_ = nullptr;
    QLabel* lbReference_0 = nullptr;
    QLabel* lbReference_1 = nullptr;
    QPushButton* btGetRefZ_0 = nullptr;
    QPushButton* btGetRefZ_1 = nullptr;
    QPushButton* btStartR_0 = nullptr;
    QPushButton* btStartR_1 = nullptr;
    QPushButton* btStartZ_0 = nullptr;
    QPushButton* btStartZ_1 = nullptr;
    QProgressBar* progress_Z0 = nullptr;
    QLabel* lbResult_Z = nullptr;
    QLabel* lbZNote = nullptr;
    QPushButton* btGetResultZ = nullptr;
    QPushButton* btStorageZ = nullptr;
    QLabel* HTMLLabelZ = nullptr;
    QTimer* TimerWaitZ = nullptr;
    TProbeWait* Thread_Z = nullptr;
};
