// Every page of the main window (the port list in its advanced view too), and the Device
// Monitor, at the window's own size: no label, button, group title, side-panel caption, table
// header or display field is cut, and no form scrolls or table scrolls sideways without need; a
// long path keeps both its ends in sight.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "tests/common/TextFits.h"
#include "app/GroupBar.h"
#include "app/common/PathEdit.h"
#include "app/pages/program/ProgramPage.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/program/ProgramTransfer.h"
#include "tests/common/ConnectedWindowFixture.h"

namespace {
class Readable : public ConnectedWindowFixture {
protected:
    // The window as it opens, then settled: its own size, never smaller than its layout allows.
    void Settle()
    {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }
    QStringList Faults(const QWidget* top)
    {
        QStringList faults = textfits::CutTexts(top);
        faults << textfits::ScrolledForms(top) << textfits::CrampedTexts(top);
        return faults;
    }
};

// The page actions in the side panel's order.
std::vector<QAction*> PageActions(TGroupBar& bar)
{
    std::vector<QAction*> actions;
    for (int g = 0; g < bar.GroupCount(); ++g)
        for (QAction* action : bar.Items(g))
            if (action && action->objectName() != QLatin1String("actMonitor"))
                actions.push_back(action);
    return actions;
}
} // namespace

TEST_F(Readable, EveryPageAtTheWindowsOwnSize)
{
    TfrmMainYelstro& w = Connect(true);
    Settle();
    const QSize own = w.size();

    // About 1024 wide and no taller than the size the program is said to need.
    EXPECT_LE(own.width(), 1100);
    EXPECT_LE(own.height(), 822);

    // The side panel: every caption whole, at this font and at a larger one.
    for (const QStringList& cut : {textfits::CutTexts(w.GroupBar())})
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();

    for (QAction* action : PageActions(*w.GroupBar())) {
        SCOPED_TRACE(action->objectName().toStdString());
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        Settle();
        // The terminal describes the command being typed: a long description.
        if (auto* send = w.Pages()->currentWidget()->findChild<QLineEdit*>(QStringLiteral("EditSend"))) {
            QTest::keyClicks(send, QStringLiteral("4B 0 0 1"));
            Settle();
        }
        // The dialogs a page may raise are answered by the scripted prompter.
        prompts.Forget();
        EXPECT_EQ(w.size(), own) << "a page changed the window's size";
        QWidget* page = w.Pages()->currentWidget();
        // KR_GRAB=folder keeps a picture of each page, to look at.
        if (qEnvironmentVariableIsSet("KR_GRAB"))
            w.grab().save(qEnvironmentVariable("KR_GRAB") + QLatin1Char('/') + action->objectName() + QStringLiteral(".png"));
        const QStringList faults = Faults(page) + textfits::CutTexts(w.GroupBar());
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();

        // The port list's advanced view at the same size: the list gains its description
        // column, the page its DCB and time-out fields; all of it reads whole and Apply is in
        // sight without scrolling.
        if (auto* advanced = page->findChild<QCheckBox*>(QStringLiteral("RzCheckBox1"))) {
            SCOPED_TRACE("Advanced Parameters");
            advanced->setChecked(true);
            Settle();
            EXPECT_EQ(w.size(), own) << "the advanced view changed the window's size";
            if (qEnvironmentVariableIsSet("KR_GRAB"))
                w.grab().save(qEnvironmentVariable("KR_GRAB") + QStringLiteral("/port-list-advanced.png"));
            QStringList cut = Faults(page) + textfits::CutTexts(w.PortPanel());
            auto* apply = page->findChild<QPushButton*>(QStringLiteral("btComToApply"));
            auto* area = page->findChild<QScrollArea*>();
            if (!apply || !area)
                cut << QStringLiteral("no Apply button or no area around the fields");
            else if (!apply->isVisible() ||
                     !area->viewport()->rect().contains(QRect(apply->mapTo(area->viewport(), QPoint(0, 0)), apply->size())))
                cut << QStringLiteral("Apply lies out of sight");
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
            advanced->setChecked(false);
            Settle();
        }
    }
}

