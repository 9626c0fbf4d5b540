#include "app/uMainYelstro.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QPushButton>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QFileInfo>
#include <QStatusBar>
#include <QPlainTextEdit>
#include <QTimer>
#include <optional>
#include <QToolBar>
#include <QVBoxLayout>

#include "KrVersion.h"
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
#include "device/sensor/SensorMath.h"
#include "app/pages/settings/BootPage.h"
#include "app/pages/port/CommunicationPage.h"
#include "app/pages/shared/ConnectionBanner.h"
#include "app/pages/settings/CriterionPage.h"
#include "app/pages/flash/FlashPage.h"
#include "app/pages/settings/KR7707Page.h"
#include "app/pages/pid/PIDPage.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/port/PortParamsPage.h"
#include "app/pages/program/ProgramPage.h"
#include "app/pages/settings/TemperatureLimitPage.h"
#include "app/pages/terminal/TerminalPage.h"
#include "app/pages/settings/VoltageLimitRead.h"
#include "app/pages/thermistor/ThermistorPage.h"
#include "app/pages/zmeter/ZMeterPage.h"
#include "app/ports/DeviceInfo.h"
#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"
#include "device/serial/SerialPort.h"

namespace {
const QString kParams = QStringLiteral("ProgramParams");
const QString kPlacementSection = QStringLiteral("frmMainYelstro");
const QString kDevice = QStringLiteral("Device");
constexpr int kMainHelpContext = 1000;

const QColor kDeviceColour(0x2f, 0x6f, 0xb3);
const QColor kSettingsColour(0x3a, 0x8f, 0x5c);
const QColor kToolColour(0x8a, 0x5a, 0xb0);
const QColor kPortColour(0xc0, 0x7a, 0x1e);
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

// ---------------------------------------------------------------- building

QAction* TfrmMainYelstro::AddAction(const QString& name, const QString& caption, const QString& category,
                                    int helpContext, const QString& mark)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setProperty("Category", category);
    action->setProperty("HelpContext", helpContext);
    action->setToolTip(QString(caption).remove(QLatin1Char('&')));
    if (!mark.isEmpty()) {
        const QColor colour = name == QLatin1String("actComList") ? kPortColour
                              : category.isEmpty()               ? kToolColour
                              : mark.contains(QLatin1Char('.'))  ? kSettingsColour
                                                                 : kDeviceColour;
        action->setIcon(BadgeIcon(mark, colour));
    }
    if (category == kDevice)
        action->setEnabled(false);
    actions_.insert(name, action);
    return action;
}

void TfrmMainYelstro::BuildActions()
{
    struct Row {
        const char* name;
        const char* caption;
        int help;
        const char* mark;
    };
    static const Row deviceActions[] = {
        {"actSetNetworkAddress", "Set Network Device Address", 0, ""},
        {"actSendID", "Get Device Identifier", 0, ""},
        {"actSendFirmware", "Get Device Firmware Version", 0, ""},
        {"actSendInfo", "Get Information of Device", 0, ""},
        {"actCommunication", "1. Communication", 1009, "1"},
        {"actBacupFLASH", "2.1. Read from device (backup)", 1011, "2.1"},
        {"actRestoreFLASH", "2.2. Save into device (restore)", 1012, "2.2"},
        {"actReadDACMaxValues", "3.1. Voltage TEC Limit", 1014, "3.1"},
        {"actTemperatureLimit", "3.2. Temperature Limit", 1015, "3.2"},
        {"actThermistor", "4. Thermistor settings", 1017, "4"},
        {"actReadProgram", "5. Program Manager", 1023, "5"},
        {"actBootMode", "6. Boot Mode", 1026, "6"},
        {"actCriterionOfSignal", "7. Criterion of Signal of Setting", 1028, "7"},
        {"actKR7707", "8. Digital Input-Output", 1030, "8"},
        {"actPID", "9. PID Tuning", 0, "9"},
        {"actZMeter", "10. Z-meter", 0, "10"},
        {"actTerminal", "Terminal", 0, ">_"},
        {"actGetLastError", "Get Last Error", 0, ""},
        {"actGetDevicesStatus", "Get All Devices Status", 0, ""},
        {"actMonitor", "Monitor", 0, "M"},
        {"actShowFlash", "non-volatile memory", 0, "NV"},
        {"actResetDevice", "Reset Device", 0, ""},
    };
    for (const Row& row : deviceActions)
        AddAction(QString::fromLatin1(row.name), QString::fromLatin1(row.caption), kDevice, row.help,
                  QString::fromLatin1(row.mark));

    QAction* comList = AddAction(QStringLiteral("actComList"), QStringLiteral("COM List"), QString(), 1008,
                                 QStringLiteral("COM"));
    comList->setToolTip(QStringLiteral("Show available Serial ports"));
    comList->setStatusTip(QStringLiteral("Show available Serial ports"));
    connect(comList, &QAction::triggered, this, &TfrmMainYelstro::actComListExecute);

    QAction* exit = AddAction(QStringLiteral("actExit"), QStringLiteral("E&xit"), QString(), 0, QString());
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QAction* help = AddAction(QStringLiteral("actHelp"), QStringLiteral("Help"), QString(), 0, QStringLiteral("?"));
    help->setProperty("Tag", kMainHelpContext);
    connect(help, &QAction::triggered, this, &TfrmMainYelstro::actHelpExecute);

    AddAction(QStringLiteral("actShowTableCommands"), QStringLiteral("Show Table"), QString(), 0, QString());
}

