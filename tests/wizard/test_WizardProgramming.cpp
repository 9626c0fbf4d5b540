// The programming page as a person uses it: Start against the simulated boot loader on a pty,
// the window held while the run goes, what each end shows, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <chrono>

#include "tests/wizard/ArchiveTestKit.h"
#include "tests/common/PeerLimits.h"
#include "tests/wizard/LoaderTestKit.h"
#include "tests/wizard/WizardTestApp.h"
#include "wizard/Wizard.h"
#include "wizard/WizardSeams.h"

namespace {

template <typename T = QWidget>
T* child(QWidget& window, const char* name)
{
    auto* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString PlainText(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

class ProgrammingPage : public LoaderLine {
protected:
    void SetUp() override
    {
        EnsureApplication();
        LoaderLine::SetUp();
        WizardPrompter::Install(&prompter);
        qputenv("KR7700_UDEV_SCAN", "0");
        qputenv("KR7700_EXTRA_PORTS", QByteArray::fromStdString(sim.commandPortPath()));
        bin = PseudoRandomBytes(800, 11);   // 50 records and the end record
        hexPath = dir.path() + "/fw.hex";
        ObjcopyHex(dir.path(), "fw.hex", bin);
    }
    void TearDown() override
    {
        window.reset();
        WizardPrompter::Install(nullptr);
        qunsetenv("KR7700_EXTRA_PORTS");
        LoaderLine::TearDown();
    }

    // The window on the programming page with the file chosen, as after the file page's Next.
    TfrmWizard& OpenOnProgramPage(bool selectPort = true, bool setBaudStep = true)
    {
        window = std::make_unique<TfrmWizard>(nullptr);
        TfrmWizard& w = *window;
        w.SetOptions(setBaudStep, false, {});
        w.FillPortList();
        if (selectPort)
            w.SelectPort(QString::fromStdString(sim.commandPortName()));
        w.FLoaderReadTimeoutMs = DWORD(peer::kAnswers.count());   // a reply ends the read at once
        w.show();
        child<QRadioButton>(w, "rb1File")->click();
        child<QLineEdit>(w, "File1")->setText(hexPath);
        QTest::mouseClick(child<QPushButton>(w, "btNext"), Qt::LeftButton);
        EXPECT_EQ(w.CurrentPage(), TfrmWizard::ProgramPage);
        return w;
    }

    void Start(TfrmWizard& w) { QTest::mouseClick(child<QPushButton>(w, "btStart"), Qt::LeftButton); }

    // Lets the window take the worker's hand-overs until the run has ended (the bound only
    // keeps a broken run from hanging the test).
    void WaitForEnd(TfrmWizard& w)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (w.ProgrammingRuns() && std::chrono::steady_clock::now() < giveUp)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(w.ProgrammingRuns());
    }

    QString Message(TfrmWizard& w) { return PlainText(child<QLabel>(w, "lbMessage")->text()); }

    ScriptedWizardPrompter prompter;
    QTemporaryDir dir;
    QByteArray bin;
    QString hexPath;
    std::unique_ptr<TfrmWizard> window;
};

} // namespace

TEST_F(ProgrammingPage, StartProgramsTheFileAndHoldsTheWindowUntilTheRunEnds)
{
    StartLoader();
    TfrmWizard& w = OpenOnProgramPage();
    Start(w);
    ASSERT_TRUE(w.ProgrammingRuns());
    // While it runs: no way out of the page or the window, no second Start.
    EXPECT_FALSE(w.FCanClose);
    for (const char* name : {"btStart", "btNext", "btBack", "btCancel"})
        EXPECT_FALSE(child<QPushButton>(w, name)->isEnabled()) << name;
    // Something else on the page changing meanwhile (a file name edited, as a list fetch
    // ending does) leaves it locked.
    child<QLineEdit>(w, "File1")->setText(hexPath + "x");
    for (const char* name : {"btNext", "btBack", "btCancel"})
        EXPECT_FALSE(child<QPushButton>(w, name)->isEnabled()) << name;
    child<QLineEdit>(w, "File1")->setText(hexPath);
    w.close();
    EXPECT_TRUE(w.isVisible());
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());
    w.reject();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(Message(w).contains("Initialization..."));

