// The real main window, offscreen: its frame, device actions, unit switch, settings, messages
// and closing.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "AppFixture.h"
#include "app/GroupBar.h"
#include "app/common/AppEvents.h"
#include "app/common/HelpLayer.h"
#include "app/common/IniFile.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/shared/YelstroPage.h"
#include "app/uMainYelstro.h"
#include "device/sensor/SensorMath.h"
#include "device/serial/SerialPort.h"
#include "tests/common/ConnectedWindowFixture.h"

namespace {
// Builds the real window for each test. Create checks that construction raised no prompt and then
// clears the recorded prompts, so each test counts only its own boxes.
class MainWindow : public AppFixture {
protected:
    std::unique_ptr<TfrmMainYelstro> Create()
    {
        auto window = std::make_unique<TfrmMainYelstro>();
        // The test folder has no help file; that alone must not put a box in the user's way.
        EXPECT_EQ(prompts.Count(), 0);
        prompts.Forget();
        return window;
    }
    QString SettingsPath() const { return ProgramData() + QStringLiteral("KR7700 Yelstro.ini"); }
    static void OpenCommandPort(TfrmMainYelstro& w)
    {
        TCurrentPort port;
        port.Name = QStringLiteral("pts9");
        port.Opened = true;
        port.CommandInterface = true;
        port.Handle = reinterpret_cast<HANDLE>(0x1);
        w.PortPanel()->SetCurrentPort(port);
    }
    // Null entries in a group's item list are separators and print as "-", so the expected strings
    // also check where the separators fall.
    static QStringList Names(const std::vector<QAction*>& actions)
    {
        QStringList names;
        for (QAction* a : actions)
            names << (a ? a->objectName() : QStringLiteral("-"));
        return names;
    }
};

class FakeProgress : public TDownloadProgressLink {
public:
    void SetProgressMaximum(qint64 m) override { maximum = m; }
    void SetProgressPosition(qint64 p) override { position = p; }
    void RequestClose() override { ++closeRequests; }
    QString DownloadedFile() const override { return file; }
    qint64 maximum = -1, position = -1;
    int closeRequests = 0;
    QString file;
};
} // namespace

