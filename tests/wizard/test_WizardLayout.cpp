// Every wizard page at the wizard's own size can be read: no label or button text cut, no field
// squeezed below the height of its text, no scroll bar where the page's own text would fit, and
// nothing moves when the programming page's status line appears.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QProgressBar>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <chrono>

#include "tests/common/TextFits.h"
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

// What cannot be read on the page now shown: cut texts, fields below the height of their text,
// and text views that scroll though the page's own text should fit (`logs` may scroll when
// they hold more than fits).
QStringList Unreadable(TfrmWizard& w, const QStringList& logs = {})
{
    QCoreApplication::processEvents();
    QWidget* page = w.findChild<QStackedWidget*>()->currentWidget();
    QStringList found = textfits::CutTexts(page) + textfits::CutTexts(child(w, "btHelp")->parentWidget()) +
                        textfits::ScrolledForms(page);
    for (QWidget* field : page->findChildren<QWidget*>()) {
        if (!textfits::Shown(field, page) || !(qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field)))
            continue;
        if (qobject_cast<QComboBox*>(field->parentWidget()))
            continue;   // a combo box's own editor
        if (field->height() < field->minimumSizeHint().height())
            found << QStringLiteral("%1 squeezed to %2 px of %3").arg(field->objectName()).arg(field->height())
                         .arg(field->minimumSizeHint().height());
    }
    for (QTextBrowser* view : page->findChildren<QTextBrowser*>()) {
        if (!textfits::Shown(view, page))
            continue;
        const bool scrolls = view->verticalScrollBar()->isVisible() || view->horizontalScrollBar()->isVisible();
        const bool needs = view->document()->size().height() > view->viewport()->height();
        if (view->horizontalScrollBar()->isVisible() || (scrolls && !(logs.contains(view->objectName()) && needs)))
            found << QStringLiteral("%1 scrolls").arg(view->objectName());
    }
    return found;
}

