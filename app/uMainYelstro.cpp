// TfrmMainYelstro: creation, closing, units, the port panel's actions and the message hook.
#include "app/uMainYelstro.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QMenu>
#include <QStackedWidget>
#include <QPlainTextEdit>
#include <optional>

#include "app/ActionIcons.h"
#include "app/CommandFile.h"
#include "app/ErrorHandler.h"
#include "app/GroupBar.h"
#include "app/StartupFolders.h"
#include "app/WindowPlacement.h"
#include "app/common/AppEvents.h"
#include "app/common/BusyNote.h"
#include "app/common/HelpLayer.h"
#include "app/common/InstallerCheck.h"
#include "app/common/Opener.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/common/WorkInProgress.h"
#include "device/sensor/SensorMath.h"
#include "app/pages/settings/BootPage.h"
#include "app/pages/shared/ConnectionBanner.h"
#include "app/pages/shared/OneLineLabel.h"
#include "app/pages/flash/FlashPage.h"
#include "app/pages/pid/PIDPage.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/port/PortParamsPage.h"
#include "app/pages/settings/TemperatureLimitPage.h"
#include "app/pages/terminal/TerminalPage.h"
#include "app/pages/zmeter/ZMeterPage.h"
#include "app/ports/DeviceInfo.h"
#include "device/commands/Commands.h"
#include "device/serial/SerialPort.h"
#include "app/uMainYelstroShared.h"

namespace {
const QString kParams = QStringLiteral("ProgramParams");
const QString kPlacementSection = QStringLiteral("frmMainYelstro");
} // namespace

TfrmMainYelstro::TfrmMainYelstro(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMainYelstro"));
    setWindowTitle(QString::fromUtf8(kProgramTitle));
    setWindowIcon(BadgeIcon(QStringLiteral("KR"), kDeviceColour));
    // The size every page is laid out for; a page that needs more makes the window grow past it.
    resize(1024, 822);
    if (!ApplicationMainForm())
        SetApplicationMainForm(this);   // the first main window is the application's main form

    BuildActions();
    BuildPages();
    ConnectPortActions();
    ConnectSettingsPages();
    BuildGroupBar();
    BuildToolBar();
    BuildMenus();
    BuildStatusBar();
    // The sensor maths know nothing of windows; their faults reach the user from here.
    SetSensorErrorHandler([this](const std::string& text) {
        Prompter::Instance().Message(this, QStringLiteral("Error"), QString::fromStdString(text),
                                     QMessageBox::Critical, QMessageBox::Ok);
    });

    FChosenRowID = -1;
    // The application message hook: the window messages of workers and secondary windows.
    QCoreApplication::instance()->installEventFilter(this);
    TelemetryReadyEvent.Reset();

    FormCreate();
}

TfrmMainYelstro::~TfrmMainYelstro()
{
    SetSensorErrorHandler(nullptr);
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    if (FDevice)
        FDevice->SetTelemetryReadyEvent(nullptr);
    delete frmChart.data();
}

Prompter& TfrmMainYelstro::Prompts()
{
    return Prompter::Instance();
}

const TCurrentPort& TfrmMainYelstro::CurrentPort() const
{
    return GroupBox->CurrentPort();
}

TYelstroPage* TfrmMainYelstro::Page(const QString& objectName) const
{
    for (TYelstroPage* page : pages_)
        if (page->objectName() == objectName)
            return page;
    return nullptr;
}

// ---------------------------------------------------------------- creation