TEST_F(MainWindow, FrameHoldsTwelvePagesTheActionsGroupsToolbarAndMenus)
{
    auto w = Create();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("KR7700 Yelstro"));

    struct PageRow {
        const char* name;
        const char* caption;
        int help;
    };
    // The rows follow the stack's widget order, so the index check below also fixes page order.
    // Several pages expect an empty caption, and TabZMeter expects help context 0.
    const PageRow pages[] = {{"TabCOM", "Port Params", 1008},  {"TabTerminal", "Terminal", 1042},
                             {"TabCommunication", "Communication", 1009}, {"TabSignal", "Criterion Of Signal", 1028},
                             {"TabKR7707", "", 1030},          {"TabBoot", "", 1026},
                             {"TabTemperatureLimit", "", 1016}, {"TabThermistor", "", 1017},
                             {"TabProgram", "", 1023},         {"TabPID", "PID", 1036},
                             {"TabStruct", "Flash", 1054},     {"TabZMeter", "", 0}};
    ASSERT_EQ(w->Pages()->count(), 12);
    for (int i = 0; i < 12; ++i) {
        auto* page = qobject_cast<TYelstroPage*>(w->Pages()->widget(i));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), QString::fromLatin1(pages[i].name));
        EXPECT_EQ(page->Caption(), QString::fromLatin1(pages[i].caption));
        EXPECT_EQ(page->HelpContext(), pages[i].help);
    }

    struct ActionRow {
        const char* name;
        const char* caption;
        const char* category;
        int help;
    };
    const ActionRow actions[] = {
        {"actSetNetworkAddress", "Set Network Device Address", "Device", 0},
        {"actSendID", "Get Device Identifier", "Device", 0},
        {"actSendFirmware", "Get Device Firmware Version", "Device", 0},
        {"actSendInfo", "Get Information of Device", "Device", 0},
        {"actCommunication", "1. Communication", "Device", 1009},
        {"actBacupFLASH", "2.1. Read from device (backup)", "Device", 1011},
        {"actRestoreFLASH", "2.2. Save into device (restore)", "Device", 1012},
        {"actReadDACMaxValues", "3.1. Voltage TEC Limit", "Device", 1014},
        {"actTemperatureLimit", "3.2. Temperature Limit", "Device", 1015},
        {"actThermistor", "4. Thermistor settings", "Device", 1017},
        {"actReadProgram", "5. Program Manager", "Device", 1023},
        {"actBootMode", "6. Boot Mode", "Device", 1026},
        {"actCriterionOfSignal", "7. Criterion of Signal of Setting", "Device", 1028},
        {"actKR7707", "8. Digital Input-Output", "Device", 1030},
        {"actPID", "9. PID Tuning", "Device", 0},
        {"actZMeter", "10. Z-meter", "Device", 0},
        {"actTerminal", "Terminal", "Device", 0},
        {"actGetLastError", "Get Last Error", "Device", 0},
        {"actGetDevicesStatus", "Get All Devices Status", "Device", 0},
        {"actMonitor", "Monitor", "Device", 0},
        {"actShowFlash", "non-volatile memory", "Device", 0},
        {"actResetDevice", "Reset Device", "Device", 0},
        {"actComList", "COM List", "", 1008},
        {"actExit", "E&xit", "", 0},
        {"actHelp", "Help", "", 0},
        {"actShowTableCommands", "Show Table", "", 0},
    };
    EXPECT_EQ(w->ActionList().size(), static_cast<qsizetype>(std::size(actions)));
    for (const ActionRow& row : actions) {
        QAction* a = w->Action(QString::fromLatin1(row.name));
        ASSERT_NE(a, nullptr) << row.name;
        EXPECT_EQ(a->text(), QString::fromLatin1(row.caption));
        EXPECT_EQ(a->property("Category").toString(), QString::fromLatin1(row.category));
        EXPECT_EQ(a->property("HelpContext").toInt(), row.help) << row.name;
        EXPECT_EQ(a->isEnabled(), QByteArray(row.category).isEmpty()) << row.name;
    }
    EXPECT_EQ(w->Action(QStringLiteral("actHelp"))->property("Tag").toInt(), 1000);

    ASSERT_EQ(w->GroupBar()->GroupCount(), 2);
    EXPECT_EQ(w->GroupBar()->GroupTitle(0), QStringLiteral("KR7700"));
    EXPECT_EQ(w->GroupBar()->GroupTitle(1), QStringLiteral("Advanced"));
    EXPECT_EQ(Names(w->GroupBar()->Items(0)).join(QLatin1Char(' ')),
              QStringLiteral("actComList - actCommunication - actBacupFLASH actRestoreFLASH - actReadDACMaxValues "
                             "actTemperatureLimit - actThermistor actReadProgram actBootMode actCriterionOfSignal "
                             "actKR7707 actPID actZMeter - actMonitor"));
    EXPECT_EQ(Names(w->GroupBar()->Items(1)).join(QLatin1Char(' ')), QStringLiteral("actTerminal actShowFlash"));
    QStringList toolbar;
    for (QAction* a : w->ToolBar()->actions())
        toolbar << a->objectName();
    EXPECT_EQ(toolbar.join(QLatin1Char(' ')),
              QStringLiteral("actComList actReadDACMaxValues actTemperatureLimit actThermistor actBootMode "
                             "actCriterionOfSignal actCommunication actTerminal actReadProgram actMonitor actKR7707 "
                             "actHelp actPID actShowFlash"));

    QStringList menus;
    for (QAction* a : w->menuBar()->actions())
        menus << a->text() + (a->isVisible() ? QString() : QStringLiteral("(hidden)"));
    // Menus are compared in menu-bar order. A hidden menu gets "(hidden)" appended, so visibility
    // is checked too.
    EXPECT_EQ(menus.join(QLatin1Char(',')),
              QStringLiteral("File,Advanced(hidden),Options,Operations,Monitor,View,Help"));
    EXPECT_FALSE(w->TemperatureMenu()->isEnabled());
    auto* language = w->findChild<QMenu*>(QStringLiteral("Language1"));
    ASSERT_NE(language, nullptr);
    EXPECT_FALSE(language->menuAction()->isVisible());
    EXPECT_FALSE(language->menuAction()->isEnabled());
    EXPECT_EQ(w->FieldKelvin()->text(), QStringLiteral("[K]"));
    EXPECT_EQ(w->FieldKelvin()->toolTip(), QStringLiteral("Temperature unit"));
    ASSERT_NE(w->Device(), nullptr);
    ASSERT_NE(w->Commands(), nullptr);
    // Start values of the curve range and of the chosen row, before any settings or device data
    // are loaded.
    EXPECT_FLOAT_EQ(w->FCurveRangeLow, 203.0f);
    EXPECT_FLOAT_EQ(w->FCurveRangeHigh, 403.0f);
    EXPECT_EQ(w->FChosenRowID, -1);
}