// The advanced view with the names ports have on a real machine: a built-in port and a USB
// adapter, each with its long friendly name and description. Every title of the port list reads
// whole (long values may end in "..."), and the page reads whole as at its own size.
TEST_F(Readable, PortListAdvancedViewWithLongPortNames)
{
    TPortPanel::SetEnumeratorFactory([this] {
        auto e = std::make_unique<FakeEnumerator>();
        TScannedPort builtIn = Scanned(QStringLiteral("ttyS0"), QStringLiteral("Unknown"), QStringLiteral("{board}"));
        builtIn.FriendlyName = QStringLiteral("Communications Port (ttyS0)");
        builtIn.Description = QStringLiteral("Communications Port");
        TScannedPort adapter = Scanned(cmdName, QStringLiteral("RS232"), QStringLiteral("{sim}"), QString(), false, 1);
        adapter.FriendlyName = QStringLiteral("FT232 Serial (UART) IC (%1)").arg(cmdName);
        adapter.Description = QStringLiteral("FT232 Serial (UART) IC");
        e->ports = {builtIn, adapter};
        return e;
    });
    TfrmMainYelstro& w = Connect(false);
    Act("actComList")->trigger();
    Settle();
    QWidget* page = w.Pages()->currentWidget();
    auto* advanced = page->findChild<QCheckBox*>(QStringLiteral("RzCheckBox1"));
    ASSERT_NE(advanced, nullptr);
    advanced->setChecked(true);
    Settle();
    prompts.Forget();
    auto* list = w.PortPanel()->findChild<QTableView*>(QStringLiteral("DBGridEh2"));
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->isColumnHidden(TSerialPortList::colPortDesc));
    const QStringList faults = textfits::HeaderCut(list) + Faults(page);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    if (qEnvironmentVariableIsSet("KR_GRAB"))
        w.grab().save(qEnvironmentVariable("KR_GRAB") + QStringLiteral("/port-list-advanced-long-names.png"));
}

TEST_F(Readable, ThermistorPageInTheUserDefinedView)
{
    TfrmMainYelstro& w = Connect(false);
    Act("actThermistor")->trigger();
    Settle();
    QWidget* page = w.Pages()->currentWidget();
    auto* type = page->findChild<QComboBox*>(QStringLiteral("cbThermistorType0"));
    ASSERT_NE(type, nullptr);
    const int userDefined = type->findText(QStringLiteral("User defined"));
    ASSERT_GE(userDefined, 0);
    // Chosen anew, as a user does, also when the controller's own type is shown already.
    type->setCurrentIndex(userDefined == 0 ? 1 : 0);
    type->setCurrentIndex(userDefined);
    Settle();
    prompts.Forget();
    // Points, range, check and measurement all in sight, the buttons under them.
    auto* points = page->findChild<QWidget*>(QStringLiteral("groupPointT"));
    ASSERT_NE(points, nullptr);
    ASSERT_TRUE(points->isVisible());
    QStringList faults = textfits::CutTexts(page) + textfits::ScrolledForms(page);
    for (const QScrollArea* area : page->findChildren<QScrollArea*>())
        if (area->verticalScrollBar()->isVisible())
            faults << QStringLiteral("the left column scrolls");
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // The points are typed in kelvin: their labels say so.
    QStringList labels;
    for (const QLabel* label : points->findChildren<QLabel*>())
        labels << label->text();
    for (const char* text : {"T1 [K]:", "T2 [K]:", "T3 [K]:"})
        EXPECT_TRUE(labels.contains(QString::fromLatin1(text))) << text;
    if (qEnvironmentVariableIsSet("KR_GRAB"))
        w.grab().save(qEnvironmentVariable("KR_GRAB") + QStringLiteral("/thermistor-user-defined.png"));
}

TEST_F(Readable, SidePanelCaptionsFollowTheFont)
{
    TfrmMainYelstro& w = Connect(false);
    Settle();
    QFont larger = w.GroupBar()->font();
    larger.setPointSizeF(larger.pointSizeF() * 1.3);
    w.GroupBar()->setFont(larger);
    Settle();
    const QStringList cut = textfits::CutTexts(w.GroupBar());
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Readable, TheMonitorAtItsOwnSize)
{
    Connect(true);
    Act("actMonitor")->trigger();
    QWidget* monitor = window->Monitor();
    ASSERT_NE(monitor, nullptr);
    Settle();
    const QStringList faults = Faults(monitor);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    monitor->close();
}

