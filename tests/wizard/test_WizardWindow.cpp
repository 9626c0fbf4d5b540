// The wizard window on its own: pages, buttons, names and the one close rule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QStackedWidget>
#include <QTextBrowser>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "tests/wizard/WizardTestApp.h"
#include "wizard/Wizard.h"
#include "wizard/WizardSeams.h"

namespace {

// EXPECT is used rather than ASSERT, so a missing name is reported by name and the test goes on
// with its other checks.
template <typename T = QWidget>
T* child(QWidget& window, const char* name)
{
    auto* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// isVisibleTo(&w) asks whether the button would show with the window. The answer holds whether or
// not the window itself is on screen.
bool shownButton(TfrmWizard& w, const char* name) { return child<QPushButton>(w, name)->isVisibleTo(&w); }
bool enabledButton(TfrmWizard& w, const char* name) { return child<QPushButton>(w, name)->isEnabled(); }

class WizardWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        // The recording opener and scripted prompter are installed for each test. TearDown
        // installs null in their place, so neither stays installed after the fixture members are
        // destroyed.
        WizardOpener::Install(&opener);
        WizardPrompter::Install(&prompter);
    }
    void TearDown() override
    {
        WizardOpener::Install(nullptr);
        WizardPrompter::Install(nullptr);
    }
    RecordingWizardOpener opener;
    ScriptedWizardPrompter prompter;
};

} // namespace

TEST_F(WizardWindow, EveryNamedControlExists)
{
    TfrmWizard w(nullptr);
    for (const char* name : {"JvWizardWelcomePage1", "PageFiles", "Page1Files", "Page2Files", "rb1File", "rb2File",
                             "File1", "File2", "Memo1", "DBGridEh1", "lbFileName", "cbComPort", "cbDownloadBaud",
                             "btStart", "AdvGroupBox1", "edUSEC", "edMSECL", "edMSECH", "edFTCON", "edHMSEC",
                             "lbStatic", "lbMessage", "Progress", "HTMLabel2", "cbSetBaud", "btConnect", "btBack",
                             "btNext", "btFinish", "btCancel", "btHelp"})
        child(w, name);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(child(w, "File1")));
    EXPECT_TRUE(qobject_cast<QLineEdit*>(child(w, "File2")));
    auto* grid = child<QTableView>(w, "DBGridEh1");
    // The update-list grid must have exactly two columns, headed Ver and FileName, in that order.
    ASSERT_EQ(grid->model()->columnCount(), 2);
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), "Ver");
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), "FileName");
    EXPECT_EQ(w.windowTitle(), "KR7700 Firmware programming");
    EXPECT_EQ(w.FLoaderCommands[0], "\r");
    EXPECT_EQ(w.FLoaderCommands[9], "L");
}

TEST_F(WizardWindow, AdvancedGroupGatesItsEditsAndKeepsDefaults)
{
    TfrmWizard w(nullptr);
    auto* group = child<QGroupBox>(w, "AdvGroupBox1");
    ASSERT_TRUE(group->isCheckable());
    // Unticked by default, each edit shows its default value and stays disabled until the group is
    // ticked.
    EXPECT_FALSE(group->isChecked());
    const struct { const char* name; const char* value; } edits[] = {
        {"edUSEC", "0A"}, {"edMSECL", "F8"}, {"edMSECH", "2A"}, {"edFTCON", "A6"}, {"edHMSEC", "63"}};
    for (const auto& e : edits) {
        auto* edit = child<QLineEdit>(w, e.name);
        EXPECT_EQ(edit->text(), e.value) << e.name;
        EXPECT_FALSE(edit->isEnabled()) << e.name;
    }
    group->setChecked(true);
    for (const auto& e : edits)
        EXPECT_TRUE(child<QLineEdit>(w, e.name)->isEnabled()) << e.name;
    // Typed hex is upper case and never longer than two digits.
    auto* usec = child<QLineEdit>(w, "edUSEC");
    usec->clear();
    // Worked example: f becomes F, and g is dropped as not hexadecimal. Then a becomes A, and b is
    // dropped because two digits are already there, leaving FA.
    QTest::keyClicks(usec, "fgab");
    EXPECT_EQ(usec->text(), "FA");
}