TEST_F(MainWindow, DeviceActionsFollowTheConnectionAndTheBoardFlag)
{
    auto w = Create();
    QAction* kr7707 = w->Action(QStringLiteral("actKR7707"));
    w->EnableDeviceActions(true);
    EXPECT_FALSE(kr7707->isEnabled());   // no extension board reported
    EXPECT_TRUE(w->Action(QStringLiteral("actPID"))->isEnabled());
    EXPECT_TRUE(w->TemperatureMenu()->isEnabled());

    w->FDeviceStatus.isKR7707 = 1;
    w->EnableDeviceActions(true);
    EXPECT_TRUE(kr7707->isEnabled());

    // Disabling goes back to the start state: every Device-category action off, every
    // uncategorized action on.
    w->EnableDeviceActions(false);
    for (QAction* a : w->ActionList())
        EXPECT_EQ(a->isEnabled(), a->property("Category").toString().isEmpty()) << a->objectName().toStdString();
    EXPECT_FALSE(w->TemperatureMenu()->isEnabled());
}

TEST_F(MainWindow, UnitSwitchShiftsShownTemperaturesOnceAndRereadsTheLimitPage)
{
    auto w = Create();
    auto* celsius = w->findChild<QAction*>(QStringLiteral("miCelsius"));
    auto* kelvin = w->findChild<QAction*>(QStringLiteral("miKelvin"));
    ASSERT_TRUE(celsius && kelvin);
    QSignalSpy shifts(w.get(), &TfrmMainYelstro::TemperaturesShifted);

    // Without an opened command port only the offset changes.
    celsius->trigger();
    // With no command port, Celsius changes only the global offset. The label keeps "[K]" and no
    // shift is emitted.
    EXPECT_DOUBLE_EQ(TemperatureOffset, -273.15);
    EXPECT_EQ(w->FieldKelvin()->text(), QStringLiteral("[K]"));
    EXPECT_EQ(shifts.count(), 0);

    // From here the port counts as open, so a unit switch can act on pages. The limit page is
    // opened before the spy exists, so the spy counts only rereads caused by the unit switch.
    OpenCommandPort(*w);
    w->EnableDeviceActions(true);
    w->Action(QStringLiteral("actTemperatureLimit"))->trigger();
    ASSERT_EQ(w->Pages()->currentWidget()->objectName(), QStringLiteral("TabTemperatureLimit"));
    QSignalSpy rereads(w->Action(QStringLiteral("actTemperatureLimit")), &QAction::triggered);

    celsius->trigger();
    celsius->trigger();
    EXPECT_EQ(w->FieldKelvin()->text(), QStringLiteral("[°C]"));
    EXPECT_TRUE(celsius->font().bold());
    EXPECT_FALSE(kelvin->font().bold());
    ASSERT_EQ(shifts.count(), 1);
    EXPECT_DOUBLE_EQ(shifts.at(0).at(0).toDouble(), -273.15);
    EXPECT_EQ(rereads.count(), 2);

    // Switching back emits the opposite shift, +273.15, and moves the bold mark to Kelvin.
    kelvin->trigger();
    EXPECT_EQ(w->FieldKelvin()->text(), QStringLiteral("[K]"));
    EXPECT_TRUE(kelvin->font().bold());
    ASSERT_EQ(shifts.count(), 2);
    EXPECT_DOUBLE_EQ(shifts.at(1).at(0).toDouble(), 273.15);
}

