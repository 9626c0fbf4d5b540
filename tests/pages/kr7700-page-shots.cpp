// kr7700-page-shots: shows one settings page of the real main window connected to a running
// kr7700-sim, for the screenshots of the documentation. The simulator's command port comes from
// KR7700_EXTRA_PORTS (the port list shows it like any other); the tool opens it, puts some
// content into the simulated controller through the controller object (a program, start modes),
// shows the page, prints "ready" and waits until it is killed, while `import` takes the picture;
// given a file name it saves the picture itself and ends. Everything is found by its object name,
// so the pictures come out right whatever the window's size and layout.
//   kr7700-page-shots PAGE [picture.png]
// PAGE: temperature-limit, boot-mode, criterion, program-manager, digital-io, thermistor-page (Pt 1000
// with a check at 1000 ohm and a measurement), thermistor-range-table (its range table window),
// thermistor-user-defined, thermistor-table-saved (the memory page's thermistor table, saved),
// flash-333 and flash-334 (the memory page's two layouts), terminal, command-table (its window), connected (the port list),
// port-list-advanced (the port list with "Advanced Parameters" ticked),
// connected-communication; connection-silent (the listed controller falls silent before Open: "silent on"
// into the simulator's control FIFO named by KR_SIM_CONTROL); connection-lost (the line hangs up after
// the connection: "vanish on" into that FIFO); about-offer, download-progress and download-refused (the
// About box offering the update server's newer release, its installer coming, and refused for its
// signature; UpdateBaseUrl set by the caller); wizard-from-program (the firmware wizard opened by the
// port list's button, programming the file named by KR_SHOT_FIRMWARE into kr7700-sim --boot-loader).
// The pictures of boxes that lie over the window are taken from the screen.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QTabWidget>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QLabel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "app/AuxiliaryWindows.h"
#include "app/common/Ed25519InstallerCheck.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/program/ProgramPage.h"
#include "app/pages/program/ProgramTableModel.h"
#include "app/pages/program/ProgramTransfer.h"
#include "app/pages/thermistor/ThermistorPage.h"
#include "windows/thermistor/Thermistortable.h"
#include "windows/about/About.h"
#include "windows/about/TUpdateCheck.h"
#include "app/uMainYelstro.h"
#include "tests/common/PortPanelClicks.h"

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

// One change of the simulated line through its control FIFO (named by KR_SIM_CONTROL).
bool SimControl(const char* line)
{
    QFile control(qEnvironmentVariable("KR_SIM_CONTROL"));
    if (!control.open(QIODevice::WriteOnly) || control.write(line) < 0) {
        std::fprintf(stderr, "the simulator's control FIFO (KR_SIM_CONTROL) cannot be written\n");
        return false;
    }
    control.close();
    QTest::qWait(300);   // the simulator reads the change on its own thread
    return true;
}

// The window as the screen shows it, with the boxes that lie over it.
QPixmap ScreenOf(const QWidget& window)
{
    const QRect area = window.frameGeometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

bool Save(const QPixmap& picture, const QString& out)
{
    if (picture.isNull() || !picture.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return false;
    }
    std::printf("%s\n", qPrintable(out));
    return true;
}

// The About box with the update server's offer; for download-progress the installer is on its way
// (the server sends it slowly), for download-refused its signature has been refused. The boxes
// are modal, so each step runs from a timer inside their loops.
bool AboutShots(TfrmMainYelstro& window, const QString& page, const QString& out)
{
    auto* about = window.findChild<TAboutBox*>();
    if (!about)
        return false;
    bool saved = false;
    int step = 0;
    QElapsedTimer clock;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!about->isVisible() || about->UpdateCheck()->Running())
            return;
        if (step == 0) {
            QTest::qWait(300);
            if (page == QLatin1String("about-offer")) {
                saved = Save(ScreenOf(window), out);
                about->accept();
                step = 9;
                return;
            }
            about->labelAnchorClick(QStringLiteral("UPDATE"));   // as a click on the offered version
            clock.start();
            step = 1;
        } else if (step == 1 && page == QLatin1String("download-progress")) {
            auto* bar = QApplication::activeModalWidget() ? QApplication::activeModalWidget()->findChild<QProgressBar*>()
                                                          : nullptr;
            if (bar && bar->maximum() > 0 && bar->value() * 3 >= bar->maximum()) {
                saved = Save(ScreenOf(window), out);
                about->CancelDownload();
                step = 2;
            } else if (clock.elapsed() > 30000) {
                std::fprintf(stderr, "the download did not come\n");
                step = 2;
            }
        } else if (step == 1) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                std::printf("box: %s\n", qPrintable(box->text()));
                saved = Save(ScreenOf(window), out);
                box->accept();
                step = 2;
            }
        } else if (step == 2 && about->Tag() == 0 && QApplication::activeModalWidget() == about) {
            about->accept();
            step = 9;
        }
    });
    watch.start(200);
    window.findChild<QAction*>(QStringLiteral("About1"))->trigger();   // Help, About
    return saved;
}