void TfrmMainYelstro::FormCreate()
{
    // The floating-point control word needs no setting here: on Linux every floating-point
    // exception is masked from the start, with rounding to nearest, which is what the program
    // wants (a division by zero gives an infinity, an invalid operation a NaN).
    FCommands = std::make_unique<TCommands>();
    FDevice = std::make_unique<TKR7700Adv>();
    FDevice->SetTelemetryReadyEvent(&TelemetryReadyEvent);
    FDevice->FlashOwner = this;

    // Help path, company and the installation record.
    const QString programFolder = QCoreApplication::applicationDirPath();
    FHelpFile = QDir(programFolder).absoluteFilePath(QString::fromUtf8(kHelpFileName));
    HelpLayer::Instance().SetHelpFile(FHelpFile);
    FCurveRangeLow = 203.0f;
    FCurveRangeHigh = 403.0f;
    CompanyFolder = QString::fromUtf8(kDefaultCompanyFolder);
    InstallLogPath = ErrorHandler::InstallLogName();
    CheckInstallRecord(InstallLogPath, GetFileVersionString(QCoreApplication::applicationFilePath()), nullptr,
                       Prompter::Instance(), Opener::Instance(), InstallerCheck::Instance());
    CheckHelpFile(programFolder);

    // Data folder and settings file.
    PrepareDataFolder(RegIniFile);

    const int groupBarWidth = RegIniFile.ReadInteger(kParams, QStringLiteral("GroupBar.Width"), 200);
    splitMain->setSizes({qBound(80, groupBarWidth, 1000), width()});
    MainToolBar1->setChecked(RegIniFile.ReadBool(kParams, QStringLiteral("ToolBar.Visible"), true));
    Leftgroupbar1->setChecked(RegIniFile.ReadBool(kParams, QStringLiteral("GroupBar.Visible"), true));
    GroupBox->SerialBaud()->setCurrentIndex(RegIniFile.ReadInteger(kParams, QStringLiteral("cbSerialBaud.ItemIndex"), 1));
    ChartXPoint = RegIniFile.ReadInteger(kParams, QStringLiteral("Chart.x_point"), 200);
    if (ChartXPoint < 10 || ChartXPoint > 10000)   // a chart keeps 100..100000 points
        ChartXPoint = 200;
    ApplyBarVisibility();

    pnlBanner->Label1()->clear();
    pnlBanner->Label2()->clear();

    const int scanBaud = GroupBox->ScanBaud();
    CurrentDcb.BaudRate = static_cast<DWORD>(scanBaud);
    GroupBox->ScanPorts(scanBaud);

    LoadCommandFile(QDir(programFolder).absoluteFilePath(QString::fromUtf8(kCommandFileName)), *FCommands, Prompts());

    // Command scripts: their folder exists from the start.
    const QString defaultMacroFolder = DataFolder.isEmpty() ? QString() : DataFolder + QStringLiteral("Command/");
    MacroFolder = RegIniFile.ReadString(kParams, QStringLiteral("MacroPath"), defaultMacroFolder);
    if (!MacroFolder.isEmpty())
        QDir().mkpath(MacroFolder);
    FDumpInitialDir = defaultMacroFolder;
    FProgramFile = DataFolder.isEmpty() ? QString() : DataFolder + QStringLiteral("prg.csv");

    PageControl->setCurrentWidget(TabCOM);

    // Last, so that pages building from the command descriptions, the settings or the port
    // list find them filled.
    for (TYelstroPage* page : pages_)
        page->CreateStep();
}

QMenu* TfrmMainYelstro::createPopupMenu()
{
    // The View menu is the one place where the bars are shown and hidden, so that what it ticks
    // and what the settings file keeps always match the window.
    return nullptr;
}

void TfrmMainYelstro::ApplyBarVisibility()
{
    pnlGroupBar->setVisible(Leftgroupbar1->isChecked());
    RzToolbar1->setVisible(MainToolBar1->isChecked());
}

void TfrmMainYelstro::showEvent(QShowEvent* event)
{
    if (!restored_) {
        restored_ = true;
        RestorePlacement(*this, RegIniFile, kPlacementSection);
        FormStateRestoreState();
        FormShow();
    }
    QMainWindow::showEvent(event);
}

