// kr7700-page-shots: shows one settings page of the real main window connected to a running
// kr7700-sim, for the screenshots of the documentation. The simulator's command port comes from
// KR7700_EXTRA_PORTS (the port list shows it like any other); the tool opens it, puts some
// content into the simulated controller through the controller object (a program, start modes),
// shows the page, prints "ready" and waits until it is killed, while `import` takes the picture.
//   kr7700-page-shots temperature-limit|boot-mode|criterion|program-manager|digital-io
#include <QAction>
#include <QPushButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/PortPanel.h"
#include "app/pages/ProgramPage.h"
#include "app/pages/ProgramTableModel.h"
#include "app/pages/ProgramTransfer.h"
#include "app/uMainYelstro.h"

namespace {
void Fill(TKR7700Adv& device)
{
    // A stored program 3 that warms up in two steps, holds, and cycles back to its line 1.
    const TProgramLine lines[] = {
        {298.15f, 60, 3, 3, 1},   {308.15f, 300, 3, 3, 2}, {318.15f, 600, 3, 3, 3},
        {2.5f, 120, 4, 3, 4},     {308.15f, 900, 2, 3, 5}, {0.0f, 10, 7, 3, 1},
    };
    for (int i = 0; i < int(std::size(lines)); ++i)
        TProgramTransfer::WriteLine(device, 3, i, lines[i], nullptr);
    TProgramTransfer::SetStatus(device, 3, 0, nullptr);
    TProgramTransfer::SetStatus(device, 0, 0, nullptr);
    device.WriteBootMode(0, 1, 3.0f, 10);
    device.WriteBootMode(1, 3, 310.15f, 5);
    device.WriteSignalCriterion(1, 20, 12, 0.25f);
    device.WriteMemoryByte(4, 0, 0x08);   // digital input 1 enabled, input 2 disabled
    uint8_t on = 1;
    device.WriteDigitalOutput(&on);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kr7700-page-shots PAGE\n");
        return 2;
    }
    const QString page = QString::fromLocal8Bit(argv[1]);
    ScriptedPrompter prompts;   // nothing waits on a box
    Prompter::Install(&prompts);

    TfrmMainYelstro window;
    // At the window's own size, as a person first sees it.
    window.show();
    QTest::qWaitForWindowExposed(&window);

    // Mark the simulator's port and press Open.
    TPortPanel& panel = *window.PortPanel();
    const QString port = QString::fromLocal8Bit(qgetenv("KR7700_EXTRA_PORTS")).section(QLatin1Char(':'), 0, 0).mid(5);
    const int row = panel.PortList()->FindPort(port);
    if (row < 0) {
        std::fprintf(stderr, "port %s not listed\n", qPrintable(port));
        return 1;
    }
    const QRect cell = panel.Grid()->visualRect(panel.PortList()->index(row, TSerialPortList::colSelected1));
    QTest::mouseClick(panel.Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseClick(panel.OpenButton(), Qt::LeftButton);
    Fill(*window.Device());

    const char* action = page == QLatin1String("temperature-limit") ? "actTemperatureLimit"
                         : page == QLatin1String("boot-mode")       ? "actBootMode"
                         : page == QLatin1String("criterion")       ? "actCriterionOfSignal"
                         : page == QLatin1String("program-manager") ? "actReadProgram"
                                                                    : "actKR7707";
    if (page == QLatin1String("program-manager"))
        window.Action(QStringLiteral("actReadProgram"))->setProperty("Tag", 3);
    window.Action(QString::fromLatin1(action))->trigger();
    if (auto* programs = qobject_cast<TProgramPage*>(window.Page(QStringLiteral("TabProgram")));
        programs && page == QLatin1String("program-manager")) {
        programs->FinishTransfers();
        // One line edited and not yet written, as the user sees it before Save.
        QAbstractItemModel* grid = programs->Grid(3)->model();
        grid->setData(grid->index(2, TProgramTableModel::colTime), 660);
        programs->SelectLine(7);
    }
    if (page == QLatin1String("boot-mode"))
        if (auto* panel = window.findChild<QLabel*>(QStringLiteral("HTMLStaticText4")))
            emit panel->linkActivated(QStringLiteral("2"));   // as a click on "T-Regulation (Relay)"
    QTest::qWait(300);
    if (qEnvironmentVariableIsSet("KR_SHOTS_SIZES")) {
        std::fprintf(stderr, "window %dx%d min %dx%d\n", window.width(), window.height(), window.minimumSizeHint().width(),
                     window.minimumSizeHint().height());
        for (QWidget* p : window.AllPages())
            std::fprintf(stderr, "  %s min %dx%d\n", qPrintable(p->objectName()), p->minimumSizeHint().width(),
                         p->minimumSizeHint().height());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