TEST_F(MainWindow, NormalizeDecimalSeparatorUsesTheStartupFormats)
{
    auto w = Create();
    struct Row {
        QLocale locale;
        const char* in;
        const char* out;
    };
    // Each row sets the startup locale before the call. Both '.' and ',' become that locale's
    // decimal mark, with no special handling of group separators: German "1.234,5" gives
    // "1,234,5". Empty input stays empty.
    const Row rows[] = {{QLocale(QLocale::German, QLocale::Germany), "1.5", "1,5"},
                        {QLocale(QLocale::German, QLocale::Germany), "1,5", "1,5"},
                        {QLocale(QLocale::German, QLocale::Germany), "1.234,5", "1,234,5"},
                        {QLocale(QLocale::English, QLocale::UnitedStates), "1,5", "1.5"},
                        {QLocale(QLocale::English, QLocale::UnitedStates), "-0.25", "-0.25"},
                        {QLocale(QLocale::English, QLocale::UnitedStates), "", ""}};
    for (const Row& row : rows) {
        StartupFormatSettings = row.locale;
        EXPECT_EQ(w->NormalizeDecimalSeparator(QString::fromLatin1(row.in)), QString::fromLatin1(row.out)) << row.in;
    }
}

TEST_F(MainWindow, SensorMathFaultsReachTheUserAsAnErrorBoxWhileTheWindowLives)
{
    const float T[3] = {273.15f, 298.15f, 323.15f};
    // While the window lives, the math failure must show one Critical box with a message.
    const float sameR[3] = {10000.0f, 10000.0f, 10000.0f};   // equal resistances: a zero divisor
    {
        auto w = Create();
        EXPECT_FALSE(CalcSHCoefficients(10, T, sameR));
        ASSERT_EQ(prompts.Count(), 1);
        EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(prompts.Questions()[0].text.isEmpty());
        prompts.Forget();
    }
    // With the window gone nothing may call back into it.
    EXPECT_FALSE(CalcSHCoefficients(10, T, sameR));
    EXPECT_EQ(prompts.Count(), 0);
}

TEST_F(MainWindow, SettingsWrittenAtCloseAreReadBackByASecondWindow)
{
    {
        auto first = Create();
        first->show();
        auto* toolbarCheck = first->findChild<QAction*>(QStringLiteral("MainToolBar1"));
        // Triggering the checkable action flips its check and hides the toolbar. That hidden state
        // is what the close must save.
        toolbarCheck->trigger();   // the click flips the check mark
        EXPECT_FALSE(first->ToolBar()->isVisible());
        first->PortPanel()->SerialBaud()->setCurrentIndex(3);
        ChartXPoint = 321;
        MacroFolder = home.path() + QStringLiteral("/scripts/");
        first->SetDumpInitialDir(home.path() + QStringLiteral("/dumps/"));
        // Closing both writes the settings and frees the device and command objects.
        first->close();
        EXPECT_EQ(first->Device(), nullptr);
        EXPECT_EQ(first->Commands(), nullptr);
    }
    IniFile saved(SettingsPath());
    const QString p = QStringLiteral("ProgramParams");
    EXPECT_FALSE(saved.ReadBool(p, QStringLiteral("ToolBar.Visible"), true));
    EXPECT_TRUE(saved.ReadBool(p, QStringLiteral("GroupBar.Visible"), false));
    EXPECT_EQ(saved.ReadInteger(p, QStringLiteral("cbSerialBaud.ItemIndex"), -1), 3);
    EXPECT_EQ(saved.ReadInteger(p, QStringLiteral("Chart.x_point"), -1), 321);
    EXPECT_GT(saved.ReadInteger(p, QStringLiteral("GroupBox.Height"), -1), 0);
    EXPECT_FALSE(saved.ValueExists(p, QStringLiteral("GroupBar.Width")));
    EXPECT_EQ(saved.Keys(p), (QStringList{"ToolBar.Visible", "GroupBar.Visible", "GroupBox.Height", "Chart.x_point",
                                          "cbSerialBaud.ItemIndex", "MacroPath"}));
    EXPECT_TRUE(saved.ReadBool(QStringLiteral("frmMainYelstro"), QStringLiteral("Saved"), false));

    // Clears the globals so the second window's values come only from the saved file, not from
    // what the first window left behind.
    ResetProgramGlobals();
    auto second = Create();
    second->show();
    EXPECT_FALSE(second->findChild<QAction*>(QStringLiteral("MainToolBar1"))->isChecked());
    EXPECT_FALSE(second->ToolBar()->isVisible());
    EXPECT_TRUE(second->GroupBar()->isVisible());
    EXPECT_EQ(second->PortPanel()->SerialBaud()->currentIndex(), 3);
    // The saved combo index 3 must also set the port speed, not only the combo.
    EXPECT_EQ(CurrentDcb.BaudRate, 57600u);
    EXPECT_EQ(ChartXPoint, 321);
    EXPECT_EQ(MacroFolder, home.path() + QStringLiteral("/scripts/"));
    EXPECT_TRUE(QFileInfo(MacroFolder).isDir());
    EXPECT_EQ(second->DumpInitialDir(), home.path() + QStringLiteral("/dumps/"));
}

