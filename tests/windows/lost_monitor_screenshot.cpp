// lost-monitor-screenshot: the Device Monitor of the real program after the simulated controller
// was killed while the monitor plotted its stream (scripts/lost-monitor-screenshot runs it under
// Xvfb). Not a test.
//   lost-monitor-screenshot <command port path> <stream port path> <simulator pid> <output file>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <csignal>
#include <cstdio>

#include "app/AuxiliaryWindows.h"
#include "app/YelstroApplication.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/pages/port/PortPanel.h"
#include "app/ports/SerialPortList.h"
#include "app/uMainYelstro.h"
#include "tests/common/PortPanelClicks.h"
#include "windows/monitor/uChart.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: lost-monitor-screenshot <command port> <stream port> <simulator pid> <output file>\n");
        return 2;
    }
    YelstroApplication app(argc, argv);
    const QString command = QString::fromLocal8Bit(argv[1]).section(QLatin1Char('/'), 2);
    const QString stream = QString::fromLocal8Bit(argv[2]).section(QLatin1Char('/'), 2);
    const pid_t simulator = pid_t(std::atol(argv[3]));
    const QString out = QString::fromLocal8Bit(argv[4]);
    QDir().mkpath(QFileInfo(out).absolutePath());
    StartupFormatSettings = QLocale::c();
    ScriptedPrompter prompts;
    Prompter::Install(&prompts);

    TfrmMainYelstro main;
    CreateAuxiliaryWindows(main);
    main.resize(1000, 700);
    main.show();
    QTest::qWait(800);
    if (!ConnectForPictures(main, command, stream, "lost-monitor-screenshot"))
        return 1;

    // The monitor streams both charts for a while, with T-regulation running on channel 1.
    main.Action(QStringLiteral("actMonitor"))->trigger();
    auto* monitor = qobject_cast<TfrmChart*>(main.Monitor());
    monitor->move(20, 20);
    monitor->resize(1100, 760);
    monitor->TelemetryTime()->setValue(10);
    monitor->btStartClick();
    QTest::qWait(2000);
    monitor->btRun1DropDown();
    prompts.AnswerText(QStringLiteral("35"));
    monitor->StartTregulation1Click();
    QTest::qWait(8000);

    // The controller goes away under it.
    if (::kill(simulator, SIGKILL) != 0) {
        std::perror("lost-monitor-screenshot: kill");
        return 1;
    }
    std::printf("simulator %ld killed\n", long(simulator));
    QTest::qWait(2500);
    monitor->raise();
    monitor->activateWindow();
    QTest::qWait(300);
    const bool ok = monitor->grab().save(out, "PNG");
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(out));
    std::printf("lost: %s; status: %s\n", monitor->LineLost() ? "yes" : "no", qPrintable(monitor->StatusMessage()->text()));
    for (const auto& asked : prompts.Questions())
        std::printf("asked: %s | %s\n", qPrintable(asked.caption), qPrintable(QString(asked.text).replace('\n', " / ")));
    monitor->close();
    main.close();
    Prompter::Install(nullptr);
    return ok ? 0 : 1;
}
