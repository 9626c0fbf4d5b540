#pragma once
// The page "PID" of the main window (TabPID): a channel's PID coefficients and setpoint, START and
// STOP of PID regulation with its temperature plotted live (one curve per START), the
// controller's AUTO-PID, and the chart's tools.
#include <QPointer>
#include <qcustomplot.h>

#include "app/common/ProbeWait.h"
#include "app/pages/PidChart.h"
#include "app/pages/PidTuning.h"
#include "app/pages/YelstroPage.h"

class QCheckBox;
class QDoubleSpinBox;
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
    void Shutdown() override;

    // "PID.tee" in the data folder.
    static QString ChartFile();

    TPidTuning& Tuning() { return logic_; }
    TPidChart& Chart() { return *chart_; }
    QRadioButton* Channel(int channel) const { return channel == 0 ? chnPid1 : chnPid2; }
    QDoubleSpinBox* KP() const { return spinKP; }
    QDoubleSpinBox* KI() const { return spinKI; }
    QDoubleSpinBox* KD() const { return spinKD; }
    QDoubleSpinBox* SetPoint() const { return spinSetPointPID; }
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
    void ShowValues(const TPidTuning::TChannelValues& values);
    void SetRunning(bool running);
    void Tell(const QString& text, const QString& caption = QString());
    void AutoPidFinished(TProbeWait::Outcome outcome);
    void EndAutoPidWait();
    void RestoreChartLook();
    void SetLed(const QString& text);
    int Period() const;

    TPidTuning logic_;
    TPidChart* chart_ = nullptr;
    QPointer<QCPGraph> current_;
    QString ledText_;
    bool timerBeforeAutoPid_ = false;
    bool restored_ = false;

    QRadioButton* chnPid1 = nullptr;
    QRadioButton* chnPid2 = nullptr;
    QDoubleSpinBox* spinKP = nullptr;
    QDoubleSpinBox* spinKI = nullptr;
    QDoubleSpinBox* spinKD = nullptr;
    QDoubleSpinBox* spinSetPointPID = nullptr;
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
};
