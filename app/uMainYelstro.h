#pragma once
// The main window: the frame every device page lives in. It owns the controller object and the
// command descriptions, keeps the temperature unit, installs the application-wide message hook,
// and saves and restores the user's settings. The pages are classes of their own (app/pages).
#include <QHash>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <vector>

#include "app/common/IniFile.h"
#include "app/common/WindowLinks.h"
#include "app/pages/shared/PageContext.h"
#include "device/protocol/CKr7700Device.h"

class QAction;
class QColor;
class QPlainTextEdit;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;
class TCommands;
class TConnectionBanner;
class TGroupBar;
class TKR7700Adv;
class TPortPanel;
class TYelstroPage;
class TPortParamsPage;
class TTerminalPage;
class TCommunicationPage;
class TCriterionPage;
class TKR7707Page;
class TBootPage;
class TTemperatureLimitPage;
class TThermistorPage;
class TProgramPage;
class TPIDPage;
class TFlashPage;
class TZMeterPage;

class TfrmMainYelstro : public QMainWindow, public TPageContext, public TMainLink {
    Q_OBJECT
public:
    explicit TfrmMainYelstro(QWidget* parent = nullptr);
    ~TfrmMainYelstro() override;
    QMenu* createPopupMenu() override;

    // ---- TPageContext and TMainLink
    TKR7700Adv* Device() override { return FDevice.get(); }
    TCommands* Commands() override { return FCommands.get(); }
    IniFile& Settings() override { return RegIniFile; }
    Prompter& Prompts() override;
    const TCurrentPort& CurrentPort() const override;
    QAction* Action(const QString& name) const override { return actions_.value(name); }
    QWidget* Window() override { return this; }
    QWidget* MainWindow() override { return this; }
    void OpenDevicePage(QAction* action, TYelstroPage* page) override;
    void EnableDeviceActions(bool enabled) override;
    void UpdateUnitLabels() override;
    QString NormalizeDecimalSeparator(const QString& text) const override;
    TChannelStatus LastChannelStatus(int channel) const override { return FChannelStatus[channel & 1]; }
    void StoreDeviceStatus(const TDeviceStatus& board, const TChannelStatus& channel1,
                           const TChannelStatus& channel2) override
    {
        FDeviceStatus = board;
        FChannelStatus[0] = channel1;
        FChannelStatus[1] = channel2;
        FChannelStatusRead = true;
    }

    // ---- parts of the frame
    TPortPanel* PortPanel() const { return GroupBox; }
    TGroupBar* GroupBar() const { return pnlGroupBar; }
    QToolBar* ToolBar() const { return RzToolbar1; }
    QStackedWidget* Pages() const { return PageControl; }
    TYelstroPage* Page(const QString& objectName) const;
    std::vector<TYelstroPage*> AllPages() const { return pages_; }
    QList<QAction*> ActionList() const { return actions_.values(); }
    QLabel* FieldKelvin() const { return FieldKelvin_; }
    QMenu* TemperatureMenu() const { return mnuTemperature; }
    QString HelpFile() const { return FHelpFile; }
    QString ProgramFile() const { return FProgramFile; }
    QString DumpInitialDir() const { return FDumpInitialDir; }
    void SetDumpInitialDir(const QString& folder) { FDumpInitialDir = folder; }

    // The device status the controller reported last (the digital I/O action needs its board flag).
    TDeviceStatus FDeviceStatus{};
    TChannelStatus FChannelStatus[2]{};
    // False while the last status read got no answer: the channels above are then not known.
    bool FChannelStatusRead = true;

    // Shared state of the pages.
    float FCurveRangeLow = 0;
    float FCurveRangeHigh = 0;
    int FConnectBaud = 0;
    int FChosenGroup = 0;
    int FChosenRowID = -1;
    uint8_t FIsRS485 = 0;
    uint8_t FMacroStop = 0;
    quintptr FHelpWindow = 0;

    // The Device Monitor while one exists; it posts MSG_CLOSE_CHART when it closes.
    void SetMonitor(QWidget* monitor) { frmChart = monitor; }
    QWidget* Monitor() const { return frmChart.data(); }
    // The About box, shown modally from the Help menu; set when it is created.
    void SetAboutBox(QDialog* about) { aboutBox_ = about; }
    // The download progress box; set when it is created.
    void SetDownloadProgress(TDownloadProgressLink* progress) { progress_ = progress; }
    // The voltage limit window; set when it is created.
    void SetVoltageLimitWindow(TVoltageLimitLink* window) { voltageLimit_ = window; }