void TfrmMainYelstro::FormStateRestoreState()
{
    MainToolBar1->setChecked(RegIniFile.ReadBool(kParams, QStringLiteral("ToolBar.Visible"), true));
    Leftgroupbar1->setChecked(RegIniFile.ReadBool(kParams, QStringLiteral("GroupBar.Visible"), true));
    const int height = RegIniFile.ReadInteger(kParams, QStringLiteral("GroupBox.Height"), GroupBox->height());
    if (height > 0 && height < 5000) {
        QList<int> sizes = splitPorts->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        splitPorts->setSizes({height, qMax(total - height, 100)});
    }
    GroupBox->SerialBaud()->setCurrentIndex(RegIniFile.ReadInteger(kParams, QStringLiteral("cbSerialBaud.ItemIndex"), 1));
    const QString defaultFolder = DataFolder.isEmpty() ? QString() : DataFolder + QStringLiteral("Command/");
    MacroFolder = RegIniFile.ReadString(kParams, QStringLiteral("MacroPath"), defaultFolder);
    FDumpInitialDir = RegIniFile.ReadString(QStringLiteral("FileDirectory"), QStringLiteral("InitialDir"), defaultFolder);
}

void TfrmMainYelstro::FormShow()
{
    if (GroupBox->isVisible())
        GroupBox->OpenButton()->setFocus();
}

// ---------------------------------------------------------------- closing

void TfrmMainYelstro::closeEvent(QCloseEvent* event)
{
    if (closed_) {
        event->accept();
        return;
    }
    // An action still holds the controller object, deeper on this very stack (a transfer's loop
    // or a question between transfers): what can be stopped stops, and the window closes once
    // the action has ended, from the event loop.
    if (TWorkInProgress::Active()) {
        event->ignore();
        const QPointer<TfrmMainYelstro> self(this);
        statusBar()->showMessage(TWorkInProgress::CloseWhenDone([self] {
            if (self)
                self->close();
        }));
        return;
    }
    closing_ = true;
    FormCloseQuery();
    FormStateSaveState();   // a failure is reported inside; the window closes all the same
    FormClose();
    closed_ = true;
    event->accept();
}

void TfrmMainYelstro::FormCloseQuery()
{
    if (frmChart && frmChart->isVisible())
        frmChart->close();
}

bool TfrmMainYelstro::FormStateSaveState()
{
    SavePlacement(*this, RegIniFile, kPlacementSection);
    RegIniFile.WriteString(QStringLiteral("FileDirectory"), QStringLiteral("InitialDir"), FDumpInitialDir);
    RegIniFile.WriteBool(kParams, QStringLiteral("ToolBar.Visible"), MainToolBar1->isChecked());
    RegIniFile.WriteBool(kParams, QStringLiteral("GroupBar.Visible"), Leftgroupbar1->isChecked());
    // A hidden port panel has no share of the splitter; its last height still stands.
    const int portHeight = splitPorts->sizes().value(0);
    RegIniFile.WriteInteger(kParams, QStringLiteral("GroupBox.Height"), portHeight > 0 ? portHeight : GroupBox->height());
    RegIniFile.WriteInteger(kParams, QStringLiteral("Chart.x_point"), ChartXPoint);
    RegIniFile.WriteInteger(kParams, QStringLiteral("cbSerialBaud.ItemIndex"), GroupBox->SerialBaud()->currentIndex());
    RegIniFile.WriteString(kParams, QStringLiteral("MacroPath"), MacroFolder);
    if (auto* monitor = dynamic_cast<TSettingsParticipant*>(frmChart.data()))
        monitor->SaveSettings(RegIniFile);
    QString error;
    if (!RegIniFile.UpdateFile(&error)) {
        Prompter::Instance().ShowMessage(this, error);
        return false;
    }
    return true;
}

void TfrmMainYelstro::FormClose()
{
    try {
        GroupBox->StopFollowingRowChanges();
        // Background work ends first, while the ports are still open: every worker is cancelled
        // and joined, so none holds the controller object or a port when they close, and what
        // the workers had queued for the window is dropped instead of arriving after the
        // controller object is gone.
        StopBackgroundWork();
        if (GroupBox->AnyPortOpen())
            GroupBox->CloseAllPorts();
        for (TYelstroPage* page : pages_)
            page->Shutdown();
        HelpLayer::Instance().CloseAll();
        FHelpWindow = 0;
        if (FDevice)
            FDevice->SetTelemetryReadyEvent(nullptr);
        FDevice.reset();
        FCommands.reset();
    } catch (...) {
        // Half closed is worse than closed: the application ends.
        QCoreApplication::exit(1);
    }
}

