// TfrmMainYelstro, the menus: the actions, the group bar, tool bar, menu bar and status bar, and
// the Help and View menus' handlers.
#include "app/uMainYelstro.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QFileInfo>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "KrVersion.h"
#include "app/ActionIcons.h"
#include "app/ErrorHandler.h"
#include "app/GroupBar.h"
#include "app/StartupFolders.h"
#include "app/common/HelpLayer.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/pages/shared/YelstroPage.h"
#include "app/uMainYelstroShared.h"

namespace {
// Actions whose category equals this string start disabled in AddAction. The device operations
// carry it, so they stay greyed until something enables them.
const QString kDevice = QStringLiteral("Device");
// This help context serves the User's Guide, the starting Tag of actHelp and both group bar
// groups.
constexpr int kMainHelpContext = 1000;
} // namespace

// ---------------------------------------------------------------- building

QAction* TfrmMainYelstro::AddAction(const QString& name, const QString& caption, const QString& category,
                                    int helpContext, const QString& mark)
{
    // The window is the action's Qt parent and deletes it. actions_ only maps the name to it for
    // Action() lookups.
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setProperty("Category", category);
    action->setProperty("HelpContext", helpContext);
    // The tool tip is the caption without its mnemonic marker, so "E&xit" shows as "Exit".
    action->setToolTip(QString(caption).remove(QLatin1Char('&')));
    // Only an action with a mark gets a badge icon. The colour tests run in order: the name
    // actComList first, then an empty category, then a dot in the mark, then device. So actComList
    // (empty category) is the port colour, actHelp with mark "?" is the tool colour, actBacupFLASH
    // with mark "2.1" is the settings colour, and actCommunication with mark "1" is the device
    // colour.
    if (!mark.isEmpty()) {
        const QColor colour = name == QLatin1String("actComList") ? kPortColour
                              : category.isEmpty()               ? kToolColour
                              : mark.contains(QLatin1Char('.'))  ? kSettingsColour
                                                                 : kDeviceColour;
        action->setIcon(BadgeIcon(mark, colour));
    }
    // Every Device action begins disabled, and this is the only place that disables it.
    if (category == kDevice)
        action->setEnabled(false);
    // QHash::insert replaces an entry with the same name. An earlier action of that name would
    // then stay alive but could no longer be found through Action().
    actions_.insert(name, action);
    return action;
}

void TfrmMainYelstro::BuildActions()
{
    // In a row, help 0 stores a zero HelpContext property, and an empty mark leaves the action
    // without an icon.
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
    // Every row goes in with the Device category, so all of these start disabled. They are
    // inserted before any group bar, tool bar or menu asks for them by name.
    for (const Row& row : deviceActions)
        AddAction(QString::fromLatin1(row.name), QString::fromLatin1(row.caption), kDevice, row.help,
                  QString::fromLatin1(row.mark));

    // COM List has no category, so it stays enabled without a connection. Its explicit tool tip
    // replaces the one derived from the caption.
    QAction* comList = AddAction(QStringLiteral("actComList"), QStringLiteral("COM List"), QString(), 1008,
                                 QStringLiteral("COM"));
    comList->setToolTip(QStringLiteral("Show available Serial ports"));
    comList->setStatusTip(QStringLiteral("Show available Serial ports"));
    connect(comList, &QAction::triggered, this, &TfrmMainYelstro::actComListExecute);

    // Exit only closes the widget, so quitting goes through the window's closeEvent like any other
    // close.
    QAction* exit = AddAction(QStringLiteral("actExit"), QStringLiteral("E&xit"), QString(), 0, QString());
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QAction* help = AddAction(QStringLiteral("actHelp"), QStringLiteral("Help"), QString(), 0, QStringLiteral("?"));
    // Tag holds the context actHelp opens. It starts at the main context, and
    // PageControlPageChange overwrites it with the context of each page shown.
    help->setProperty("Tag", kMainHelpContext);
    connect(help, &QAction::triggered, this, &TfrmMainYelstro::actHelpExecute);

    AddAction(QStringLiteral("actShowTableCommands"), QStringLiteral("Show Table"), QString(), 0, QString());
}

void TfrmMainYelstro::BuildGroupBar()
{
    // Action() returns null for a name that was never added, so BuildActions must run first.
    // pnlGroupBar must also already exist. In items, a null entry stands for a separator.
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
    // Other handlers clear or select groups 0 and 1 by number, so the order in which these two
    // groups are added matters.
    const int advanced = pnlGroupBar->AddGroup(QStringLiteral("Advanced"), kMainHelpContext);
    pnlGroupBar->AddItem(advanced, Action(QStringLiteral("actTerminal")));
    pnlGroupBar->AddItem(advanced, Action(QStringLiteral("actShowFlash")));
}