    // Help: the form's help event (F1 and the dump dialogs' help buttons).
    bool FormHelp(int context);

    // Shows the terminal page and appends "prefix<TAB>value" with the value in the given colour.
    void AppendMemoLine(const QString& prefix, const QString& value, const QColor& colour);

signals:
    // The temperatures already shown move by delta kelvin (the unit changed while connected).
    void TemperaturesShifted(double delta);

public slots:
    void miKelvinClick();
    void miCelsiusClick();
    void MainToolBar1Click();
    void Leftgroupbar1Click();
    void UsersGuide1Click();
    void actHelpExecute();
    void actComListExecute();
    void About1Click();
    void actReadDACMaxValuesExecute();
    // Creates the Device Monitor or shows it again.
    void actMonitorExecute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void BuildActions();
    void BuildMenus();
    void BuildToolBar();
    void BuildGroupBar();
    void BuildPages();
    void BuildStatusBar();
    void FormCreate();
    void FormStateRestoreState();
    bool FormStateSaveState();
    void FormShow();
    void FormCloseQuery();
    void FormClose();
    // Cancels and joins every worker of the pages, the port panel and the auxiliary windows;
    // nothing they had queued reaches the window afterwards.
    void StopBackgroundWork();
    void PageControlPageChange(int index);
    void AppMessageHandler(int message, qintptr wParam, qintptr lParam);
    void ApplyBarVisibility();
    void ConnectPortActions();
    // After a device action: a failure's cause goes to the status bar.
    void DeviceActionDone(const QString& action);
    // Tells the user (once per request) that the help file is not there.
    bool HelpFileMissing();
    void ConnectSettingsPages();
    QPlainTextEdit* TerminalMemo();
    QAction* AddAction(const QString& name, const QString& caption, const QString& category, int helpContext,
                       const QString& mark);

    std::unique_ptr<TCommands> FCommands;
    std::unique_ptr<TKR7700Adv> FDevice;
    IniFile RegIniFile;
    QString FHelpFile;
    QString FProgramFile;
    QString FDumpInitialDir;
    double FShownOffset = 0.0;
    bool restored_ = false;
    bool closed_ = false;
    QPointer<QWidget> frmChart;
    TDownloadProgressLink* progress_ = nullptr;
    QPointer<QDialog> aboutBox_;
    TVoltageLimitLink* voltageLimit_ = nullptr;
    bool closing_ = false;

    QHash<QString, QAction*> actions_;
    std::vector<TYelstroPage*> pages_;
    QHash<QAction*, TYelstroPage*> actionPages_;

    TGroupBar* pnlGroupBar = nullptr;
    QToolBar* RzToolbar1 = nullptr;
    QSplitter* splitMain = nullptr;
    QSplitter* splitPorts = nullptr;
    TConnectionBanner* pnlBanner = nullptr;
    TPortPanel* GroupBox = nullptr;
    QStackedWidget* PageControl = nullptr;
    QMenu* mnuTemperature = nullptr;
    QMenu* mnuAdvanced = nullptr;
    QMenu* mnuLanguage = nullptr;
    QAction* miKelvin = nullptr;
    QAction* miCelsius = nullptr;
    QAction* Leftgroupbar1 = nullptr;
    QAction* MainToolBar1 = nullptr;
    QLabel* FieldKelvin_ = nullptr;
    QLabel* pnlClock = nullptr;
    QLabel* pnlVersion = nullptr;

    TPortParamsPage* TabCOM = nullptr;
    TTerminalPage* TabTerminal = nullptr;
    TCommunicationPage* TabCommunication = nullptr;
    TCriterionPage* TabSignal = nullptr;
    TKR7707Page* TabKR7707 = nullptr;
    TBootPage* TabBoot = nullptr;
    TTemperatureLimitPage* TabTemperatureLimit = nullptr;
    TThermistorPage* TabThermistor = nullptr;
    TProgramPage* TabProgram = nullptr;
    TPIDPage* TabPID = nullptr;
    TFlashPage* TabStruct = nullptr;
    TZMeterPage* TabZMeter = nullptr;
};