void TfrmMainYelstro::StopBackgroundWork()
{
    for (TYelstroPage* page : pages_)
        page->StopWork();
    GroupBox->StopWork();
    if (auto* about = dynamic_cast<TBackgroundWorkLink*>(aboutBox_.data()))
        about->StopWork();
    // The download's progress messages still on their way: its thread is joined, nothing
    // follows them, and a finished download opens no installer once the window has closed.
    QCoreApplication::removePostedEvents(this, AppMessageType(MSG_DOWNLOAD_PROGRESS));
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), AppMessageType(MSG_DOWNLOAD_PROGRESS));
}

// ---------------------------------------------------------------- device state and units

void TfrmMainYelstro::EnableDeviceActions(bool enabled)
{
    for (QAction* action : std::as_const(actions_))
        if (!action->property("Category").toString().isEmpty())
            action->setEnabled(enabled);
    Action(QStringLiteral("actKR7707"))->setEnabled(enabled && FDeviceStatus.isKR7707 != 0);
    mnuTemperature->setEnabled(enabled);
    // The monitor's Run buttons and live step follow the connection too.
    if (frmChart)
        QMetaObject::invokeMethod(frmChart.data(), "ConnectionChanged", Qt::DirectConnection, Q_ARG(bool, enabled));
}

void TfrmMainYelstro::miKelvinClick()
{
    TemperatureOffset = 0.0;
    if (frmChart)
        QMetaObject::invokeMethod(frmChart.data(), "UnitChanged", Qt::DirectConnection);
    UpdateUnitLabels();
}

void TfrmMainYelstro::miCelsiusClick()
{
    TemperatureOffset = kCelsiusOffset;
    if (frmChart)
        QMetaObject::invokeMethod(frmChart.data(), "UnitChanged", Qt::DirectConnection);
    UpdateUnitLabels();
}

void TfrmMainYelstro::UpdateUnitLabels()
{
    if (!CurrentPort().IsOpenedCommandInterface())
        return;
    const bool kelvin = TemperatureOffset == 0.0;
    QFont normal = miKelvin->font();
    normal.setBold(false);
    QFont bold = normal;
    bold.setBold(true);
    miKelvin->setFont(kelvin ? bold : normal);
    miCelsius->setFont(kelvin ? normal : bold);
    FieldKelvin_->setText(kelvin ? QStringLiteral("[K]") : QStringLiteral("[°C]"));
    for (TYelstroPage* page : pages_)
        page->UnitLabelsChanged();
    const double delta = TemperatureOffset - FShownOffset;
    FShownOffset = TemperatureOffset;
    if (delta != 0.0)
        emit TemperaturesShifted(delta);
    if (PageControl->currentWidget() == TabTemperatureLimit)
        Action(QStringLiteral("actTemperatureLimit"))->trigger();
    else if (PageControl->currentWidget() == TabBoot)
        Action(QStringLiteral("actBootMode"))->trigger();
}

QString TfrmMainYelstro::NormalizeDecimalSeparator(const QString& text) const
{
    const QString separator = StartupFormatSettings.decimalPoint();
    QString result = text;
    result.replace(QLatin1Char('.'), separator);
    result.replace(QLatin1Char(','), separator);
    return result;
}

// ---------------------------------------------------------------- ports and device actions

