// Every page of the main window, and the Device Monitor, at the window's own size: no label,
// button, group title, side-panel caption, table header or display field is cut, and no form
// scrolls or table scrolls sideways without need.
#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QStackedWidget>
#include <QTest>

#include "tests/common/TextFits.h"
#include "app/GroupBar.h"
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
        faults << textfits::ScrolledForms(top);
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
    }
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