TEST_F(WizardWindow, FirstPageAndProgramPageButtonsFollowTheCallersFlags)
{
    // nextOnProgram always equals setBaudStep. With the set-speed step, the programming page
    // offers Next and Cancel; without it, Finish. showWelcome only changes the first page.
    const struct { bool setBaudStep; bool showWelcome; const char* firstPage; bool nextOnProgram; } cases[] = {
        {false, true, "JvWizardWelcomePage1", false},
        {false, false, "PageFiles", false},
        {true, true, "JvWizardWelcomePage1", true},
        {true, false, "PageFiles", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setBaudStep << c.showWelcome);
        TfrmWizard w(nullptr);
        w.SetOptions(c.setBaudStep, c.showWelcome, {});
        w.show();
        EXPECT_TRUE(w.FCanClose);
        EXPECT_EQ(w.findChild<QStackedWidget*>()->currentWidget()->objectName(), c.firstPage);
        // The page before the file page is gone when the welcome page is off.
        if (!c.showWelcome) {
            EXPECT_FALSE(enabledButton(w, "btBack"));
        }
        w.GoToPage(TfrmWizard::ProgramPage);
        EXPECT_EQ(shownButton(w, "btNext"), c.nextOnProgram);
        EXPECT_EQ(shownButton(w, "btCancel"), c.nextOnProgram);
        EXPECT_EQ(shownButton(w, "btFinish"), !c.nextOnProgram);
        EXPECT_TRUE(shownButton(w, "btBack"));
        EXPECT_TRUE(shownButton(w, "btHelp"));
        if (!c.nextOnProgram)
            EXPECT_TRUE(enabledButton(w, "btFinish"));   // Finish works before any run
        else
            EXPECT_FALSE(enabledButton(w, "btNext"));    // Next only after a successful run
        // Closing is allowed explicitly so that reject closes this window before the next case
        // builds a new one.
        w.FCanClose = true;
        w.reject();
    }
}

TEST_F(WizardWindow, FilePageNextWaitsForACheckedFile)
{
    TfrmWizard w(nullptr);
    w.show();
    // One Next from the window's first page lands on the file page. There Next stays shown but
    // disabled, because no file has been chosen and checked.
    QTest::mouseClick(child<QPushButton>(w, "btNext"), Qt::LeftButton);
    ASSERT_EQ(w.CurrentPage(), TfrmWizard::FilesPage);
    EXPECT_TRUE(shownButton(w, "btNext"));
    EXPECT_FALSE(enabledButton(w, "btNext"));
    EXPECT_TRUE(enabledButton(w, "btBack"));
}

TEST_F(WizardWindow, EveryWayToCloseIsRefusedWhileARunHoldsTheWindow)
{
    const struct { const char* way; } ways[] = {{"close box"}, {"Escape"}, {"Cancel"}, {"Finish"}};
    // Each way gets a fresh window on the file page with FCanClose cleared.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        TfrmWizard w(nullptr);
        w.SetOptions(true, true, {});
        w.show();
        w.GoToPage(TfrmWizard::FilesPage);
        w.FCanClose = false;   // a programming run is active
        const QString how = QString::fromLatin1(way.way);
        if (how == "close box")
            w.close();
        else if (how == "Escape")
            QTest::keyClick(&w, Qt::Key_Escape);
        else if (how == "Cancel")
            QTest::mouseClick(child<QPushButton>(w, "btCancel"), Qt::LeftButton);
        else {
            // Finish is offered on the programming page only without the set-speed step, so the
            // step is turned off before going there.
            w.FSetBaudStep = false;
            w.GoToPage(TfrmWizard::ProgramPage);
            QTest::mouseClick(child<QPushButton>(w, "btFinish"), Qt::LeftButton);
        }
        EXPECT_TRUE(w.isVisible());
        // Once the run has ended the same way closes the window.
        w.FCanClose = true;
        w.close();
        EXPECT_FALSE(w.isVisible());
    }
}