// The operation-modes panel of the boot mode page after each mode link: the description, the
// relay picture included, fits the panel's width, so nothing is cut and nothing scrolls sideways;
// also after the window is made wider again.
TEST_F(Readable, BootModeHelpAfterEachModeLink)
{
    TfrmMainYelstro& w = Connect(true);
    Act("actBootMode")->trigger();
    Settle();
    prompts.Forget();
    QWidget* page = w.Pages()->currentWidget();
    auto* panel = page->findChild<QLabel*>(QStringLiteral("HTMLStaticText4"));
    ASSERT_NE(panel, nullptr);
    auto* area = qobject_cast<QScrollArea*>(panel->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    const QSize own = w.size();
    for (const QSize& size : {own, QSize(own.width() + 300, own.height()), own}) {
        w.resize(size);
        for (const char* anchor : {"1", "2", "3", "4"}) {
            SCOPED_TRACE(std::string(anchor) + " at " + std::to_string(size.width()));
            emit panel->linkActivated(QString::fromLatin1(anchor));   // as a click on the mode's link
            Settle();
            QStringList faults = Faults(page);
            if (panel->width() > area->viewport()->width())
                faults << QStringLiteral("the panel is %1 px wide in a view of %2").arg(panel->width()).arg(area->viewport()->width());
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        }
        if (qEnvironmentVariableIsSet("KR_GRAB"))
            w.grab().save(qEnvironmentVariable("KR_GRAB") + QStringLiteral("/boot-mode-relay-%1.png").arg(size.width()));
    }
}

// The terminal's script folder chosen deep in the tree: the field shows the path's start and its
// last folder, with the middle left out, and the whole path in its tool tip; it stays a field the
// user edits on the whole path.
TEST_F(Readable, TerminalFolderFieldShowsBothEndsOfALongPath)
{
    TfrmMainYelstro& w = Connect(false);
    Act("actTerminal")->trigger();
    Settle();
    QWidget* page = w.Pages()->currentWidget();
    auto* field = dynamic_cast<TPathEdit*>(page->findChild<QLineEdit*>(QStringLiteral("ComandDirectory")));
    ASSERT_NE(field, nullptr);
    const QString folder = QDir(QDir::homePath())
                               .filePath(QStringLiteral("Service scripts for the KR7700 family/2026 acceptance runs of "
                                                        "two-channel controllers/Line 4 Scripts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    prompts.AnswerText(folder);
    QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("btBrowseFolder")), Qt::LeftButton);
    Settle();
    ASSERT_EQ(field->text(), folder);
    ASSERT_GT(field->fontMetrics().horizontalAdvance(folder), field->width()) << "the path is not longer than the field";

    const QString shown = field->ShownText();
    EXPECT_TRUE(shown.startsWith(folder.left(12))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/Line 4 Scripts"))) << shown.toStdString();
    EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->contentsRect().width());
    EXPECT_EQ(field->toolTip(), folder);
    if (qEnvironmentVariableIsSet("KR_GRAB"))
        w.grab().save(qEnvironmentVariable("KR_GRAB") + QStringLiteral("/terminal-long-folder.png"));

    // Being edited, the field holds the whole path.
    field->setFocus();
    Settle();
    EXPECT_EQ(field->ShownText(), folder);
    EXPECT_FALSE(field->isReadOnly());
}

// A stored program whose lines use the longest mode texts, read into the program manager: every
// cell in sight reads whole at the window's own size.
TEST_F(Readable, ProgramManagerCellsReadWhole)
{
    TfrmMainYelstro& w = Connect(false);
    const TProgramLine lines[] = {
        {308.15f, 300, 3, 3, 1}, {2.5f, 120, 5, 3, 2}, {0.0f, 10, 7, 3, 0},
    };
    for (int i = 0; i < int(std::size(lines)); ++i)
        ASSERT_TRUE(TProgramTransfer::WriteLine(*w.Device(), 3, i, lines[i], nullptr));
    QAction* read = Act("actReadProgram");
    read->setProperty("Tag", 3);
    read->trigger();
    auto* programs = qobject_cast<TProgramPage*>(w.Page(QStringLiteral("TabProgram")));
    ASSERT_NE(programs, nullptr);
    programs->FinishTransfers();
    Settle();
    prompts.Forget();
    const QStringList faults = Faults(w.Pages()->currentWidget());
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    if (qEnvironmentVariableIsSet("KR_GRAB"))
        w.grab().save(qEnvironmentVariable("KR_GRAB") + QStringLiteral("/program-long-modes.png"));
}
