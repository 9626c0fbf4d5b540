// The program manager's buttons in the real main window against a simulated controller that has
// gone silent: for each, how long the press took to end, the longest time the window's event loop
// did not turn meanwhile, and what the user saw (busy cursor, progress box). A timing program,
// not a test; it runs offscreen in a folder of its own.
//   bench_program_silent
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/common/Prompter.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/program/ProgramPage.h"
#include "app/pages/program/ProgramTableModel.h"
#include "app/uMainYelstro.h"
#include "tests/common/PortPanelClicks.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

namespace {
struct Press {
    double totalMs = 0;
    double longestStallMs = 0;
    bool busyCursor = false;
    bool box = false;
};

// Presses `button` and turns the event loop until the page has taken the result in.
Press Measure(TProgramPage& page, QPushButton* button)
{
    Press out;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        out.longestStallMs = std::max(out.longestStallMs, double(now - last) / 1e6);
        last = now;
        out.busyCursor = out.busyCursor || QApplication::overrideCursor() != nullptr;
        out.box = out.box || (page.ProgressBox() && page.ProgressBox()->isVisible());
    });
    clock.start();
    tick.start();
    bool pressed = false;
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        pressed = true;
    });
    while (!pressed || page.TransferActive())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // One more turn, so a stall at the very end is counted too.
    QCoreApplication::processEvents();
    out.totalMs = double(clock.nsecsElapsed()) / 1e6;
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("KR7700_UDEV_SCAN", "0");

    SimController sim(SimOptions{.withStream = false});
    InstallCommandSet(sim);
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", sim.errorText().c_str());
        return 1;
    }
    qputenv("KR7700_EXTRA_PORTS", QByteArray::fromStdString(sim.commandPortPath()));

    QApplication app(argc, argv);
    ScriptedPrompter prompts;   // the boxes the failures bring up answer at once
    Prompter::Install(&prompts);
    TfrmMainYelstro window;
    window.resize(1180, 760);
    window.show();

    const QString port = QString::fromStdString(sim.commandPortPath()).mid(5);
    if (!OpenPortsInPanel(*window.PortPanel(), port)) {
        std::fprintf(stderr, "port %s not listed\n", qPrintable(port));
        return 1;
    }
    window.Action(QStringLiteral("actReadProgram"))->trigger();
    auto* page = qobject_cast<TProgramPage*>(window.Page(QStringLiteral("TabProgram")));
    page->FinishTransfers();

    SimFaults silent;
    silent.silent = true;
    sim.setFaults(silent);
    std::printf("silent controller       press ends  longest stall  busy cursor  progress box\n");
    const struct {
        const char* name;
        const char* button;
    } presses[] = {
        {"Finish", "BtnFinish"}, {"Not valid", "Btn1"}, {"Save line", "btSavePrgLine"},
        {"Clear", "BtnClear"},   {"Save", "BtnSave"},   {"Refresh", "BtnRefresh"},
    };
    for (const auto& p : presses) {
        page->SelectLine(4);
        if (QLatin1String(p.button) == QLatin1String("btSavePrgLine") || QLatin1String(p.button) == QLatin1String("BtnSave")) {
            QAbstractItemModel* model = page->Grid(page->ShownProgram())->model();
            model->setData(model->index(4, TProgramTableModel::colTime), 40 + int(p.button[0]));
            page->SelectLine(4);
        }
        prompts.AnswerButton(QMessageBox::Yes);   // Refresh over changed lines
        const Press r = Measure(*page, page->Button(QString::fromLatin1(p.button)));
        std::printf("%-22s %8.0f ms  %10.0f ms  %11s  %12s\n", p.name, r.totalMs, r.longestStallMs,
                    r.busyCursor ? "yes" : "no", r.box ? "yes" : "no");
    }
    sim.clearFaults();
    window.close();
    sim.stop();
    return 0;
}
