#pragma once
// The Device Monitor: live telemetry of both channels in two charts, each with its digital
// display and the state log of its channel, point information, export, the chart editor and
// the "Run ChN" regulation commands. Everything runs on the GUI thread; the live step takes
// the newest record (polled or streamed) on a 1 ms timer.
#include <QMainWindow>
#include <qcustomplot.h>
#include <chrono>
#include <memory>
#include <vector>

#include "app/common/WindowLinks.h"
#include "device/protocol/CKr7700Device.h"
#include "windows/monitor/ChannelStateLog.h"
#include "windows/monitor/MonitorHost.h"
#include "windows/monitor/RunCommands.h"
#include "windows/monitor/SeriesExport.h"

class QButtonGroup;
class QComboBox;
class QCPGraph;
class QCPItemLine;
class QCPItemText;
class QCustomPlot;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QRadioButton;
class QSpinBox;
class QTimer;
class QToolBar;
class QToolButton;
class QAction;
class QWidget;

class TfrmChart : public QMainWindow, public TSettingsParticipant, public TClosingWindowLink {
    Q_OBJECT
public:
    // The host stays with the window (it is the window's way to the main window).
    explicit TfrmChart(std::unique_ptr<TMonitorHost> host, QWidget* parent = nullptr);
    ~TfrmChart() override;

    // Creation or re-show by the main window's "Monitor" action.
    static TfrmChart* actMonitorExecute(TfrmChart* existing, std::unique_ptr<TMonitorHost> host);

    // ---- TSettingsParticipant: the seven "ProgramParams" keys
    void SaveSettings(IniFile& settings) override;
    // ---- TClosingWindowLink: the close message's ticket
    bool ClosedBy(qintptr ticket) const override;

    // ---- operations the main window calls
    void FillChartTypeItems(QComboBox* list);
    void SetTemperatureUnit(double offset);

    // ---- members
    TTelemetryData FTelemetry{};
    uint8_t FMaskHigh = 0xB3;
    uint8_t FMaskLow = 0;
    uint8_t FChartBit[2] = {0, 0};
    uint16_t FMask = 0;
    QString FUnitText = QStringLiteral("K");
    double FSavedLeftAxis[2][2] = {{200, 450}, {200, 450}};
    double FSavedBottomAxis[2][2] = {{0, 0}, {0, 0}};
    uint8_t FUnitChanged = 0;
    int FTag[2] = {3, 1};   // chart-type lists' Tag: the index the live update reads

    // ---- parts for the main window and tests
    QComboBox* ChartTypeList(int chart) const { return chart == 0 ? cbChartType1 : cbChartType2; }
    QCustomPlot* Chart(int chart) const { return chart == 0 ? Chart1 : Chart2; }
    QCPGraph* Series(int chart) const;
    QListWidget* StateList(int chart) const { return chart == 0 ? ListState1 : ListState2; }
    QLabel* LedValue(int chart) const { return chart == 0 ? LedValue1 : LedValue2; }
    QCPItemText* PointAnnotation(int chart) const { return chart == 0 ? AnnotationTool1 : AnnotationTool2; }
    QCPItemText* UnitAnnotation(int chart) const { return chart == 0 ? ChartTool2 : ChartTool2b; }
    QTimer* TelemetryTimer() const { return TelemetryTimer_; }
    QSpinBox* TelemetryTime() const { return TelemetryTime_; }
    int InterfaceIndex() const;
    void SetInterfaceIndex(int index);   // the radio group's item, no click
    QGroupBox* Interface() const { return grInterface; }
    QToolButton* RunButton(int channel) const { return channel == 0 ? btRun1 : btRun2; }
    QMenu* RunMenu() const { return MnuPopup; }
    QLabel* RunStatus() const { return RunStatus_; }
    QLabel* StatusMessage() const { return StatusMessage_; }
    TChannelStateLog& StateLog() { return FStateLog; }
    TRunCommands& RunCommands() { return FRun; }
    bool PanelShown(int chart) const;
    std::vector<TSeriesPoint> SeriesPoints(int chart) const;
    // Polls in a row without a reply (command interface).
    int SilentPolls() const { return FSilentPolls; }
    // The line went away under the monitor (a hang-up, or the main window lost the
    // connection): stopped, displays marked old, Run buttons off until a Start works.
    bool LineLost() const { return FLineLost; }

public slots:
    // The temperature unit changed (the main window's unit menu).
    void UnitChanged();
    // The main window's device actions were switched on or off with the connection.
    void ConnectionChanged(bool connected);