TEST_F(WizardWindow, SetSpeedPageHoldsTheWindowUntilTheSpeedIsSet)
{
    TfrmWizard w(nullptr);
    w.SetOptions(true, true, {});
    w.show();
    // FProgrammed is set first, the state a successful run leaves, before the set-speed page is
    // shown.
    w.FProgrammed = true;
    w.GoToPage(TfrmWizard::SetSpeedPage);
    EXPECT_TRUE(shownButton(w, "btFinish"));
    EXPECT_FALSE(enabledButton(w, "btFinish"));
    EXPECT_FALSE(shownButton(w, "btCancel"));
    w.close();
    // Closing is refused while FBaudSet is false. Meanwhile Finish is disabled and Cancel hidden,
    // so the window stays until the speed is set.
    EXPECT_TRUE(w.isVisible());
    auto* label = child<QTextBrowser>(w, "HTMLabel2");
    EXPECT_TRUE(label->toPlainText().contains("\"Set\""));
    // Blinking paints "Set" in the page's white on every other tick; the other words stay.
    EXPECT_TRUE(w.ShownReminder().contains("click<B> \"Set\"</B>"));
    w.FBaudSet = true;
    w.close();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(WizardWindow, HelpOpensTheCallersFileAtThePagesContext)
{
    TfrmWizard w(nullptr);
    w.SetOptions(true, true, QByteArray("/nowhere/h\xc3\xa9lp.chm"));
    w.show();
    const int contexts[] = {1050, 1051, 1052, 1053};
    // Pages 0 to 3 are visited in order, using the Help button on even pages and F1 on odd ones.
    // Both routes are checked, and each page must hand its own context to the opener in visit
    // order.
    for (int page = 0; page < 4; ++page) {
        w.GoToPage(page);
        if (page % 2)
            QTest::keyClick(&w, Qt::Key_F1);
        else
            QTest::mouseClick(child<QPushButton>(w, "btHelp"), Qt::LeftButton);
    }
    ASSERT_EQ(opener.Contexts.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(opener.Contexts[i], contexts[i]);
    // The caller's help path is given as UTF-8 bytes and must reach the opener as the same text,
    // non-ASCII characters included.
    EXPECT_EQ(opener.Files.first(), QString::fromUtf8("/nowhere/h\xc3\xa9lp.chm"));
}

TEST_F(WizardWindow, PortListOffersListedPortsAndSelectsOnlyAnExactName)
{
    int master = -1, slave = -1;
    char name[128] = {};
    // openpty gives a real terminal pair whose slave name, such as /dev/pts/3, is passed as the
    // extra port. With the udev scan off, it is the only entry listed.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    qputenv("KR7700_UDEV_SCAN", "0");
    qputenv("KR7700_EXTRA_PORTS", name);
    TfrmWizard w(nullptr);
    w.FillPortList();
    auto* ports = child<QComboBox>(w, "cbComPort");
    // Dropping the first five characters removes the /dev/ prefix: /dev/pts/3 becomes pts/3, the
    // form the combo box shows.
    const QString portName = QString::fromLatin1(name).mid(5);
    ASSERT_EQ(ports->count(), 1);
    EXPECT_EQ(ports->itemText(0), portName);
    EXPECT_EQ(ports->currentIndex(), -1);

    w.SelectPort(QStringLiteral("ttyNOPE"));
    EXPECT_EQ(ports->currentIndex(), -1);
    // An unknown name leaves no selection and a port path of only the /dev/ prefix. Only an exact
    // match selects the entry and yields the full pty path.
    EXPECT_EQ(w.FPortPath, "/dev/");
    w.SelectPort(portName);
    EXPECT_EQ(ports->currentIndex(), 0);
    EXPECT_EQ(w.FPortPath, QByteArray(name));

    // Listing never talked to the port.
    char buffer[16];
    // Non-blocking, so reading an empty master returns at once instead of waiting. A result below
    // 1 means nothing was written to the slave side.
    fcntl(master, F_SETFL, O_NONBLOCK);
    EXPECT_LT(read(master, buffer, sizeof buffer), 1);
    qunsetenv("KR7700_EXTRA_PORTS");
    close(slave);
    close(master);
}

TEST_F(WizardWindow, HelpWithoutItsFileSaysSoWithThePath)
{
    QTemporaryDir dir;
    const QString present = dir.filePath("help.chm");
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // says is the exact expected message. An empty string means no message at all, and null means
    // the message is built from the folder's path.
    const struct { QByteArray path; const char* says; } cases[] = {
        {"/nowhere/h\xc3\xa9lp.chm", "Help file not found\n/nowhere/h\xc3\xa9lp.chm"},
        {"", "Help file not found\n"},
        {dir.path().toUtf8(), nullptr},   // a folder is no help file
        {present.toUtf8(), ""},           // there: opened, nothing said
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.constData());
        prompter.Texts.clear();
        opener.Contexts.clear();
        TfrmWizard w(nullptr);
        // With both flags off, the window opens on the file page, and Help there reports context
        // 1051 in every case, whether or not the file exists.
        w.SetOptions(false, false, c.path);
        w.show();
        QTest::mouseClick(child<QPushButton>(w, "btHelp"), Qt::LeftButton);
        if (c.says && !*c.says) {
            EXPECT_TRUE(prompter.Texts.isEmpty()) << qPrintable(prompter.Texts.join('\n'));
        } else {
            ASSERT_EQ(prompter.Texts.size(), 1);
            const QString expected = c.says ? QString::fromUtf8(c.says) : "Help file not found\n" + dir.path();
            EXPECT_EQ(prompter.Texts[0], expected);
        }
        // The context still goes to the help layer, as the main window's help does.
        EXPECT_EQ(opener.Contexts, QList<int>{1051});
    }
}