// Two starts in a row. The first close must not save a state that hides either bar on the second
// start.
TEST_F(MainWindow, BarsStayVisibleOverTwoStartsWithAnEmptySettingsFile)
{
    for (int start = 0; start < 2; ++start) {
        auto w = Create();
        w->show();
        EXPECT_TRUE(w->ToolBar()->isVisible()) << start;
        EXPECT_TRUE(w->GroupBar()->isVisible()) << start;
        w->close();
    }
}

TEST_F(MainWindow, FirstStartCreatesTheDataFoldersAndDefaults)
{
    auto w = Create();
    EXPECT_EQ(DataFolder, ProgramData());
    // The first start writes the settings file and creates the Command folder. It starts at 19200
    // baud and a chart width of 200.
    EXPECT_TRUE(QFileInfo(SettingsPath()).isFile());
    EXPECT_EQ(MacroFolder, ProgramData() + QStringLiteral("Command/"));
    EXPECT_TRUE(QFileInfo(MacroFolder).isDir());
    EXPECT_EQ(w->ProgramFile(), ProgramData() + QStringLiteral("prg.csv"));
    EXPECT_EQ(w->PortPanel()->SerialBaud()->currentText(), QStringLiteral("19200"));
    EXPECT_EQ(CurrentDcb.BaudRate, 19200u);
    EXPECT_EQ(ChartXPoint, 200);
}