    void btStartClick();
    void btStopClick();
    void btCloseClick();
    void grInterfaceClick();
    void cbChartType1Change(QComboBox* list);
    void btHide1Click();
    void btShow1Click();
    void btHide2Click();
    void btShow2Click();
    void BtnSetTabsClick();
    void RzToolButton4Click();
    void BtnLastRecord1Click();
    void BtnLastRecordClick();
    void BtnSaveClick();
    void BtnSave1Click();
    void RzToolButton1Click();
    void btn1Click();
    void btn2Click();
    void TelemetryTimerTimer();
    // The live update of both charts from FTelemetry.
    void UpdateCharts();
    void ShowPointInfo(int n, int chart);
    // Index of the point of `chart` nearest to a position in pixels; -1 when empty.
    int FindNearestPoint(int chart, double x, double y) const;

    // ---- Run menus
    void btRun1DropDown();
    void btRun2DropDown();
    void MnuPopupPopup();
    void miStopRegulationClick();
    void miRunProgramClick();
    void StartTregulation1Click();
    void Voltage1Click();
    void miStartPIDClick();
    void miChangeSetpointClick();
    void miVoltageClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    QWidget* BuildPanel(int chart);
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    void FormHelp();
    void ReadSettings();
    TKR7700Adv* Device() const;
    // Command 0x40; true when the controller took it.
    bool SendTelemetryMask(uint8_t period, uint16_t mask);
    // Telemetry off with one try under the busy cursor: a silent controller holds the window one
    // reply time-out, whether Stop or the close asks.
    bool StopTelemetryOnce();
    // The controller took a stop: the note and the old marks of an earlier stop it did not take go.
    void StopTaken();
    // Looks whether the line hung up (at most every kLineCheckPause while samples stay away);
    // true, after ConnectionLost, when it did.
    bool CheckLine();
    void ConnectionLost(const QString& cause);
    // Greys both displays with "Old value: <cause>": what they show is no longer so.
    void MarkDisplaysOld(const QString& cause);
    void TakeStreamTelemetry();
    // Streamed records the device dropped unread before the one just taken: said on the status
    // line at once and in both state logs (at most a line a second), so that the charts and a
    // saved file never miss rows without a word.
    void NoteLostRecords(uint64_t dropped);
    void ClearCharts();
    void SetUnitAnnotation(int chart, const QString& text);
    void AddStateLine(int chart, const QString& line);
    void UpdateChart(int chart, double value);
    void SetTabs(int chart);
    void LastRecord(int chart);
    void Export(int chart);
    void HidePanel(int chart);
    void ShowPanel(int chart);
    void FitWindowHeight(int delta);
    void RunStatusChanged();
    void EnableRunButtons();
    void ChartMouseMove(int chart, QMouseEvent* event);
    void SetStatusMessage(const QString& text, bool alarm = false);
    // A Run button's drop-down: the read, the voltage item, and the status line when it failed.
    void RunDropDown(int channel);
    void ScheduleReplot(int chart);
    void ReplotDueCharts();