    WaitForEnd(w);
    EXPECT_EQ(w.FLastRun.Code, kLoaderOk) << w.FLastRun.Failure.toStdString();
    EXPECT_TRUE(Message(w).contains("Firmware update completed successfully"));
    EXPECT_TRUE(w.FProgrammed);
    EXPECT_TRUE(w.FCanClose);
    auto* progress = child<QProgressBar>(w, "Progress");
    EXPECT_EQ(progress->maximum(), 51);
    EXPECT_EQ(progress->value(), 51);
    for (const char* name : {"btStart", "btNext", "btBack", "btCancel"})
        EXPECT_TRUE(child<QPushButton>(w, name)->isEnabled()) << name;
    const QString replies = child<QTextBrowser>(w, "lbStatic")->toPlainText();
    EXPECT_TRUE(replies.startsWith("Boot Loader Ver: 2.03\nEA=15\nFB=0A")) << replies.toStdString();
    EXPECT_TRUE(replies.endsWith("M=0000\nErased")) << replies.toStdString();
    EXPECT_TRUE(loader->flash() == FlashOf(bin));
    EXPECT_EQ(loader->events().front().baud, 57600u);

    // A second run follows at once and clears the replies of the first.
    Start(w);
    WaitForEnd(w);
    EXPECT_EQ(w.FLastRun.Code, kLoaderOk);
    EXPECT_EQ(child<QTextBrowser>(w, "lbStatic")->toPlainText(), replies);
    w.close();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(ProgrammingPage, EachEndShowsItsCauseAndFreesThePage)
{
    const struct Case {
        const char* name;
        SimBootLoaderOptions loader;
        bool selectPort;
        int code;
        const char* message;   // parts of the status line, as shown
        const char* message2;
        const char* replies;   // the reply list, as shown ("" none)
    } cases[] = {
        {"record refused", {.errorAtLine = 7, .errorText = "ERR <flash> & co\r\n"}, true, kLoaderLineFailed,
         "result: -5", "Record 7 of 51 (line 7 of the file) got the reply \"ERR <flash> & co\"", nullptr},
        {"wrong loader", {.version = "<i>Monitor</i> & co"}, true, kLoaderWrongVersion, "No Response to initial CR!",
         "\"<i>Monitor</i> & co\"", ""},
        {"markup in the version", {.version = "Boot Loader Ver: <b>9</b> & co", .dotAtEnd = true}, true,
         kLoaderNoEndReply, "result: -6", "The flash may be erased or half written", "Boot Loader Ver: <b>9</b> & co"},
        {"no port chosen", {}, false, kLoaderNoPort, "Cannot open COM Port. (/dev/).", "Result code -99.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartLoader(c.loader);
        TfrmWizard& w = OpenOnProgramPage(c.selectPort);
        Start(w);
        WaitForEnd(w);
        EXPECT_EQ(w.FLastRun.Code, c.code);
        const QString shown = Message(w);
        EXPECT_TRUE(shown.contains(QString::fromLatin1(c.message))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromLatin1(c.message2))) << shown.toStdString();
        const QString replies = child<QTextBrowser>(w, "lbStatic")->toPlainText();
        if (c.replies)
            EXPECT_EQ(replies.section('\n', 0, 0), QString::fromLatin1(c.replies));
        EXPECT_FALSE(w.FProgrammed);
        EXPECT_TRUE(w.FCanClose);
        EXPECT_FALSE(child<QPushButton>(w, "btNext")->isEnabled());
        for (const char* name : {"btStart", "btBack", "btCancel"})
            EXPECT_TRUE(child<QPushButton>(w, name)->isEnabled()) << name;
        window.reset();
    }
}

TEST_F(ProgrammingPage, StartRefusesWhatCannotBeSentAndSendsNothing)
{
    StartLoader();
    const struct Case {
        const char* name;
        const char* edit;        // a register edit to change...
        const char* value;       // ...to this
        bool internetMode;       // Start in the Internet mode with nothing loaded
        const char* fileText;    // the chosen file is rewritten with this before Start ("" deleted)
        const char* says;
    } cases[] = {
        {"empty USEC", "edUSEC", "", false, nullptr, "One Microsecond Timer (USEC) must be two hexadecimal digits"},
        {"one digit HMSEC", "edHMSEC", "6", false, nullptr, "One Hundred Millisecond Timer (HMSEC) must be two"},
        {"no records", nullptr, nullptr, true, nullptr, "no records to program"},
        {"a bad record", nullptr, nullptr, false,
         ":10000000000102030405060708090A0B0C0D0E0F78\n:10001000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n",
         "line #2"},
        // Would erase the controller and write nothing.
        {"only an end record", nullptr, nullptr, false, ":00000001FF\r\n",
         "fw.hex in the line #1: the file holds no data"},
        {"an address written twice", nullptr, nullptr, false,
         ":10000000000102030405060708090A0B0C0D0E0F78\n:0400080001020304EA\n:00000001FF\n",
         "fw.hex in the line #2: its data at addresses 0008-000B overlap the data of the line #1"},
        {"cut short", nullptr, nullptr, false, ":10000000000102030405060708090A0B0C0D0E0F78\n",
         "fw.hex in the line #1: the last record is not an end record"},
        {"deleted since it was chosen", nullptr, nullptr, false, "", "fw.hex is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmWizard& w = OpenOnProgramPage();
        prompter.Texts.clear();
        if (c.edit) {
            child<QGroupBox>(w, "AdvGroupBox1")->setChecked(true);
            child<QLineEdit>(w, c.edit)->setText(QString::fromLatin1(c.value));
            child<QGroupBox>(w, "AdvGroupBox1")->setChecked(false);   // unticked, the values are still sent
        }
        if (c.internetMode) {
            w.memImport.clear();
            child<QRadioButton>(w, "rb2File")->setChecked(true);
        }
        if (c.fileText && !*c.fileText) {
            ASSERT_TRUE(QFile::remove(hexPath));
        } else if (c.fileText) {
            QFile f(hexPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.fileText);
        }
        Start(w);
        EXPECT_FALSE(w.ProgrammingRuns());
        ASSERT_EQ(prompter.Texts.size(), 1);
        EXPECT_TRUE(prompter.Texts[0].contains(QString::fromLatin1(c.says))) << prompter.Texts[0].toStdString();
        EXPECT_TRUE(w.FCanClose);
        EXPECT_TRUE(child<QPushButton>(w, "btStart")->isEnabled());
        window.reset();
        ObjcopyHex(dir.path(), "fw.hex", bin);
    }
    EXPECT_EQ(Received(), "");
    EXPECT_TRUE(loader->events().empty());
}

TEST_F(ProgrammingPage, ClosingTheWindowDuringARunStopsItWithoutHanging)
{
    StartLoader({.lineDelay = std::chrono::milliseconds(20)});
    TfrmWizard& w = OpenOnProgramPage();
    Start(w);
    // Let a few records go, then the window goes away as when its caller is torn down.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (loader->events().size() < 14 && std::chrono::steady_clock::now() < giveUp)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    (void)w;
    window.reset();
    const size_t events = loader->events().size();
    EXPECT_LT(events, 14u + 51u);   // it stopped before the last record
    // Nothing more goes out once the window is gone, and the port is free.
    HANDLE again = comm::CreateFile(sim.commandPortPath().c_str());
    EXPECT_NE(again, nullptr);
    comm::CloseHandle(again);
    EXPECT_EQ(loader->events().size(), events);
}

// A success belongs to the last run and the file it programmed: the jumper reminder of the
// set-speed page is never shown over a flash another file or a failed run may have left half
// written.
TEST_F(ProgrammingPage, OnlyASuccessfulRunOfTheChosenFileLeadsToTheSetSpeedPage)
{
    const QString otherPath = dir.path() + "/other.hex";
    ObjcopyHex(dir.path(), "other.hex", PseudoRandomBytes(800, 12));
    StartLoader();
    TfrmWizard& w = OpenOnProgramPage();
    bool setSpeedShown = false;
    QObject::connect(child<QStackedWidget>(w, "WizardImport"), &QStackedWidget::currentChanged, &w,
                     [&](int page) { setSpeedShown = setSpeedShown || page == TfrmWizard::SetSpeedPage; });
    auto* next = child<QPushButton>(w, "btNext");
    auto* back = child<QPushButton>(w, "btBack");
    auto chooseFile = [&](const QString& path) {
        QTest::mouseClick(back, Qt::LeftButton);
        ASSERT_EQ(w.CurrentPage(), TfrmWizard::FilesPage);
        child<QLineEdit>(w, "File1")->setText(path);
        QTest::mouseClick(next, Qt::LeftButton);
        ASSERT_EQ(w.CurrentPage(), TfrmWizard::ProgramPage);
    };

    Start(w);
    WaitForEnd(w);
    ASSERT_EQ(w.FLastRun.Code, kLoaderOk);
    EXPECT_TRUE(next->isEnabled());

    // Another file, or the same one taken again from the file page: nothing of it is programmed yet.
    for (const QString& path : {otherPath, hexPath}) {
        SCOPED_TRACE(path.toStdString());
        chooseFile(path);
        EXPECT_FALSE(w.FProgrammed);
        EXPECT_FALSE(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(w.CurrentPage(), TfrmWizard::ProgramPage);
    }

    // A run of the chosen file that fails after a success on the same page, and again after a
    // new choice: Next stays off, and the window may close on the programming page.
    StartLoader();
    Start(w);
    WaitForEnd(w);
    ASSERT_EQ(w.FLastRun.Code, kLoaderOk);
    ASSERT_TRUE(next->isEnabled());
    for (bool chooseAgain : {false, true}) {
        SCOPED_TRACE(chooseAgain ? "after Back and Next" : "on the same page");
        if (chooseAgain)
            chooseFile(otherPath);
        StartLoader({.errorAtLine = 21});
        Start(w);
        WaitForEnd(w);
        ASSERT_EQ(w.FLastRun.Code, kLoaderLineFailed);
        EXPECT_TRUE(Message(w).contains("The flash may be erased or half written")) << Message(w).toStdString();
        EXPECT_FALSE(w.FProgrammed);
        EXPECT_FALSE(next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        EXPECT_EQ(w.CurrentPage(), TfrmWizard::ProgramPage);
    }
    chooseFile(otherPath);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(setSpeedShown);
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(setSpeedShown);
}

// The entries of an archive are one firmware: a record after an earlier entry's end record is
// refused at Start like one after the end record of a plain file, before a byte goes to the loader.
TEST_F(ProgrammingPage, ARecordAfterAnEarlierEntrysEndRecordSendsNothing)
{
    WritePasswordSetting(kArchivePassword);
    const QByteArray records = ObjcopyHex(dir.path(), "x1.hex", PseudoRandomBytes(48, 5));   // 3 records, end record
    auto write = [&](const char* name, const QByteArray& text) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write("x2.hex", ":0400300001020304C2\r\n:00000001FF\r\n");
    write("open.hex", records.left(records.lastIndexOf(":00000001FF")));
    const QStringList zip = {"-P", kArchivePassword, "-Z", "bzip2"};
    // The same two entries with the first one's end record: taken as it was chosen, then as it
    // is when Start reads it again.
    ZipInto(dir.path(), "fw.dx", zip, {"open.hex", "x2.hex"});
    hexPath = dir.path() + "/fw.dx";
    StartLoader();
    TfrmWizard& w = OpenOnProgramPage();
    ASSERT_EQ(w.memImport.size(), 5u);
    const QByteArray bad = ZipInto(dir.path(), "bad.dx", zip, {"x1.hex", "x2.hex"});
    write("fw.dx", bad);
    prompter.Texts.clear();
    Start(w);
    EXPECT_FALSE(w.ProgrammingRuns());
    ASSERT_EQ(prompter.Texts.size(), 1);
    EXPECT_EQ(prompter.Texts[0], "An error in the file " + hexPath
                                     + " in the line #1 of x2.hex: a record follows the end record in the line #4 of "
                                       "x1.hex.");
    EXPECT_TRUE(w.memImport.empty());
    EXPECT_TRUE(w.FCanClose);
    EXPECT_FALSE(w.FProgrammed);

    // And from the file page it is not taken at all.
    QTest::mouseClick(child<QPushButton>(w, "btBack"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(w, "btNext"), Qt::LeftButton);
    EXPECT_EQ(w.CurrentPage(), TfrmWizard::FilesPage);
    ASSERT_EQ(prompter.Texts.size(), 2);
    EXPECT_EQ(prompter.Texts[1], prompter.Texts[0]);

    EXPECT_EQ(Received(), "");
    EXPECT_TRUE(loader->events().empty());
}