void TfrmMainYelstro::BuildPages()
{
    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    TabCOM = new TPortParamsPage(*this, PageControl);
    TabTerminal = new TTerminalPage(*this, PageControl);
    TabCommunication = new TCommunicationPage(*this, PageControl);
    TabSignal = new TCriterionPage(*this, PageControl);
    TabKR7707 = new TKR7707Page(*this, PageControl);
    TabBoot = new TBootPage(*this, PageControl);
    TabTemperatureLimit = new TTemperatureLimitPage(*this, PageControl);
    TabThermistor = new TThermistorPage(*this, FCurveRangeLow, FCurveRangeHigh, PageControl);
    TabProgram = new TProgramPage(*this, PageControl);
    TabPID = new TPIDPage(*this, PageControl);
    TabStruct = new TFlashPage(*this, PageControl);
    TabZMeter = new TZMeterPage(*this, PageControl);
    pages_ = {TabCOM, TabTerminal, TabCommunication, TabSignal, TabKR7707, TabBoot, TabTemperatureLimit,
              TabThermistor, TabProgram, TabPID, TabStruct, TabZMeter};
    for (TYelstroPage* page : pages_) {
        PageControl->addWidget(page);
        connect(this, &TfrmMainYelstro::TemperaturesShifted, page, &TYelstroPage::ShiftTemperatures);
    }
    connect(PageControl, &QStackedWidget::currentChanged, this, &TfrmMainYelstro::PageControlPageChange);

    // Page actions: show the page, then let the page do its action's work.
    const QPair<const char*, TYelstroPage*> pageActions[] = {
        {"actCommunication", TabCommunication}, {"actTemperatureLimit", TabTemperatureLimit},
        {"actThermistor", TabThermistor},       {"actReadProgram", TabProgram},
        {"actBootMode", TabBoot},               {"actCriterionOfSignal", TabSignal},
        {"actKR7707", TabKR7707},               {"actPID", TabPID},
        {"actZMeter", TabZMeter},               {"actTerminal", TabTerminal},
        {"actShowFlash", TabStruct},
    };
    for (const auto& [name, page] : pageActions) {
        QAction* action = Action(QString::fromLatin1(name));
        actionPages_.insert(action, page);
        connect(action, &QAction::triggered, this, [this, action, page = page] {
            // Leaving a page may talk too (the PID page switches its telemetry off): a controller
            // that did not answer that is not asked anything more while this page opens.
            std::optional<CKr7700Device::TFirstNoReplyEnds> oneWait;
            if (FDevice)
                oneWait.emplace(*FDevice);
            OpenDevicePage(action, page);
            page->Execute();
        });
    }

    GroupBox = new TPortPanel(*this, this);
    pnlBanner = new TConnectionBanner(Action(QStringLiteral("actComList")), this);

    splitPorts = new QSplitter(Qt::Vertical, this);
    splitPorts->setObjectName(QStringLiteral("Splitter1"));
    splitPorts->addWidget(GroupBox);
    splitPorts->addWidget(PageControl);
    splitPorts->setStretchFactor(1, 1);
    splitPorts->setChildrenCollapsible(false);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(pnlBanner);
    rightLayout->addWidget(splitPorts, 1);

    pnlGroupBar = new TGroupBar(this);
    splitMain = new QSplitter(Qt::Horizontal, this);
    splitMain->setObjectName(QStringLiteral("splitGroupBar"));
    splitMain->addWidget(pnlGroupBar);
    splitMain->addWidget(right);
    splitMain->setStretchFactor(1, 1);
    splitMain->setChildrenCollapsible(false);
    setCentralWidget(splitMain);
}