    std::unique_ptr<TMonitorHost> host_;
    TChannelStateLog FStateLog;
    TRunCommands FRun;
    bool FSeriesTemperature[2] = {false, false};   // the series holds temperatures
    QCPRange FSeriesRange[2];                      // smallest and largest value of each series
    bool FSeriesRangeValid[2] = {false, false};
    double FShownOffset = 0.0;                     // offset the plotted temperatures carry
    int FSilentPolls = 0;
    std::chrono::milliseconds FNextPoll{0};
    std::chrono::milliseconds FLastResend{-1000000};
    bool FInStep = false;
    bool FLineLost = false;
    std::chrono::milliseconds FNextLineCheck{0};
    uint64_t FLostRecords = 0;     // streamed records dropped unread since Start
    uint64_t FLostUnlogged = 0;    // of those, the ones no state log line tells yet
    std::chrono::milliseconds FLostLogged{-1000000};
    bool FReplotDue[2] = {false, false};
    QTimer* FReplotTimer = nullptr;
    bool FClosing = false;
    qintptr FCloseTicket = 0;   // of the close not yet undone by a new show; 0 while open
    bool FInitialised = false;  // the chart lists, interface, unit and axes were set up since the last close
    QString FStopNote;      // the status line's text about a Stop the controller did not take, "" when none
    QString FRunReadNote;   // the status line's text about a failed Run menu read, "" when none

    QToolBar* ToolBarMain = nullptr;
    QGroupBox* grInterface = nullptr;
    QButtonGroup* grInterfaceButtons = nullptr;
    QSpinBox* TelemetryTime_ = nullptr;
    QTimer* TelemetryTimer_ = nullptr;
    QToolButton* btStart = nullptr;
    QToolButton* btStop = nullptr;
    QToolButton* btClose = nullptr;
    QToolButton* btRun1 = nullptr;
    QToolButton* btRun2 = nullptr;
    QMenu* MnuPopup = nullptr;
    QAction* miStopRegulation = nullptr;
    QAction* miRunProgram = nullptr;
    QMenu* miTemperature = nullptr;
    QAction* StartTregulation1 = nullptr;
    QAction* Voltage1 = nullptr;
    QMenu* miPID = nullptr;
    QAction* miStartPID = nullptr;
    QAction* miChangeSetpoint = nullptr;
    QAction* miVoltage = nullptr;
    QFrame* pnlChart[2] = {nullptr, nullptr};
    QWidget* pnlBody[2] = {nullptr, nullptr};
    QToolBar* ToolBarChart[2] = {nullptr, nullptr};
    QComboBox* cbChartType1 = nullptr;
    QComboBox* cbChartType2 = nullptr;
    QCustomPlot* Chart1 = nullptr;
    QCustomPlot* Chart2 = nullptr;
    QCPItemText* AnnotationTool1 = nullptr;
    QCPItemText* AnnotationTool2 = nullptr;
    QCPItemLine* ChartTool1 = nullptr;    // callout of chart 1's point information
    QCPItemLine* ChartTool1b = nullptr;   // callout of chart 2's
    QCPItemText* ChartTool2 = nullptr;    // unit text of chart 1
    QCPItemText* ChartTool2b = nullptr;   // unit text of chart 2
    QLabel* LedValue1 = nullptr;
    QLabel* LedValue2 = nullptr;
    QListWidget* ListState1 = nullptr;
    QListWidget* ListState2 = nullptr;
    QToolButton* btHide[2] = {nullptr, nullptr};
    QToolButton* btShow[2] = {nullptr, nullptr};
    QToolButton* BtnSetTabs = nullptr;
    QToolButton* RzToolButton4 = nullptr;
    QToolButton* BtnLastRecord1 = nullptr;
    QToolButton* BtnLastRecord = nullptr;
    QToolButton* BtnSave = nullptr;
    QToolButton* BtnSave1 = nullptr;
    QToolButton* RzToolButton1 = nullptr;
    QToolButton* btn1 = nullptr;
    QToolButton* btn2 = nullptr;
    QLabel* RunStatus_ = nullptr;
    QLabel* StatusMessage_ = nullptr;
};
