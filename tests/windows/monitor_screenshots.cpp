// monitor-screenshots: drives the real program's windows against a running kr7700-sim the way a
// person would (scripts/monitor-screenshots runs it under Xvfb) and saves the pictures of the
// Device Monitor, its Run menu and the Voltage Limit window. Not a test.
//   monitor-screenshots <command port path> <stream port path> <output folder>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPixmap>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "app/AuxiliaryWindows.h"
#include "app/YelstroApplication.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/pages/port/PortPanel.h"
#include "app/ports/SerialPortList.h"
#include "app/uMainYelstro.h"
#include "windows/limit/uLimit.h"
#include "tests/common/PortPanelClicks.h"
#include "windows/monitor/uChart.h"

namespace {
void Wait(int ms)
{
    QTest::qWait(ms);
}

bool Save(const QPixmap& picture, const QString& path)
{
    const bool ok = picture.save(path, "PNG");
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

QPixmap ScreenArea(const QRect& area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: monitor-screenshots <command port> <stream port> <output folder>\n");
        return 2;
    }
    YelstroApplication app(argc, argv);
    const QString command = QString::fromLocal8Bit(argv[1]).section(QLatin1Char('/'), 2);
    const QString stream = QString::fromLocal8Bit(argv[2]).section(QLatin1Char('/'), 2);
    const QString out = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out);
    StartupFormatSettings = QLocale::c();
    ScriptedPrompter prompts;   // answers the input boxes a person would type into
    Prompter::Install(&prompts);

    TfrmMainYelstro main;
    CreateAuxiliaryWindows(main);
    // At the window's own size, as a person first sees it.
    main.show();
    Wait(800);
    if (!ConnectForPictures(main, command, stream, "monitor-screenshots"))
        return 1;

    // The monitor streams both charts; then T-regulation starts on channel 1 at 35 °C and the
    // temperature follows.
    main.Action(QStringLiteral("actMonitor"))->trigger();
    auto* monitor = qobject_cast<TfrmChart*>(main.Monitor());
    monitor->move(20, 20);
    monitor->resize(1100, 760);
    // One record every 0.1 s: the chart's 200 points then span the last 20 s.
    monitor->TelemetryTime()->setValue(10);
    monitor->btStartClick();
    Wait(4000);
    monitor->btRun1DropDown();
    prompts.AnswerText(QStringLiteral("35"));
    monitor->StartTregulation1Click();
    Wait(12000);
    monitor->raise();
    monitor->activateWindow();
    Wait(300);
    bool ok = Save(monitor->grab(), out + QStringLiteral("/monitor.png"));

    // The Run menu of channel 1 with its T-regulation submenu open.
    QToolButton* run = monitor->RunButton(0);
    QMenu* menu = run->menu();
    menu->popup(run->mapToGlobal(QPoint(0, run->height())));
    Wait(400);
    QMenu* temperature = monitor->findChild<QMenu*>(QStringLiteral("miTemperature"));
    QAction* item = temperature->menuAction();
    menu->setActiveAction(item);
    const QRect itemRect = menu->actionGeometry(item);
    temperature->popup(menu->mapToGlobal(QPoint(menu->width() - 4, itemRect.top())));
    Wait(400);
    // The monitor with the menus over it; the screen beyond the monitor is not part of the picture.
    const QRect area = monitor->frameGeometry().united(menu->geometry()).united(temperature->geometry());
    ok = Save(ScreenArea(area), out + QStringLiteral("/monitor-run-menu.png")) && ok;
    temperature->close();
    menu->close();
    Wait(200);

    // The Voltage Limit window as "3.1. Voltage TEC Limit" shows it, a value being edited.
    QTimer::singleShot(600, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* limit = qobject_cast<TfrmLimit*>(top);
            if (!limit || !limit->isVisible())
                continue;
            limit->VoltageEdit(1)->setFocus();
            limit->VoltageEdit(1)->selectAll();
            QTest::keyClicks(limit->VoltageEdit(1), QStringLiteral("5.50"));
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(limit->VoltageEdit(1), &enter);
            Wait(300);
            ok = Save(limit->grab(), out + QStringLiteral("/voltage-limit.png")) && ok;
            limit->close();
        }
    });
    main.Action(QStringLiteral("actReadDACMaxValues"))->trigger();

    // Closing warns that channel 1 regulates; the answer stops it.
    prompts.AnswerButton(QMessageBox::Yes);
    monitor->close();
    Wait(300);
    for (const auto& asked : prompts.Questions())
        std::printf("asked: %s | %s\n", qPrintable(asked.caption), qPrintable(QString(asked.text).replace('\n', " / ")));
    main.close();
    Prompter::Install(nullptr);
    return ok ? 0 : 1;
}