void TfrmMainYelstro::BuildGroupBar()
{
    const int kr = pnlGroupBar->AddGroup(QStringLiteral("KR7700"), kMainHelpContext);
    const char* items[] = {"actComList",     nullptr,         "actCommunication",    nullptr,
                           "actBacupFLASH",  "actRestoreFLASH", nullptr,              "actReadDACMaxValues",
                           "actTemperatureLimit", nullptr,    "actThermistor",       "actReadProgram",
                           "actBootMode",    "actCriterionOfSignal", "actKR7707",    "actPID",
                           "actZMeter",      nullptr,         "actMonitor"};
    for (const char* item : items) {
        if (item)
            pnlGroupBar->AddItem(kr, Action(QString::fromLatin1(item)));
        else
            pnlGroupBar->AddSeparator(kr);
    }
    const int advanced = pnlGroupBar->AddGroup(QStringLiteral("Advanced"), kMainHelpContext);
    pnlGroupBar->AddItem(advanced, Action(QStringLiteral("actTerminal")));
    pnlGroupBar->AddItem(advanced, Action(QStringLiteral("actShowFlash")));
}

void TfrmMainYelstro::BuildToolBar()
{
    RzToolbar1 = new QToolBar(QStringLiteral("Main Tool Bar"), this);
    RzToolbar1->setObjectName(QStringLiteral("RzToolbar1"));
    RzToolbar1->setIconSize(QSize(28, 28));
    RzToolbar1->setMovable(false);
    for (const char* name : {"actComList", "actReadDACMaxValues", "actTemperatureLimit", "actThermistor",
                             "actBootMode", "actCriterionOfSignal", "actCommunication", "actTerminal",
                             "actReadProgram", "actMonitor", "actKR7707", "actHelp", "actPID", "actShowFlash"})
        RzToolbar1->addAction(Action(QString::fromLatin1(name)));
    addToolBar(Qt::TopToolBarArea, RzToolbar1);
}

