#pragma once
// The page "PID" of the main window (TabPID): a channel's PID coefficients and setpoint, START and
// STOP of PID regulation with its temperature plotted live (one curve per START), the
// controller's AUTO-PID, and the chart's tools.
#include <QPointer>
#include <memory>
#include <qcustomplot.h>

#include "app/common/ProbeWait.h"
#include "app/pages/pid/PidChart.h"
#include "app/pages/pid/PidTuning.h"
#include "app/pages/shared/YelstroPage.h"

class QCheckBox;
class TBusyNote;
class TValueField;
class QGroupBox;
class QLabel;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QToolBar;
class QToolButton;

class TPIDPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TPIDPage(TPageContext& context, QWidget* parent = nullptr);
    ~TPIDPage() override;

    // actPIDExecute's page part.
    void Execute() override;
    void UnitLabelsChanged() override;
    void ShiftTemperatures(double delta) override;
    void StopWork() override;
    void Shutdown() override;

    // "PID.tee" in the data folder.
    static QString ChartFile();

    TPidTuning& Tuning() { return logic_; }
    TPidChart& Chart() { return *chart_; }
    QRadioButton* Channel(int channel) const { return channel == 0 ? chnPid1 : chnPid2; }
    // Number fields: a value that could not be read leaves its field empty and marked.
    TValueField* KP() const { return spinKP; }
    TValueField* KI() const { return spinKI; }
    TValueField* KD() const { return spinKD; }
    TValueField* SetPoint() const { return spinSetPointPID; }
    // What the last read of the channel's values could not do, and why.
    QLabel* NoteLabel() const { return lbPidNote; }
    QLabel* SetPointLabel() const { return lblSetPointPID; }
    QSpinBox* TelTime() const { return spinTelTime; }
    QPushButton* StartButton() const { return btStartPid; }
    QPushButton* StopButton() const { return btStopPid; }
    QPushButton* AutoPidButton() const { return RzBitBtn13; }
    QPushButton* SetCoefficientButton(int i) const;
    QPushButton* SetSetpointButton() const { return JvSpeedButton4; }
    QLabel* Led() const { return LedValue1; }
    QString LedText() const { return ledText_; }
    QTimer* Timer() const { return TimerPID; }
    QCPGraph* CurrentSeries() const { return current_; }
    TProbeWait& AutoPidWait() { return *autoPidWait_; }
    QProgressDialog* AutoPidBox() const { return autoPidBox_; }
    QToolButton* ZoomButton() const { return btZoom; }
    QToolButton* SaveButton() const { return ChartSave; }
    QToolButton* CopyButton() const { return btCopy; }
    QToolButton* ClearButton() const { return btClear; }

public slots:
    void chnPid1Click();
    void TimerPIDTimer();
    // The timer's tick: one step, and on a stream as many more as records wait (bounded).
    void TimerPIDTick();
    void btStartPidClick();
    void btStopPidClick();
    void RzBitBtn13Click();
    void JvSpeedButton1Click();
    void JvSpeedButton4Click();
    void CheckGroupADCChange(int item, bool checked);
    void btClearClick();
    void btZoomClick();
    void ChartSaveClick();
    void btCopyClick();
    // Leaving the page (and the end of a Z measurement): telemetry off, the timer off.
    void TabPIDHide();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls(QGroupBox* group);
    void BuildChart(QWidget* area);
    void ReadAndShowValues(const QString& what);
    void ShowValues(const TPidTuning::TChannelValues& values);
    // The typed values START and the Set buttons send; false (and the "Input ERROR!" box) when
    // one of `fields` holds no number within its range.
    bool FieldsValid(std::initializer_list<TValueField*> fields);
    void MarkFieldsStale(const QString& why);
    void SetRunning(bool running);
    void Tell(const QString& text, const QString& caption = QString());
    void AutoPidFinished(TProbeWait::Outcome outcome);
    void EndAutoPidWait();
    void RestoreChartLook();
    void SetLed(const QString& text);
    // The LED's last temperature stays, greyed, with why it is no longer current.
    void MarkLedStale(const QString& why);
    void EndMissedPolls();
    int Period() const;

    TPidTuning logic_;
    TPidChart* chart_ = nullptr;
    QPointer<QCPGraph> current_;
    QPointer<QWidget> filteredWindow_;   // the window whose Show and Close this page watches
    QString ledText_;
    bool timerBeforeAutoPid_ = false;
    bool restored_ = false;

    QRadioButton* chnPid1 = nullptr;
    QRadioButton* chnPid2 = nullptr;
    TValueField* spinKP = nullptr;
    TValueField* spinKI = nullptr;
    TValueField* spinKD = nullptr;
    TValueField* spinSetPointPID = nullptr;
    QLabel* lbPidNote = nullptr;
    QLabel* lblSetPointPID = nullptr;
    QSpinBox* spinTelTime = nullptr;
    QPushButton* JvSpeedButton1 = nullptr;
    QPushButton* JvSpeedButton2 = nullptr;
    QPushButton* JvSpeedButton3 = nullptr;
    QPushButton* JvSpeedButton4 = nullptr;
    QPushButton* JvSpeedButton5 = nullptr;
    QPushButton* btStartPid = nullptr;
    QPushButton* btStopPid = nullptr;
    QPushButton* RzBitBtn13 = nullptr;
    QGroupBox* CheckGroupADC = nullptr;
    QCheckBox* adcItems_[7] = {};
    QToolBar* TeeCommander2 = nullptr;
    QToolBar* TeeCommander1 = nullptr;
    QToolButton* btZoom = nullptr;
    QToolButton* ChartSave = nullptr;
    QToolButton* btCopy = nullptr;
    QToolButton* btClear = nullptr;
    QLabel* LedValue1 = nullptr;
    QTimer* TimerPID = nullptr;
    TProbeWait* autoPidWait_ = nullptr;
    QProgressDialog* autoPidBox_ = nullptr;
    QTimer* autoPidTick_ = nullptr;
    // Up while polls fail in a row: the window waits on a line that may be gone.
    std::unique_ptr<TBusyNote> missedNote_;
    // On the status line while the counter's restart waits for its next try ("" when not).
    QString restartNote_;
};