// The darkest grey in a part of a widget as drawn: text that can be read on silver is near black.
int DarkestGrey(QWidget* widget, const QRect& part)
{
    const QImage image = widget->grab(part).toImage();
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

class WizardLayout : public LoaderLine {
protected:
    void SetUp() override
    {
        EnsureApplication();
        LoaderLine::SetUp();
        WizardPrompter::Install(&prompter);
        WizardOpener::Install(&opener);
        qputenv("KR7700_UDEV_SCAN", "0");
        qputenv("KR7700_EXTRA_PORTS", QByteArray::fromStdString(sim.commandPortPath()));
        ASSERT_TRUE(dir.isValid());
        hexPath = dir.path() + "/fw.hex";
        ObjcopyHex(dir.path(), "fw.hex", PseudoRandomBytes(800, 5));
    }
    void TearDown() override
    {
        window.reset();
        WizardPrompter::Install(nullptr);
        WizardOpener::Install(nullptr);
        qunsetenv("KR7700_EXTRA_PORTS");
        LoaderLine::TearDown();
    }
    TfrmWizard& Open(bool setBaudStep)
    {
        window = std::make_unique<TfrmWizard>(nullptr);
        window->SetOptions(setBaudStep, true, {});
        window->FillPortList();
        window->SelectPort(QString::fromStdString(sim.commandPortName()));
        window->FLoaderReadTimeoutMs = DWORD(peer::kAnswers.count());   // a reply ends the read at once
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    void RunToTheEnd(TfrmWizard& w)
    {
        QTest::mouseClick(child<QPushButton>(w, "btStart"), Qt::LeftButton);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (w.ProgrammingRuns() && std::chrono::steady_clock::now() < giveUp)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(w.ProgrammingRuns());
        QCoreApplication::processEvents();
    }
    // The place of every field of the programming page's settings.
    std::vector<QRect> SettingsGeometry(TfrmWizard& w)
    {
        std::vector<QRect> rects;
        for (const char* name : {"cbComPort", "cbDownloadBaud", "btStart", "edUSEC", "edMSECL", "edMSECH", "edFTCON", "edHMSEC"})
            rects.push_back(child(w, name)->geometry());
        return rects;
    }

    ScriptedWizardPrompter prompter;
    RecordingWizardOpener opener;
    QTemporaryDir dir;
    QString hexPath;
    std::unique_ptr<TfrmWizard> window;
};

} // namespace

TEST_F(WizardLayout, EveryPageCanBeReadAtTheWizardsSize)
{
    StartLoader({.errorAtLine = 7,
                 .errorText = "ERR flash write at 0060: verify failed after 3 tries, check FTCON and the supply\r\n"});
    TfrmWizard& w = Open(true);
    ASSERT_EQ(w.size(), QSize(680, 447));
    EXPECT_TRUE(Unreadable(w).isEmpty()) << "welcome page" << ": " << Unreadable(w).join("; ").toStdString();

    w.GoToPage(TfrmWizard::FilesPage);
    EXPECT_TRUE(Unreadable(w).isEmpty()) << "file page, no mode chosen" << ": " << Unreadable(w).join("; ").toStdString();
    child<QRadioButton>(w, "rb1File")->click();
    child<QLineEdit>(w, "File1")->setText(hexPath);
    EXPECT_TRUE(Unreadable(w).isEmpty()) << "file page, local file" << ": " << Unreadable(w).join("; ").toStdString();

    QTest::mouseClick(child<QPushButton>(w, "btNext"), Qt::LeftButton);
    ASSERT_EQ(w.CurrentPage(), TfrmWizard::ProgramPage);
    EXPECT_TRUE(Unreadable(w).isEmpty()) << "programming page before a run" << ": " << Unreadable(w).join("; ").toStdString();
    const std::vector<QRect> before = SettingsGeometry(w);

    // A run the loader breaks off with a long error: the whole cause and its result code can be
    // read (wrapped, or scrolled in its own room), and the settings keep their place and size.
    RunToTheEnd(w);
    ASSERT_EQ(w.FLastRun.Code, kLoaderLineFailed);
    auto* message = child<QLabel>(w, "lbMessage");
    EXPECT_TRUE(message->wordWrap());
    auto* area = child<QScrollArea>(w, "messageArea");
    EXPECT_LE(message->width(), area->viewport()->width());
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    QTextDocument shown;
    shown.setHtml(message->text());
    EXPECT_TRUE(shown.toPlainText().contains("Result code -5.")) << shown.toPlainText().toStdString();
    EXPECT_TRUE(Unreadable(w, {"lbStatic"}).isEmpty()) << "programming page after a failed run" << ": " << Unreadable(w, {"lbStatic"}).join("; ").toStdString();
    EXPECT_EQ(SettingsGeometry(w), before);

    // A whole run, then the set-speed page.
    StartLoader();
    RunToTheEnd(w);
    ASSERT_EQ(w.FLastRun.Code, kLoaderOk);
    EXPECT_TRUE(Unreadable(w, {"lbStatic"}).isEmpty()) << "programming page after a whole run" << ": " << Unreadable(w, {"lbStatic"}).join("; ").toStdString();
    EXPECT_EQ(SettingsGeometry(w), before);
    QTest::mouseClick(child<QPushButton>(w, "btNext"), Qt::LeftButton);
    ASSERT_EQ(w.CurrentPage(), TfrmWizard::SetSpeedPage);
    EXPECT_TRUE(Unreadable(w).isEmpty()) << "set-speed page" << ": " << Unreadable(w).join("; ").toStdString();
    w.FBaudSet = true;
}

TEST_F(WizardLayout, TheSetSpeedReminderIsOneCentredColumn)
{
    TfrmWizard& w = Open(true);
    w.FProgrammed = true;
    w.GoToPage(TfrmWizard::SetSpeedPage);
    w.close();   // refused: the reminder changes to the one in which "Set" blinks
    for (int tick = 0; tick < 2; ++tick) {
        QTextDocument* doc = child<QTextBrowser>(w, "HTMLabel2")->document();
        bool sawLast = false;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            if (block.text().trimmed().isEmpty())
                continue;
            SCOPED_TRACE(block.text().toStdString());
            EXPECT_EQ(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            sawLast = sawLast || block.text().contains("Then select the connection speed");
        }
        EXPECT_TRUE(sawLast);
        const QString shown = doc->toHtml();
        EXPECT_TRUE(QTest::qWaitFor([&] { return child<QTextBrowser>(w, "HTMLabel2")->document()->toHtml() != shown; },
                                    10000))
            << "the next blink";
    }
    w.FBaudSet = true;
}

TEST_F(WizardLayout, LongPathsKeepTheFileNameAndANewFileClearsTheLastRun)
{
    StartLoader();
    const QString folder = dir.path() + "/" + QString(8, 'x') + " firmware releases for the KR7700 family of TEC "
                           "controllers, kept by the service department, 2026";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString longPath = folder + "/KR7700-fw-2.35.hex";
    ObjcopyHex(folder, "KR7700-fw-2.35.hex", PseudoRandomBytes(400, 9));

    TfrmWizard& w = Open(true);
    w.GoToPage(TfrmWizard::FilesPage);
    child<QRadioButton>(w, "rb1File")->click();
    child<QLineEdit>(w, "File1")->setText(hexPath);
    QTest::mouseClick(child<QPushButton>(w, "btNext"), Qt::LeftButton);
    auto* name = child<QLabel>(w, "lbFileName");
    EXPECT_EQ(name->text(), hexPath);   // a short path whole
    RunToTheEnd(w);
    ASSERT_EQ(w.FLastRun.Code, kLoaderOk);

    // Back, another file, Next: nothing of the run of the first file is left on the page.
    QTest::mouseClick(child<QPushButton>(w, "btBack"), Qt::LeftButton);
    child<QLineEdit>(w, "File1")->setText(longPath);
    QTest::mouseClick(child<QPushButton>(w, "btNext"), Qt::LeftButton);
    ASSERT_EQ(w.CurrentPage(), TfrmWizard::ProgramPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(child<QLabel>(w, "lbMessage")->text(), QString());
    EXPECT_EQ(child<QTextBrowser>(w, "lbStatic")->toPlainText(), QString());
    EXPECT_EQ(child<QProgressBar>(w, "Progress")->value(), 0);
    EXPECT_EQ(w.FLastRun.Code, TBootLoaderResult().Code);

    // The long path gives way in its middle: its start and the file name stay.
    const QString shown = name->text();
    EXPECT_NE(shown, longPath);
    EXPECT_TRUE(shown.endsWith("/KR7700-fw-2.35.hex")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(dir.path().left(8))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LE(name->fontMetrics().horizontalAdvance(shown), name->contentsRect().width());
    EXPECT_EQ(name->toolTip(), longPath);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
}

TEST_F(WizardLayout, TheGreyedUpdateListCanStillBeRead)
{
    TfrmWizard& w = Open(false);
    w.GoToPage(TfrmWizard::FilesPage);
    child<QRadioButton>(w, "rb1File")->click();
    // Rows as a fetched list leaves them when the user turns to a local file.
    auto* grid = child<QTableView>(w, "DBGridEh1");
    auto* model = qobject_cast<QStandardItemModel*>(grid->model());
    ASSERT_NE(model, nullptr);
    model->appendRow({new QStandardItem("106"), new QStandardItem("KR7700_fw106.dx")});
    auto* memo = child<QPlainTextEdit>(w, "Memo1");
    memo->setPlainText("Release 106: faster PID settling.");
    QCoreApplication::processEvents();
    ASSERT_FALSE(grid->isEnabled());
    ASSERT_FALSE(memo->isEnabled());
    EXPECT_LT(DarkestGrey(grid->viewport(), grid->visualRect(model->index(0, 1))), 0x50);
    EXPECT_LT(DarkestGrey(memo->viewport(), QRect(0, 0, memo->viewport()->width(), memo->fontMetrics().height() + 8)), 0x50);
    EXPECT_LT(DarkestGrey(grid->horizontalHeader(), grid->horizontalHeader()->rect()), 0x50);
}