void TfrmMainYelstro::BuildMenus()
{
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("File1"));
    file->addAction(Action(QStringLiteral("actComList")));
    file->addSeparator();
    file->addAction(Action(QStringLiteral("actExit")));

    mnuAdvanced = bar->addMenu(QStringLiteral("Advanced"));
    mnuAdvanced->setObjectName(QStringLiteral("Advanced1"));
    mnuAdvanced->addAction(Action(QStringLiteral("actTerminal")));
    mnuAdvanced->menuAction()->setVisible(false);

    QMenu* options = bar->addMenu(QStringLiteral("Options"));
    options->setObjectName(QStringLiteral("Options1"));
    mnuLanguage = options->addMenu(QStringLiteral("Language"));
    mnuLanguage->setObjectName(QStringLiteral("Language1"));
    QAction* russian = mnuLanguage->addAction(QStringLiteral("Russian"));
    russian->setObjectName(QStringLiteral("Russian1"));
    russian->setEnabled(false);
    mnuLanguage->addAction(QStringLiteral("English"))->setObjectName(QStringLiteral("English1"));
    mnuLanguage->menuAction()->setVisible(false);
    mnuLanguage->menuAction()->setEnabled(false);
    mnuTemperature = options->addMenu(QStringLiteral("Temperature"));
    mnuTemperature->setObjectName(QStringLiteral("Temperature1"));
    miKelvin = mnuTemperature->addAction(QStringLiteral("Kelvin [K]"));
    miKelvin->setObjectName(QStringLiteral("miKelvin"));
    miCelsius = mnuTemperature->addAction(QStringLiteral("Celsius [°C]"));
    miCelsius->setObjectName(QStringLiteral("miCelsius"));
    connect(miKelvin, &QAction::triggered, this, &TfrmMainYelstro::miKelvinClick);
    connect(miCelsius, &QAction::triggered, this, &TfrmMainYelstro::miCelsiusClick);
    mnuTemperature->setEnabled(false);

    QMenu* operations = bar->addMenu(QStringLiteral("Operations"));
    operations->setObjectName(QStringLiteral("Operations1"));
    operations->addAction(Action(QStringLiteral("actCommunication")));
    QMenu* backup = operations->addMenu(QStringLiteral("2. Backup and Restore"));
    backup->addAction(Action(QStringLiteral("actBacupFLASH")));
    backup->addAction(Action(QStringLiteral("actRestoreFLASH")));
    QMenu* limits = operations->addMenu(QStringLiteral("3. Setting alarm limits"));
    limits->addAction(Action(QStringLiteral("actReadDACMaxValues")));
    limits->addAction(Action(QStringLiteral("actTemperatureLimit")));
    for (const char* name : {"actThermistor", "actReadProgram", "actBootMode", "actCriterionOfSignal", "actKR7707",
                             "actPID"})
        operations->addAction(Action(QString::fromLatin1(name)));
    operations->addSeparator();
    operations->addAction(Action(QStringLiteral("actTerminal")));
    operations->addAction(Action(QStringLiteral("actShowFlash")));

    // The menu bar shows a word, not the toolbar picture: a twin of the action stands there.
    QAction* monitor = Action(QStringLiteral("actMonitor"));
    QAction* monitorItem = bar->addAction(monitor->text());
    monitorItem->setObjectName(QStringLiteral("Monitor1"));
    monitorItem->setEnabled(monitor->isEnabled());
    connect(monitor, &QAction::changed, monitorItem, [monitor, monitorItem] { monitorItem->setEnabled(monitor->isEnabled()); });
    connect(monitorItem, &QAction::triggered, monitor, &QAction::trigger);

    QMenu* view = bar->addMenu(QStringLiteral("View"));
    view->setObjectName(QStringLiteral("View1"));
    Leftgroupbar1 = view->addAction(QStringLiteral("Left Group Bar"));
    Leftgroupbar1->setObjectName(QStringLiteral("Leftgroupbar1"));
    Leftgroupbar1->setCheckable(true);
    Leftgroupbar1->setChecked(true);
    MainToolBar1 = view->addAction(QStringLiteral("Main Tool Bar"));
    MainToolBar1->setObjectName(QStringLiteral("MainToolBar1"));
    MainToolBar1->setCheckable(true);
    MainToolBar1->setChecked(true);
    // The check mark flips on the click itself; the handlers only apply it.
    connect(Leftgroupbar1, &QAction::triggered, this, &TfrmMainYelstro::Leftgroupbar1Click);
    connect(MainToolBar1, &QAction::triggered, this, &TfrmMainYelstro::MainToolBar1Click);

    QMenu* helpMenu = bar->addMenu(QStringLiteral("Help"));
    helpMenu->setObjectName(QStringLiteral("Help1"));
    QAction* guide = helpMenu->addAction(QStringLiteral("User's Guide"));
    guide->setObjectName(QStringLiteral("UsersGuide1"));
    connect(guide, &QAction::triggered, this, &TfrmMainYelstro::UsersGuide1Click);
    helpMenu->addSeparator();
    QAction* about = helpMenu->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("About1"));
    connect(about, &QAction::triggered, this, &TfrmMainYelstro::About1Click);

    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] {
        int context = 0;
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (w->property("HelpContext").toInt() != 0) {
                context = w->property("HelpContext").toInt();
                break;
            }
        if (context == 0)
            if (auto* page = qobject_cast<TYelstroPage*>(PageControl->currentWidget()))
                context = page->HelpContext();
        FormHelp(context);
    });
}