TEST_F(MainWindow, GarbageSettingsAndAbsurdPlacementStartWithDefaultsQuietly)
{
    QDir().mkpath(ProgramData());
    QFile ini(SettingsPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Every value is unusable. The index is out of range, the height negative, the chart value
    // non-numeric, the window far off-screen, and the geometry text unreadable. 0xFF bytes are
    // appended as well.
    ini.write("[ProgramParams]\ncbSerialBaud.ItemIndex=99\nGroupBox.Height=-40\nChart.x_point=abc\n"
              "[frmMainYelstro]\nSaved=1\nMaximized=0\nLeft=-90000\nTop=-90000\nRight=-89000\nBottom=-89500\n"
              "Geometry=not a geometry\n");
    ini.write(QByteArray(64, '\xff'));
    ini.close();

    auto w = Create();
    w->show();
    // None of this may raise a box; each bad value silently falls back.
    EXPECT_EQ(prompts.Count(), 0);
    EXPECT_EQ(ChartXPoint, 200);
    EXPECT_EQ(CurrentDcb.BaudRate, 19200u);   // no item 99: the scan speed falls back
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The restored window must overlap the available screen area and be at least 200 by 200.
    EXPECT_TRUE(w->geometry().intersects(screen)) << w->geometry().x() << "," << w->geometry().y();
    EXPECT_GE(w->width(), 200);
    EXPECT_GE(w->height(), 200);
}

TEST_F(MainWindow, UnusableDataFolderStillStarts)
{
    // A regular file takes the name the data folder needs, so that folder cannot be created.
    QFile blocker(DataRoot() + QStringLiteral("/Ekvarn Engineering"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto w = Create();
    w->show();
    EXPECT_TRUE(w->ToolBar()->isVisible());
    w->close();
    // The save fails and says so, once; the window closes all the same.
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_FALSE(prompts.Questions()[0].text.isEmpty());
    EXPECT_EQ(w->Device(), nullptr);
}

TEST_F(MainWindow, PageActionsHideThePortPanelAndComListBringsItBack)
{
    auto w = Create();
    w->show();
    w->EnableDeviceActions(true);
    w->Action(QStringLiteral("actPID"))->trigger();
    EXPECT_EQ(w->Pages()->currentWidget()->objectName(), QStringLiteral("TabPID"));
    EXPECT_FALSE(w->PortPanel()->isVisible());
    EXPECT_EQ(w->GroupBar()->SelectedAction(0), w->Action(QStringLiteral("actPID")));
    EXPECT_EQ(w->GroupBar()->SelectedAction(1), nullptr);
    // 1036 is TabPID's help context from the page table, now copied into actHelp's Tag.
    EXPECT_EQ(w->Action(QStringLiteral("actHelp"))->property("Tag").toInt(), 1036);

    w->Action(QStringLiteral("actShowFlash"))->trigger();
    EXPECT_EQ(w->Pages()->currentWidget()->objectName(), QStringLiteral("TabStruct"));
    EXPECT_EQ(w->GroupBar()->SelectedAction(0), nullptr);
    EXPECT_EQ(w->GroupBar()->SelectedAction(1), w->Action(QStringLiteral("actShowFlash")));

    // COM List alone brings the port panel back, along with the TabCOM page.
    w->Action(QStringLiteral("actComList"))->trigger();
    EXPECT_TRUE(w->PortPanel()->isVisible());
    EXPECT_EQ(w->Pages()->currentWidget()->objectName(), QStringLiteral("TabCOM"));
    EXPECT_EQ(w->GroupBar()->SelectedAction(0), w->Action(QStringLiteral("actComList")));
    EXPECT_EQ(w->GroupBar()->SelectedAction(1), nullptr);
}

TEST_F(MainWindow, CtrlTOpensTheTerminal)
{
    auto w = Create();
    w->show();
    w->EnableDeviceActions(true);
    QTest::keyRelease(w.get(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(w->Pages()->currentWidget()->objectName(), QStringLiteral("TabTerminal"));
    EXPECT_EQ(w->GroupBar()->SelectedAction(1), w->Action(QStringLiteral("actTerminal")));
    EXPECT_EQ(w->GroupBar()->SelectedAction(0), nullptr);
}

TEST_F(MainWindow, MessagesFromWorkersAndTheMonitorReachTheHook)
{
    auto w = Create();
    FakeProgress progress;
    progress.file = home.path() + QStringLiteral("/setup.run");
    w->SetDownloadProgress(&progress);

    // Progress kind 0 sets the maximum from the last argument and resets the position to 0.
    PostAppMessage(MSG_DOWNLOAD_PROGRESS, 0, 1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(progress.maximum, 1000);
    EXPECT_EQ(progress.position, 0);
    // Kind 1 moves the position to 500. Kind 7 is not acted on, so the position stays 500.
    PostAppMessage(MSG_DOWNLOAD_PROGRESS, 1, 500, w.get());
    PostAppMessage(MSG_DOWNLOAD_PROGRESS, 7, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(progress.position, 500);

    // The end of a download: the box is asked to close; an unchecked installer is not started.
    PostAppMessage(MSG_DOWNLOAD_PROGRESS, 2, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(progress.closeRequests, 1);
    EXPECT_TRUE(opener.opened.isEmpty());
    FixedInstallerCheck accept(true);
    // With an accepting check installed, the same end message opens the downloaded file once.
    InstallerCheck::Install(&accept);
    PostAppMessage(MSG_DOWNLOAD_PROGRESS, 2, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(opener.opened, QStringList{progress.file});

    // The close message names the close it comes from; only the window still closed by it ends.
    struct ClosedMonitor : QWidget, TClosingWindowLink {
        // The monitor counts as closed only by ticket 7, so ticket 6 must leave it attached.
        bool ClosedBy(qintptr ticket) const override { return ticket == 7; }
    };
    QPointer<QWidget> monitor = new ClosedMonitor;
    w->SetMonitor(monitor);
    PostAppMessage(MSG_CLOSE_CHART, 6);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->Monitor(), monitor.data()) << "the close of another window ends nothing";
    PostAppMessage(MSG_CLOSE_CHART, 7);
    QCoreApplication::processEvents();
    // Freed once control is back in the event loop, never inside the monitor's own handler.
    EXPECT_EQ(w->Monitor(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(monitor.isNull());
    // Both messages arrive with no monitor attached and must pass without effect.
    PostAppMessage(MSG_POST_EDITS);
    PostAppMessage(MSG_CLOSE_CHART);   // no monitor: nothing to do
    QCoreApplication::processEvents();
}

TEST_F(MainWindow, ClosingClosesAVisibleMonitorFirstAndFreesTheController)
{
    auto w = Create();
    w->show();
    QWidget monitor;
    monitor.show();
    w->SetMonitor(&monitor);
    ASSERT_NE(w->Device(), nullptr);
    // Closing hides the still-visible monitor and frees the device and command objects.
    w->close();
    EXPECT_FALSE(monitor.isVisible());
    EXPECT_EQ(w->Device(), nullptr);
    EXPECT_EQ(w->Commands(), nullptr);
}

TEST_F(MainWindow, HelpOpensTheFileWithTheDesktopAndAMissingFileIsSaidWhenHelpIsAsked)
{
    auto w = Create();
    EXPECT_EQ(prompts.Count(), 0) << "nothing at start";
    // With no help file, FormHelp returns false, still records context 1036, and says so with a
    // prompt naming help.chm.
    EXPECT_FALSE(w->FormHelp(1036));
    EXPECT_EQ(HelpLayer::Instance().LastContext(), 1036);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("Help file not found\n")));
    EXPECT_TRUE(prompts.Questions()[0].text.endsWith(QStringLiteral("help.chm")));
    // Each help request with the file missing prompts again, and nothing is handed to the desktop
    // opener.
    w->Action(QStringLiteral("actHelp"))->trigger();
    EXPECT_EQ(prompts.Count(), 2);
    EXPECT_TRUE(opener.opened.isEmpty());

    const QString help = home.path() + QStringLiteral("/help.chm");
    QFile file(help);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Once the file exists, actHelp opens it with the context in its Tag, 1000.
    HelpLayer::Instance().SetHelpFile(help);
    w->Action(QStringLiteral("actHelp"))->trigger();
    EXPECT_EQ(HelpLayer::Instance().LastContext(), 1000);
    EXPECT_EQ(opener.opened, QStringList{help});
    w->EnableDeviceActions(true);
    // The Z-meter page's help context is 0, per the page table. After Communication is shown, Help
    // uses 1009, and FHelpWindow ends up non-zero.
    w->Action(QStringLiteral("actZMeter"))->trigger();
    w->Action(QStringLiteral("actCommunication"))->trigger();
    w->Action(QStringLiteral("actHelp"))->trigger();
    EXPECT_EQ(HelpLayer::Instance().LastContext(), 1009);
    EXPECT_NE(w->FHelpWindow, 0u);
}

namespace {
class DeviceMenu : public ConnectedWindowFixture {};

// The device menu on a controller that does not answer, or answers one byte short: the
// identifier's line keeps its four digits and says on the same line that they were not read, with
// the command and why; the reset says on the status bar that it got no reply.
TEST_F(DeviceMenu, IdentifierAndResetSayWhatDidNotComeBack)
{
    Connect(false);
    auto* memo = window->Page(QStringLiteral("TabTerminal"))->findChild<QPlainTextEdit*>();
    ASSERT_NE(memo, nullptr);
    // A good reply prints the identifier. On a failure the line keeps the four digits as zeros and
    // adds, on the same line, the command and the reason.
    const struct {
        const char* name;
        SimFaults faults;
        QString line;
    } cases[] = {
        {"answered", {}, QStringLiteral("Device Identifier:       \t7700")},
        {"silent", {.silent = true},
         QStringLiteral("Device Identifier:       \t0000 (not read: command 03h failed: no reply)")},
        {"one byte short", {.shortBy = 1},
         QStringLiteral("Device Identifier:       \t0000 (not read: command 03h failed: reply too short or for another "
                        "channel, input, program or line)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setFaults(c.faults);
        // The memo is cleared before each case, so the expected text is the whole memo, a single
        // line.
        memo->clear();
        Act("actSendID")->trigger();
        EXPECT_EQ(memo->toPlainText(), c.line);
    }

    const struct {
        const char* name;
        SimFaults faults;
        QString said;
    } resets[] = {
        {"silent", {.silent = true}, QStringLiteral("Reset Device: no reply")},
        {"answered", {}, QString()},
    };
    for (const auto& c : resets) {
        SCOPED_TRACE(c.name);
        sim.setFaults(c.faults);
        // Clearing the log leaves only this reset's frames to wait for. Clearing the status bar
        // keeps an earlier message from passing the empty expectation.
        sim.clearLog();
        window->statusBar()->clearMessage();
        Act("actResetDevice")->trigger();
        // Waits up to five seconds for a frame. The last one sent must carry command 0x53.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sim.frames().empty(); }, 5000));
        EXPECT_EQ(sim.frames().back().command, 0x53);
        EXPECT_EQ(window->statusBar()->currentMessage(), c.said);
    }
}
} // namespace