void TfrmMainYelstro::ConnectPortActions()
{
    GroupBox->Attach(TabCOM, TabCommunication, pnlBanner);
    connect(GroupBox, &TPortPanel::MonitorMustClose, this, [this] {
        if (frmChart)
            frmChart->close();
    });
    // The terminal's address field and the port logic's copy of it follow each other.
    connect(GroupBox, &TPortPanel::EditAddressShown, TabTerminal, &TTerminalPage::SetEditAddress);
    connect(TabTerminal, &TTerminalPage::EditAddressEdited, this,
            [this](const QString& text) { GroupBox->Controller().SetEditAddress(text); });
    // A new connection may be another controller: its thermistor table is read afresh.
    connect(GroupBox, &TPortPanel::PortsOpening, this, [this] {
        if (FDevice)
            FDevice->ClearThermistorTable();
    });
    connect(GroupBox, &TPortPanel::DeviceInfoRead, this, [this](const TDeviceStatusSet& status) {
        FDeviceStatus = status.Board;
        FChannelStatus[0] = status.Channel[0];
        FChannelStatus[1] = status.Channel[1];
    });

    const QColor navy(0x00, 0x00, 0x80);
    connect(Action(QStringLiteral("actSendID")), &QAction::triggered, this, [this, navy] {
        TMemoLine line;
        {
            TBusyNote wait(this, QStringLiteral("Waiting for the controller's identifier..."));
            line = DeviceIdentifierLine(*FDevice);
        }
        AppendMemoLine(line.Prefix, line.Value + line.Note, navy);
        DeviceActionDone(QStringLiteral("Get Device Identifier"));
    });
    connect(Action(QStringLiteral("actSendFirmware")), &QAction::triggered, this, [this, navy] {
        std::optional<TMemoLine> line;
        {
            TBusyNote wait(this, QStringLiteral("Waiting for the controller's firmware version..."));
            line = DeviceFirmwareLine(*FDevice);
        }
        if (line)
            AppendMemoLine(line->Prefix, line->Value, navy);
        DeviceActionDone(QStringLiteral("Get Device Firmware Version"));
    });
    connect(Action(QStringLiteral("actSendInfo")), &QAction::triggered, this, [this, navy] {
        std::optional<TMemoLine> line;
        {
            TBusyNote wait(this, QStringLiteral("Waiting for the controller's information..."));
            line = DeviceInformationLine(*FDevice);
        }
        if (line)
            AppendMemoLine(line->Prefix, line->Value, navy);
        DeviceActionDone(QStringLiteral("Get Information of Device"));
    });
    connect(Action(QStringLiteral("actGetLastError")), &QAction::triggered, this, [this] {
        Prompter::Instance().ShowMessage(this, LastErrorText(FDevice->GetErrorFlags(), FDevice->GetStatusWord()));
    });
    connect(Action(QStringLiteral("actGetDevicesStatus")), &QAction::triggered, this, [this] {
        QAction* action = Action(QStringLiteral("actGetDevicesStatus"));
        const bool print = action->property("Tag").toInt() == 0;
        QPlainTextEdit* memo = print ? TerminalMemo() : nullptr;
        if (memo) {
            memo->clear();
            OpenDevicePage(Action(QStringLiteral("actTerminal")), TabTerminal);
        }
        TDeviceStatusSet& status = GroupBox->Controller().Status();
        QStringList lines;
        {
            TBusyNote wait(this, QStringLiteral("Waiting for the controller's status..."));
            CKr7700Device::TFirstNoReplyEnds oneWait(*FDevice);
            lines = GetAllDevicesStatus(*FDevice, status, print);
        }
        DeviceActionDone(QStringLiteral("Get All Devices Status"));
        FDeviceStatus = status.Board;
        FChannelStatus[0] = status.Channel[0];
        FChannelStatus[1] = status.Channel[1];
        FChannelStatusRead = status.Read;
        if (memo)
            for (const QString& line : lines)
                memo->appendPlainText(line);
        action->setProperty("Tag", 0);
    });
    connect(Action(QStringLiteral("actResetDevice")), &QAction::triggered, this, [this] {
        {
            TBusyNote wait(this, QStringLiteral("Resetting the controller..."));
            FDevice->ResetDevice();
        }
        // Without a reply nobody knows whether the controller restarted: the status bar says so.
        DeviceActionDone(QStringLiteral("Reset Device"));
    });
    connect(Action(QStringLiteral("actMonitor")), &QAction::triggered, this, &TfrmMainYelstro::actMonitorExecute);

    // The parameter memory: backup, restore, and the views that follow every connection.
    GroupBox->Controller().ClearDumps = [this] {
        if (FDevice)
            FDevice->ClearDumps();
    };
    connect(GroupBox, &TPortPanel::DeviceInfoFinished, TabStruct, &TFlashPage::AfterDeviceInfo);
    TabStruct->InitialDir = [this] { return FDumpInitialDir; };
    TabStruct->SetInitialDir = [this](const QString& dir) { FDumpInitialDir = dir; };
    TabStruct->TakeOverAddress = [this](int address) { return GroupBox->Controller().TakeOverAddress(address); };
    connect(Action(QStringLiteral("actBacupFLASH")), &QAction::triggered, this, [this] {
        pnlGroupBar->ClearSelection(1);
        TabStruct->actBacupFLASHExecute();
    });
    connect(Action(QStringLiteral("actRestoreFLASH")), &QAction::triggered, this, [this] {
        pnlGroupBar->ClearSelection(1);
        TabStruct->actRestoreFLASHExecute();
    });
}