void TfrmMainYelstro::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    auto* caption = new QLabel(QString::fromUtf8(kProgramTitle), this);
    caption->setObjectName(QStringLiteral("pnlCaption"));
    pnlClock = new QLabel(this);
    pnlClock->setObjectName(QStringLiteral("pnlClock"));
    auto updateClock = [this] { pnlClock->setText(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)); };
    updateClock();
    auto* clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, updateClock);
    clock->start(60 * 1000);

    auto* kelvin = new QWidget(this);
    kelvin->setObjectName(QStringLiteral("pnlKelvin"));
    kelvin->setToolTip(QStringLiteral("Temperature unit"));
    auto* kelvinLayout = new QHBoxLayout(kelvin);
    kelvinLayout->setContentsMargins(0, 0, 0, 0);
    kelvinLayout->setSpacing(0);
    kelvinLayout->addWidget(new QLabel(QStringLiteral("T - "), kelvin));
    FieldKelvin_ = new QLabel(QStringLiteral("[K]"), kelvin);
    FieldKelvin_->setObjectName(QStringLiteral("FieldKelvin"));
    FieldKelvin_->setToolTip(QStringLiteral("Temperature unit"));
    kelvinLayout->addWidget(FieldKelvin_);

    const QString version = GetFileVersionString(QCoreApplication::applicationFilePath());
    pnlVersion = new QLabel(QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral(KR_VERSION_STRING) : version), this);
    pnlVersion->setObjectName(QStringLiteral("pnlVersion"));

    // The hint pane is the bar's own message area (hints arrive as status tips).
    bar->addPermanentWidget(caption);
    bar->addPermanentWidget(pnlClock);
    bar->addPermanentWidget(kelvin);
    bar->addPermanentWidget(pnlVersion);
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

// ---------------------------------------------------------------- pages and help

void TfrmMainYelstro::OpenDevicePage(QAction* action, TYelstroPage* page)
{
    const int group = pnlGroupBar->GroupOf(action);
    for (int g = 0; g < pnlGroupBar->GroupCount(); ++g)
        if (g != group)
            pnlGroupBar->ClearSelection(g);
    if (group >= 0)
        pnlGroupBar->SelectAction(action);
    GroupBox->hide();
    PageControl->setCurrentWidget(page);
}

void TfrmMainYelstro::actComListExecute()
{
    pnlGroupBar->SelectFirst(0);
    pnlGroupBar->ClearSelection(1);
    GroupBox->show();
    PageControl->setCurrentWidget(TabCOM);
}

void TfrmMainYelstro::PageControlPageChange(int index)
{
    auto* page = qobject_cast<TYelstroPage*>(PageControl->widget(index));
    if (!page)
        return;
    Action(QStringLiteral("actHelp"))->setProperty("Tag", page->HelpContext());
    page->setFocus();
}

bool TfrmMainYelstro::HelpFileMissing()
{
    // Said when help is asked for, where the answer matters, not at every start.
    const QString file = HelpLayer::Instance().HelpFile();
    if (!file.isEmpty() && QFileInfo(file).isFile())
        return false;
    Prompter::Instance().ShowMessage(this, QStringLiteral("Help file not found\n") + file);
    return true;
}

void TfrmMainYelstro::UsersGuide1Click()
{
    if (HelpFileMissing())
        return;
    FHelpWindow = HelpLayer::Instance().ShowContext(kMainHelpContext, this);
}

void TfrmMainYelstro::actHelpExecute()
{
    const int context = Action(QStringLiteral("actHelp"))->property("Tag").toInt();
    if (HelpFileMissing()) {
        HelpLayer::Instance().ShowContext(context, this);   // keeps the context that was asked for
        return;
    }
    FHelpWindow = HelpLayer::Instance().ShowContext(context, this);
}

bool TfrmMainYelstro::FormHelp(int context)
{
    if (HelpFileMissing()) {
        HelpLayer::Instance().ShowContext(context, this);
        return false;
    }
    const quintptr window = HelpLayer::Instance().ShowContext(context, this);
    if (window)
        FHelpWindow = window;
    return window != 0;
}

void TfrmMainYelstro::About1Click()
{
    if (aboutBox_)
        aboutBox_->exec();
}

void TfrmMainYelstro::MainToolBar1Click()
{
    ApplyBarVisibility();
}