void TfrmMainYelstro::BuildToolBar()
{
    RzToolbar1 = new QToolBar(QStringLiteral("Main Tool Bar"), this);
    RzToolbar1->setObjectName(QStringLiteral("RzToolbar1"));
    RzToolbar1->setIconSize(QSize(28, 28));
    // The same QAction objects are shared by the group bar, this tool bar and the menus. Their
    // enabled state, icons and triggers therefore stay in step everywhere.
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
    // The Advanced menu is built but hidden. The terminal is still reached through Operations, the
    // group bar and the tool bar.
    mnuAdvanced->menuAction()->setVisible(false);

    QMenu* options = bar->addMenu(QStringLiteral("Options"));
    options->setObjectName(QStringLiteral("Options1"));
    mnuLanguage = options->addMenu(QStringLiteral("Language"));
    mnuLanguage->setObjectName(QStringLiteral("Language1"));
    QAction* russian = mnuLanguage->addAction(QStringLiteral("Russian"));
    russian->setObjectName(QStringLiteral("Russian1"));
    russian->setEnabled(false);
    mnuLanguage->addAction(QStringLiteral("English"))->setObjectName(QStringLiteral("English1"));
    // The Language menu is hidden and disabled, and its Russian entry is also disabled. The menu
    // is kept only so its object names exist.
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
    // The whole Temperature menu starts disabled, so the unit can't be switched from it until
    // something enables it.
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
    // The twin copies only the text. Its enabled state is mirrored below, and its click is
    // forwarded to the real action.
    QAction* monitorItem = bar->addAction(monitor->text());
    monitorItem->setObjectName(QStringLiteral("Monitor1"));
    monitorItem->setEnabled(monitor->isEnabled());
    // QAction::changed also fires when enabled changes, so the twin follows. The twin is the
    // connection's context, so the link ends when the twin is deleted.
    connect(monitor, &QAction::changed, monitorItem, [monitor, monitorItem] { monitorItem->setEnabled(monitor->isEnabled()); });
    // Triggering the real action runs every handler connected to actMonitor, just as the tool bar
    // picture would.
    connect(monitorItem, &QAction::triggered, monitor, &QAction::trigger);

    QMenu* view = bar->addMenu(QStringLiteral("View"));
    view->setObjectName(QStringLiteral("View1"));
    Leftgroupbar1 = view->addAction(QStringLiteral("Left Group Bar"));
    Leftgroupbar1->setObjectName(QStringLiteral("Leftgroupbar1"));
    Leftgroupbar1->setCheckable(true);
    // Both view items start checked. ApplyBarVisibility reads these check marks to show or hide
    // the bars.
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
        // F1 walks from the focused widget up its parents and takes the first non-zero HelpContext
        // property. For example, a focused edit inside a widget tagged 1017 gives 1017.
        int context = 0;
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (w->property("HelpContext").toInt() != 0) {
                context = w->property("HelpContext").toInt();
                break;
            }
        // With no tagged widget in the chain, the help context of the current page is used. A
        // current widget that is not a TYelstroPage leaves the context at 0.
        if (context == 0)
            if (auto* page = qobject_cast<TYelstroPage*>(PageControl->currentWidget()))
                context = page->HelpContext();
        // FormHelp is called even when the context is still 0.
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
    // The clock shows only the date, in the system's short format. Refreshing every minute moves
    // it to the new date within a minute of midnight.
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

    // An empty version read from the executable file falls back to the compiled KR_VERSION_STRING.
    const QString version = GetFileVersionString(QCoreApplication::applicationFilePath());
    pnlVersion = new QLabel(QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral(KR_VERSION_STRING) : version), this);
    pnlVersion->setObjectName(QStringLiteral("pnlVersion"));

    // The hint pane is the bar's own message area (hints arrive as status tips).
    bar->addPermanentWidget(caption);
    bar->addPermanentWidget(pnlClock);
    bar->addPermanentWidget(kelvin);
    bar->addPermanentWidget(pnlVersion);
}

// ---------------------------------------------------------------- help and the bars

bool TfrmMainYelstro::HelpFileMissing()
{
    // Said when help is asked for, where the answer matters, not at every start.
    const QString file = HelpLayer::Instance().HelpFile();
    // The file counts as present only when the name is non-empty and names a regular file. A
    // directory of that name fails too.
    if (!file.isEmpty() && QFileInfo(file).isFile())
        return false;
    // The path is appended to the message, so an empty name shows only the heading line.
    Prompter::Instance().ShowMessage(this, QStringLiteral("Help file not found\n") + file);
    return true;
}

void TfrmMainYelstro::UsersGuide1Click()
{
    if (HelpFileMissing())
        return;
    // The handle ShowContext returns is kept in FHelpWindow.
    FHelpWindow = HelpLayer::Instance().ShowContext(kMainHelpContext, this);
}

void TfrmMainYelstro::actHelpExecute()
{
    const int context = Action(QStringLiteral("actHelp"))->property("Tag").toInt();
    // With the file missing, the context is still passed to ShowContext, but its result is dropped
    // and FHelpWindow keeps its old value.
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
    // A zero handle leaves FHelpWindow unchanged. Only a non-zero handle makes FormHelp return
    // true.
    const quintptr window = HelpLayer::Instance().ShowContext(context, this);
    if (window)
        FHelpWindow = window;
    return window != 0;
}

void TfrmMainYelstro::About1Click()
{
    // aboutBox_ is a QPointer, so a box that was never set, or was deleted, is simply skipped.
    // exec() blocks until the box closes.
    if (aboutBox_)
        aboutBox_->exec();
}

void TfrmMainYelstro::MainToolBar1Click()
{
    // Both view handlers apply both check marks together, so either one brings the two bars in
    // line with the menu.
    ApplyBarVisibility();
}

void TfrmMainYelstro::Leftgroupbar1Click()
{
    ApplyBarVisibility();
}