QPlainTextEdit* TfrmMainYelstro::TerminalMemo()
{
    return TabTerminal->Memo();
}

void TfrmMainYelstro::AppendMemoLine(const QString& prefix, const QString& value, const QColor& colour)
{
    QPlainTextEdit* memo = TerminalMemo();
    OpenDevicePage(Action(QStringLiteral("actTerminal")), TabTerminal);
    QTextCursor cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    if (!memo->document()->isEmpty())
        cursor.insertBlock();
    QTextCharFormat plain;
    plain.setForeground(memo->palette().color(QPalette::Text));
    QTextCharFormat coloured = plain;
    coloured.setForeground(colour);
    cursor.insertText(prefix + QLatin1Char('\t'), plain);
    cursor.insertText(value, coloured);
    cursor.setCharFormat(plain);
    memo->setTextCursor(cursor);
}

void TfrmMainYelstro::DeviceActionDone(const QString& action)
{
    // A failed request names its cause where the user looks; a line that is gone also turns
    // the banner red and the device actions off.
    const QString cause = GroupBox->Controller().CommandFailed();
    if (!cause.isEmpty())
        statusBar()->showMessage(action + QStringLiteral(": ") + cause, 15000);
}

// ---------------------------------------------------------------- the application message hook

bool TfrmMainYelstro::eventFilter(QObject* watched, QEvent* event)
{
    const int type = event->type();
    if (type == AppMessageType(MSG_DOWNLOAD_PROGRESS) || type == AppMessageType(MSG_POST_EDITS)
        || type == AppMessageType(MSG_CLOSE_CHART)) {
        auto* message = static_cast<TAppMessageEvent*>(event);
        AppMessageHandler(message->Message, message->WParam, message->LParam);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMainYelstro::AppMessageHandler(int message, qintptr wParam, qintptr lParam)
{
    switch (message) {
    case MSG_DOWNLOAD_PROGRESS:
        if (!progress_)
            return;
        if (wParam == 0) {
            progress_->SetProgressMaximum(lParam);
            progress_->SetProgressPosition(0);
        } else if (wParam == 1) {
            progress_->SetProgressPosition(lParam);
        } else if (wParam == 2) {
            progress_->RequestClose();
            const QString installer = progress_->DownloadedFile();
            if (!installer.isEmpty() && InstallerCheck::Instance().Accept(installer))
                Opener::Instance().Open(installer);
        }
        return;
    case MSG_POST_EDITS:
        GroupBox->PostPendingEdits();
        for (TYelstroPage* page : pages_)
            page->PostPendingEdits();
        return;
    case MSG_CLOSE_CHART: {
        // Only the monitor that sent it, and only while it is still closed: the message may come
        // after the "Monitor" action showed that window again, or after another monitor took
        // its place, and then it ends nothing.
        const auto* closing = dynamic_cast<const TClosingWindowLink*>(frmChart.data());
        if (closing && closing->ClosedBy(wParam)) {
            // Later, not now: the monitor may still be inside one of its own handlers.
            frmChart->deleteLater();
            frmChart = nullptr;
        }
        return;
    }
    default:
        return;
    }
}
