// kr7700-pid-shots: takes the pictures of the PID tuning and Z-meter pages for the documents.
// Runs the real main window on the display it is given (Xvfb), against a kr7700-sim whose ports
// are listed through KR7700_EXTRA_PORTS, drives the pages as a person would, and has ImageMagick's
// `import` take each picture from the X server.
//   kr7700-pid-shots <command pty> <stream pty> <pid.png> <zmeter.png>
//   kr7700-pid-shots --silent <control fifo> <command pty> <silent-pid.png> <silent-zmeter.png>
// The second form connects the command port alone, makes the simulator silent through its
// control FIFO in the middle of a PID run, and shows both pages as a user then finds them.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstring>

#include "app/AuxiliaryWindows.h"
#include "app/YelstroApplication.h"
#include "app/common/ProgramGlobals.h"
#include "app/pages/pid/PIDPage.h"
#include "app/pages/shared/ValueField.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/zmeter/ZMeterPage.h"
#include "app/uMainYelstro.h"
#include "tests/common/PortPanelClicks.h"

namespace {
bool Fail(const char* what)
{
    std::fprintf(stderr, "kr7700-pid-shots: %s\n", what);
    return false;
}

void Pause(int ms)
{
    QTest::qWait(ms);
}

bool Shoot(QWidget& window, const QString& path)
{
    Pause(400);
    // By id: other windows of the program (hidden ones among them) carry the same title.
    const QString id = QStringLiteral("0x%1").arg(window.winId(), 0, 16);
    const int rc = QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), id, path});
    if (rc != 0)
        return Fail("import failed");
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool Run(TfrmMainYelstro& w, const QString& command, const QString& stream, const QString& pidShot,
         const QString& zShot)
{
    if (!OpenPortsInPanel(*w.PortPanel(), command, stream))
        return Fail("the simulator's port is not in the list");
    if (!w.CurrentPort().IsOpenedCommandInterface())
        return Fail("the ports did not open");

    // Two runs of channel 1 with different coefficients, streamed every 10 ms.
    w.Action(QStringLiteral("actPID"))->trigger();
    auto* pid = static_cast<TPIDPage*>(w.Page(QStringLiteral("TabPID")));
    pid->TelTime()->setValue(1);
    const struct {
        double kp, ki, kd, setpoint;
    } runs[] = {{10.0, 0.5, 1.0, 55.0}, {30.0, 0.8, 2.5, 30.0}};
    for (const auto& r : runs) {
        pid->KP()->ShowValue(r.kp);
        pid->KI()->ShowValue(r.ki);
        pid->KD()->ShowValue(r.kd);
        pid->SetPoint()->ShowValue(r.setpoint);
        QTest::mouseClick(pid->StartButton(), Qt::LeftButton);
        if (pid->StartButton()->isEnabled())
            return Fail("START did not start a run");
        Pause(9000);
        QTest::mouseClick(pid->StopButton(), Qt::LeftButton);
        Pause(300);
    }
    QTest::mouseClick(pid->ZoomButton(), Qt::LeftButton);
    if (!Shoot(w, pidShot))
        return false;

    // A Z measurement on channel 1, waited for, its result shown.
    w.Action(QStringLiteral("actZMeter"))->trigger();
    auto* z = static_cast<TZMeterPage*>(w.Page(QStringLiteral("TabZMeter")));
    QTest::mouseClick(z->StartZButton(0), Qt::LeftButton);
    if (!z->Waiting())
        return Fail("the Z measurement did not start");
    if (!QTest::qWaitFor([&] { return !z->Waiting(); }, 60000))
        return Fail("the Z wait did not end");
    Pause(300);
    return Shoot(w, zShot);
}
bool Control(const QString& fifo, const char* line)
{
    QFile control(fifo);
    if (!control.open(QIODevice::WriteOnly) || control.write(line) < 0)
        return Fail("the simulator's control FIFO cannot be written");
    control.close();
    Pause(300);   // the simulator reads the change on its own thread
    return true;
}

bool RunSilent(TfrmMainYelstro& w, const QString& fifo, const QString& command, const QString& pidShot,
               const QString& zShot)
{
    // Message boxes are answered as a person would, after reading them (printed for the log).
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::printf("box: %s\n", qPrintable(box->text()));
            box->accept();
        }
    });
    answer.start(1500);

    if (!OpenPortsInPanel(*w.PortPanel(), command))
        return Fail("the simulator's port is not in the list");
    if (!w.CurrentPort().IsOpenedCommandInterface())
        return Fail("the port did not open");

    // A Z measurement with its result, then the controller falls silent and the page is opened.
    w.Action(QStringLiteral("actZMeter"))->trigger();
    auto* z = static_cast<TZMeterPage*>(w.Page(QStringLiteral("TabZMeter")));
    QTest::mouseClick(z->StartZButton(0), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !z->Waiting(); }, 60000))
        return Fail("the Z wait did not end");
    if (!Control(fifo, "silent on\n"))
        return false;
    w.Action(QStringLiteral("actZMeter"))->trigger();
    if (!Shoot(w, zShot))
        return false;
    if (!Control(fifo, "clear\n"))
        return false;

    // A polled run of channel 1; the controller falls silent; the page is opened again.
    w.Action(QStringLiteral("actPID"))->trigger();
    auto* pid = static_cast<TPIDPage*>(w.Page(QStringLiteral("TabPID")));
    pid->TelTime()->setValue(1);
    pid->SetPoint()->ShowValue(TemperatureOffset == 0.0 ? 310.0 : 35.0);
    QTest::mouseClick(pid->StartButton(), Qt::LeftButton);
    if (pid->StartButton()->isEnabled())
        return Fail("START did not start a run");
    Pause(6000);
    if (!Control(fifo, "silent on\n"))
        return false;
    if (!QTest::qWaitFor([&] { return !pid->Timer()->isActive(); }, 20000))
        return Fail("the run did not end on the silent line");
    Pause(2000);   // the box is read and closed
    w.Action(QStringLiteral("actPID"))->trigger();
    return Shoot(w, pidShot);
}
} // namespace

int main(int argc, char** argv)
{
    const bool silent = argc == 6 && std::strcmp(argv[1], "--silent") == 0;
    if (argc != 5 && !silent) {
        std::fprintf(stderr, "usage: kr7700-pid-shots <command pty> <stream pty> <pid.png> <zmeter.png>\n"
                             "       kr7700-pid-shots --silent <control fifo> <command pty> <silent-pid.png> "
                             "<silent-zmeter.png>\n");
        return 2;
    }
    YelstroApplication app(argc, argv);
    StartupFormatSettings = QLocale::system();
    TfrmMainYelstro w;
    CreateAuxiliaryWindows(w);
    // At the window's own size, as a person first sees it.
    w.show();
    Pause(500);
    bool ok = false;
    if (silent) {
        const QString command = QString::fromLocal8Bit(argv[3]).remove(QStringLiteral("/dev/"));
        ok = RunSilent(w, QString::fromLocal8Bit(argv[2]), command, QString::fromLocal8Bit(argv[4]),
                       QString::fromLocal8Bit(argv[5]));
    } else {
        const QString command = QString::fromLocal8Bit(argv[1]).remove(QStringLiteral("/dev/"));
        const QString stream = QString::fromLocal8Bit(argv[2]).remove(QStringLiteral("/dev/"));
        ok = Run(w, command, stream, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    w.close();
    return ok ? 0 : 1;
}