void TfrmMainYelstro::Leftgroupbar1Click()
{
    ApplyBarVisibility();
}

void TfrmMainYelstro::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_T && event->modifiers() == Qt::ControlModifier) {
        pnlGroupBar->ClearSelection(0);
        pnlGroupBar->SelectFirst(1);
        QAction* terminal = Action(QStringLiteral("actTerminal"));
        if (terminal->isEnabled())
            terminal->trigger();
        event->accept();
        return;
    }
    QMainWindow::keyReleaseEvent(event);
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
        AppendMemoLine(line.Prefix, line.Value, navy);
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
        if (memo)
            for (const QString& line : lines)
                memo->appendPlainText(line);
        action->setProperty("Tag", 0);
    });
    connect(Action(QStringLiteral("actResetDevice")), &QAction::triggered, this, [this] {
        TBusyNote wait(this, QStringLiteral("Resetting the controller..."));
        FDevice->ResetDevice();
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
    // A failed request names its cause where the user looks; a line that is gone or silent
    // also turns the banner red and the device actions off.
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
    case MSG_CLOSE_CHART:
        // Later, not now: the monitor may still be inside one of its own handlers.
        if (frmChart) {
            frmChart->deleteLater();
            frmChart = nullptr;
        }
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------- device settings pages

void TfrmMainYelstro::ConnectSettingsPages()
{
    connect(Action(QStringLiteral("actReadDACMaxValues")), &QAction::triggered, this,
            &TfrmMainYelstro::actReadDACMaxValuesExecute);
    // A unit chosen on the boot page reaches every window that shows temperatures.
    connect(TabBoot, &TBootPage::UnitsApplied, this, [this] {
        if (frmChart)
            QMetaObject::invokeMethod(frmChart.data(), "UnitChanged", Qt::DirectConnection);
        UpdateUnitLabels();
    });
    // Values of the last controller never stay on a page once another (or none) is connected.
    auto forget = [this] {
        TabTemperatureLimit->ForgetDevice();
        TabBoot->ForgetDevice();
        TabSignal->ForgetDevice();
        TabKR7707->ForgetDevice();
    };
    connect(GroupBox, &TPortPanel::PortsOpening, this, forget);
    connect(GroupBox, &TPortPanel::PortsWereClosed, this, forget);
    // The stored programs of the last controller are unread now; unsaved lines are asked about,
    // except while the window closes.
    connect(GroupBox, &TPortPanel::PortsOpening, this, [this] { TabProgram->PortsChanged(!closing_); });
    connect(GroupBox, &TPortPanel::PortsWereClosed, this, [this] { TabProgram->PortsChanged(!closing_); });
    TabProgram->SetProgramFileSource([this] { return ProgramFile(); });
}

void TfrmMainYelstro::actReadDACMaxValuesExecute()
{
    pnlGroupBar->ClearSelection(1);
    if (!FDevice || !CurrentPort().IsOpenedCommandInterface())
        return;
    TVoltageLimitRead read;
    {
        TBusyNote wait(this, QStringLiteral("Reading the TEC voltage limits..."));
        read = ReadVoltageLimits(*FDevice);
    }
    if (voltageLimit_) {
        // A channel not read shows no value (never 0, never the other channel's), and why.
        voltageLimit_->SetNotReadCauses(read.Causes[0], read.Causes[1]);
        voltageLimit_->ShowVoltageLimits(read.Volts[0].has_value(), read.Volts[0].value_or(0.0f),
                                         read.Volts[1].has_value(), read.Volts[1].value_or(0.0f));
        return;
    }
    // Until the voltage limit window exists, the values read are at least shown.
    QStringList lines;
    for (int ch = 0; ch < 2; ++ch)
        lines << (read.Volts[ch] ? QStringLiteral("Channel %1: %2 V").arg(ch + 1).arg(double(*read.Volts[ch]), 0, 'f', 2)
                                 : QStringLiteral("Channel %1: not read").arg(ch + 1));
    lines << read.Problems;
    Prompter::Instance().Message(this, QStringLiteral("Voltage TEC Limit"), lines.join(QLatin1Char('\n')),
                                 read.Problems.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                                 QMessageBox::Ok);
}