// The firmware wizard opened from the port list, a local firmware file taken and programmed into
// the simulated boot loader; pictured when the run has ended.
bool WizardShot(TfrmMainYelstro& window, const QString& firmware, const QString& out)
{
    bool saved = false;
    int step = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QDialog* wizard = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle() == QLatin1String("KR7700 Firmware programming"))
                wizard = qobject_cast<QDialog*>(top);
        if (!wizard)
            return;
        auto click = [wizard](const char* name) {
            if (auto* b = wizard->findChild<QAbstractButton*>(QString::fromLatin1(name)); b && b->isEnabled())
                b->click();
        };
        if (step == 0) {
            if (auto* welcome = wizard->findChild<QWidget*>(QStringLiteral("JvWizardWelcomePage1")); welcome && welcome->isVisible())
                click("btNext");
            click("rb1File");
            if (auto* edit = wizard->findChild<QLineEdit*>(QStringLiteral("File1")))
                edit->setText(firmware);
            click("btNext");
            step = 1;
        } else if (step == 1) {
            click("btStart");
            step = 2;
        } else if (step == 2) {
            auto* message = wizard->findChild<QLabel*>(QStringLiteral("lbMessage"));
            const QString text = message ? message->text() : QString();
            if (text.contains(QLatin1String("successfully")) || text.contains(QLatin1String("Result code")) ||
                clock.elapsed() > 60000) {
                QTest::qWait(500);
                saved = Save(ScreenOf(window), out);
                wizard->reject();
                step = 9;
            }
        }
    });
    watch.start(300);
    QTest::mouseClick(window.PortPanel()->findChild<QPushButton*>(QStringLiteral("btWizard")), Qt::LeftButton);
    return saved;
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
    const bool about = page == QLatin1String("about-offer") || page.startsWith(QLatin1String("download-"));
    const bool wizard = page == QLatin1String("wizard-from-program");
    const bool connection = page.startsWith(QLatin1String("connection-"));
    ScriptedPrompter prompts;   // nothing waits on a box
    if (!about && !wizard)
        Prompter::Install(&prompts);   // those pictures show the real boxes
    // As the program starts: installers only with the publisher's signature.
    Ed25519InstallerCheck publisherCheck(Ed25519InstallerCheck::PublisherKey());
    if (about)
        InstallerCheck::Install(&publisherCheck);

    TfrmMainYelstro window;
    if (about)
        CreateAuxiliaryWindows(window);   // the About box and the download's progress box
    // At the window's own size, as a person first sees it.
    window.show();
    QTest::qWaitForWindowExposed(&window);

    // Mark the simulator's port; Open is pressed below, once the picture's line is set up.
    const QString port = QString::fromLocal8Bit(qgetenv("KR7700_EXTRA_PORTS")).section(QLatin1Char(':'), 0, 0).mid(5);
    TPortPanel& panel = *window.PortPanel();
    if (!ClickPortCell(panel, port, TSerialPortList::colSelected1)) {
        std::fprintf(stderr, "port %s not listed\n", qPrintable(port));
        return 1;
    }
    const QString out = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (wizard) {
        // The port is marked, not opened: the wizard takes it.
        return WizardShot(window, qEnvironmentVariable("KR_SHOT_FIRMWARE"), out) ? 0 : 1;
    }
    // The controller was listed; now it falls silent, and Open finds nobody there.
    if (page == QLatin1String("connection-silent") && !SimControl("silent on\n"))
        return 1;
    QTest::mouseClick(panel.OpenButton(), Qt::LeftButton);
    if (about) {
        const bool ok = AboutShots(window, page, out);
        InstallerCheck::Install(nullptr);
        return ok ? 0 : 1;
    }
    if (page == QLatin1String("connection-lost")) {
        // The line hangs up at the next request; the port list's watch finds it.
        if (!SimControl("vanish on\n"))
            return 1;
        window.Action(QStringLiteral("actTemperatureLimit"))->trigger();
        QTest::qWait(2500);
    }
    if (!connection)
        Fill(*window.Device());

    const bool thermistor = page.startsWith(QLatin1String("thermistor-"));
    const char* action = page == QLatin1String("temperature-limit") ? "actTemperatureLimit"
                         : page == QLatin1String("boot-mode")       ? "actBootMode"
                         : page == QLatin1String("criterion")       ? "actCriterionOfSignal"
                         : page == QLatin1String("program-manager") ? "actReadProgram"
                         : thermistor                               ? "actThermistor"
                         : page == QLatin1String("terminal") || page == QLatin1String("command-table") ? "actTerminal"
                         : page == QLatin1String("connected") || page == QLatin1String("port-list-advanced") || connection
                             ? "actComList"
                         : page == QLatin1String("connected-communication") ? "actCommunication"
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
    if (page == QLatin1String("port-list-advanced"))
        if (auto* advanced = window.Pages()->currentWidget()->findChild<QCheckBox*>(QStringLiteral("RzCheckBox1")))
            QTest::mouseClick(advanced, Qt::LeftButton, {}, QPoint(8, advanced->height() / 2));
    if (page == QLatin1String("boot-mode"))
        if (auto* panel = window.findChild<QLabel*>(QStringLiteral("HTMLStaticText4")))
            emit panel->linkActivated(QStringLiteral("2"));   // as a click on "T-Regulation (Relay)"
    QTest::qWait(300);
    QPixmap picture;
    if (thermistor) {
        auto* thermistors = qobject_cast<TThermistorPage*>(window.Pages()->currentWidget());
        if (!thermistors) {
            std::fprintf(stderr, "no thermistor page\n");
            return 1;
        }
        auto* type = thermistors->findChild<QComboBox*>(QStringLiteral("cbThermistorType0"));
        type->setFocus();
        // The first type (Pt 1000) or the last (user defined), chosen with the keyboard as a person would.
            if (page != QLatin1String("thermistor-table-saved"))
            QTest::keyClick(type, page == QLatin1String("thermistor-user-defined") ? Qt::Key_End : Qt::Key_Home);
        QTest::qWait(500);
        if (page == QLatin1String("thermistor-page")) {
            auto* r = thermistors->findChild<QLineEdit*>(QStringLiteral("spinCheckR"));
            r->selectAll();
            QTest::keyClicks(r, QStringLiteral("1000"));
            QTest::mouseClick(thermistors->findChild<QPushButton*>(QStringLiteral("btCheck")), Qt::LeftButton);
            QTest::mouseClick(thermistors->findChild<QPushButton*>(QStringLiteral("RzBitBtn5")), Qt::LeftButton);
            QTest::qWait(500);
        }
        if (page == QLatin1String("thermistor-range-table")) {
            thermistors->ShowRangeTable = [&picture](TfrmThermistorTable& table) {
                table.show();
                QTest::qWaitForWindowExposed(&table);
                QTest::qWait(500);
                picture = table.grab();
                table.hide();
                return int(QDialog::Rejected);
            };
            QTest::mouseClick(thermistors->findChild<QPushButton*>(QStringLiteral("btSelectThermistorLine")), Qt::LeftButton);
        }
    }
    const bool flash = page.startsWith(QLatin1String("flash-")) || page == QLatin1String("thermistor-table-saved");
    if (flash) {
        window.Action(QStringLiteral("actShowFlash"))->trigger();
        QWidget* memory = window.Pages()->currentWidget();
        QTest::qWait(300);
        QTest::mouseClick(memory->findChild<QToolButton*>(QStringLiteral("RzBitBtn16")), Qt::LeftButton);   // Reload
        QTest::qWait(3000);
        auto* tabs = memory->findChild<QTabWidget*>(QStringLiteral("PageControlFlash"));
        tabs->setCurrentIndex(page == QLatin1String("flash-333") ? 0 : page == QLatin1String("flash-334") ? 1 : 2);
        QTest::qWait(300);
        if (page == QLatin1String("thermistor-table-saved")) {
            prompts.AnswerText(QDir(QDir::tempPath()).filePath(QStringLiteral("TabThermistors %1.txt").arg(QCoreApplication::applicationPid())));
            QTest::mouseClick(memory->findChild<QToolButton*>(QStringLiteral("RzBitBtn17")), Qt::LeftButton);   // Save
            QTest::qWait(1000);
        }
    }
    if (page == QLatin1String("terminal"))
        if (auto* send = window.Pages()->currentWidget()->findChild<QLineEdit*>(QStringLiteral("EditSend")))
            QTest::keyClicks(send, QStringLiteral("4B 0 0 1"));   // the hint describes the command being typed
    if (page == QLatin1String("command-table")) {
        // The table's window may wait in its own event loop: it is pictured and closed from a timer.
        QTimer::singleShot(1500, [&picture] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->windowTitle().contains(QLatin1String("Table of Commands"))) {
                    picture = top->grab();
                    top->close();
                }
        });
        window.Action(QStringLiteral("actShowTableCommands"))->trigger();
        QTest::qWait(2000);
    }
    QTest::qWait(300);
    if (!out.isEmpty()) {
        if (picture.isNull())
            picture = window.grab();
        if (!picture.save(out)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
            return 1;
        }
        std::printf("%s\n", qPrintable(out));
        return 0;
    }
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
