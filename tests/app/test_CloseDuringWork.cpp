// Closing the main window in the middle of each kind of background work: the application's own
// loop ends by itself (the last window closed), every worker has been joined, nothing a worker
// had queued reaches the window after the close, and nothing is asked of the user after it. Under
// the address sanitizer the same runs show that no hand-over touches the controller object
// after the window deleted it.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "app/AuxiliaryWindows.h"
#include "app/common/AtomicFile.h"
#include "app/common/ProbeWait.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/pid/PIDPage.h"
#include "app/pages/program/ProgramPage.h"
#include "app/pages/terminal/TerminalPage.h"
#include "app/pages/thermistor/ThermistorPage.h"
#include "app/pages/thermistor/ThermistorTableRead.h"
#include "app/pages/zmeter/ZMeterPage.h"
#include "app/terminal/TerminalSender.h"
#include "tests/common/ConnectedWindowFixture.h"
#include "tests/sim/SimHttpServer.h"
#include "windows/about/About.h"
#include "windows/monitor/uChart.h"

namespace {
using namespace std::chrono_literals;

class CloseDuringWork;

// One kind of background work, started by the user's own steps and certainly under way when
// `start` returns.
struct WorkCase {
    const char* name;
    // Starts the work; waits (bounded) until it is under way. Connects `delivered` to whatever
    // the work hands over to the window's thread.
    std::function<void(CloseDuringWork&, const std::function<void()>& delivered)> start;
    // True once no worker of this work is left.
    std::function<bool(CloseDuringWork&)> ended;
    // The close itself may ask the user (the monitor asks about the regulation it leaves).
    bool closeMayAsk = false;
};

// Notes the moment the window receives its close, before the window itself handles it.
class CloseWatch : public QObject {
public:
    bool closed = false;
    int promptsAtClose = 0;
    ScriptedPrompter* prompts = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && !closed) {
            closed = true;
            promptsAtClose = prompts->Count();
        }
        return QObject::eventFilter(watched, event);
    }
};

class CloseDuringWork : public ConnectedWindowFixture, public ::testing::WithParamInterface<WorkCase> {
public:
    // The cases' steps are the user's: they reach the window, the simulator and the prompter.
    using ConnectedWindowFixture::Act;
    using ConnectedWindowFixture::cmdName;
    using ConnectedWindowFixture::commands;
    using ConnectedWindowFixture::Connect;
    using ConnectedWindowFixture::Create;
    using ConnectedWindowFixture::Panel;
    using ConnectedWindowFixture::sim;
    using ConnectedWindowFixture::window;
    using AppFixture::ProgramData;
    using AppFixture::prompts;

    template <typename T>
    T* Page(const char* name)
    {
        return qobject_cast<T*>(window->Page(QString::fromLatin1(name)));
    }
    // Waits, running the event loop, for a state the work reaches by itself.
    static bool Until(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }

    // Opens "4. Thermistor settings", whose table read stops for `pause` after 64 characters,
    // and returns once the read waits there with its progress box up.
    void StartTableRead(std::chrono::milliseconds pause, const std::function<void()>& delivered)
    {
        commands->edit([pause](SimCommandState& s) {
            s.thermistorTableFaults.pauseAt = 64;
            s.thermistorTableFaults.pause = pause;
        });
        Connect(false);
        window->Device()->ThermistorTableLimits.Gap = 60s;
        window->Device()->ThermistorTableLimits.TotalExtra = 60s;
        Act("actThermistor")->trigger();
        auto* page = Page<TThermistorPage>("TabThermistor");
        ASSERT_NE(page->TableRead(), nullptr);
        QObject::connect(page->TableRead(), &TThermistorTableRead::Finished, delivered);
        ASSERT_TRUE(page->TableRead()->Running());
        // Its progress box is up as well: a box left shown keeps the application running.
        ASSERT_TRUE(Until([&] {
            return sim.rawTap().sentCount() >= 64 && page->TableRead()->Progress()
                   && page->TableRead()->Progress()->isVisible();
        }));
    }

    SimHttpServer server;
    TAboutBox* about = nullptr;
    CloseWatch watch;
    bool closeOver = false;   // the last window has closed
    int afterClose = 0;       // hand-overs of the work that arrived once the close was over
};

const WorkCase kCases[] = {
    // The table stops after its first lines for longer than any close takes: the read is still
    // waiting when the window closes.
    {"ThermistorTableRead",
     [](CloseDuringWork& t, const std::function<void()>& delivered) { t.StartTableRead(20s, delivered); },
     [](CloseDuringWork& t) { return !t.Page<TThermistorPage>("TabThermistor")->TableRead()->Running(); }},
    // The table stops only briefly: it may come whole while the window is closing, and a complete
    // table handed over then would be taken into the controller object the close deletes.
    {"ThermistorTableEndingDuringTheClose",
     [](CloseDuringWork& t, const std::function<void()>& delivered) { t.StartTableRead(1500ms, delivered); },
     [](CloseDuringWork& t) { return !t.Page<TThermistorPage>("TabThermistor")->TableRead()->Running(); }},
    {"ProgramRead",
     [](CloseDuringWork& t, const std::function<void()>& delivered) {
         t.Connect(false);
         // A slow controller: the status of the 16 programs takes seconds.
         t.sim.setFaults({.replyDelay = 200ms});
         t.Act("actReadProgram")->trigger();
         auto* page = t.Page<TProgramPage>("TabProgram");
         ASSERT_NE(page->Transfer(), nullptr);
         QObject::connect(page->Transfer(), &TProgramTransfer::Finished, delivered);
         QObject::connect(page->Transfer(), &TProgramTransfer::Progress, delivered);
         ASSERT_TRUE(page->Transfer()->Running());
         ASSERT_TRUE(CloseDuringWork::Until([&] { return t.sim.frameCount() >= 2; }));
     },
     [](CloseDuringWork& t) { return !t.Page<TProgramPage>("TabProgram")->Transfer()->Running(); }},
    {"TerminalExchange",
     [](CloseDuringWork& t, const std::function<void()>& delivered) {
         t.Connect(false);
         t.Act("actTerminal")->trigger();
         auto* page = t.Page<TTerminalPage>("TabTerminal");
         QObject::connect(&page->Sender(), &TTerminalSender::Line, delivered);
         QObject::connect(&page->Sender(), &TTerminalSender::Finished, delivered);
         // The controller keeps silent: the exchange waits out its reply time when the window
         // closes.
         page->Sender().SetReplyByteMs(5000);
         t.sim.setFaults({.silent = true});
         page->SendEdit()->setText(QStringLiteral("03"));
         QTest::mouseClick(page->SendButton(), Qt::LeftButton);
         ASSERT_TRUE(page->Sender().Running());
         ASSERT_TRUE(CloseDuringWork::Until([&] { return t.sim.frameCount() >= 1; }));
     },
     [](CloseDuringWork& t) { return !t.Page<TTerminalPage>("TabTerminal")->Sender().Running(); }},
    {"ZMeterWait",
     [](CloseDuringWork& t, const std::function<void()>& delivered) {
         t.commands->edit([](SimCommandState& s) { s.zDuration = 1h; });
         t.Connect(false);
         t.Act("actZMeter")->trigger();
         auto* page = t.Page<TZMeterPage>("TabZMeter");
         QObject::connect(&page->Waiter(), &TProbeWait::Finished, delivered);
         QTest::mouseClick(page->StartZButton(0), Qt::LeftButton);
         ASSERT_TRUE(page->Waiter().Running());
         ASSERT_TRUE(CloseDuringWork::Until([&] { return page->Waiter().Probes() >= 1; }));
     },
     [](CloseDuringWork& t) { return !t.Page<TZMeterPage>("TabZMeter")->Waiter().Running(); }},
    {"AutoPidWait",
     [](CloseDuringWork& t, const std::function<void()>& delivered) {
         t.commands->edit([](SimCommandState& s) {
             s.autoPidEndless = true;
             s.autoPidQuiet = SimCommandState::AutoPidQuiet::EmptyText;
         });
         t.Connect(false);
         t.Act("actPID")->trigger();
         auto* page = t.Page<TPIDPage>("TabPID");
         QObject::connect(&page->AutoPidWait(), &TProbeWait::Finished, delivered);
         QTest::mouseClick(page->AutoPidButton(), Qt::LeftButton);
         ASSERT_TRUE(page->AutoPidWait().Running());
         ASSERT_TRUE(CloseDuringWork::Until([&] { return page->AutoPidWait().Probes() >= 1; }));
     },
     [](CloseDuringWork& t) {
         // Its box is a window of its own: one left up would keep the application running.
         auto* page = t.Page<TPIDPage>("TabPID");
         return !page->AutoPidWait().Running() && (!page->AutoPidBox() || !page->AutoPidBox()->isVisible());
     }},
    {"InterfaceSwitch",
     [](CloseDuringWork& t, const std::function<void()>& delivered) {
         t.Create();
         TPortPanel& panel = t.Panel();
         panel.PortList()->SetCurrentRow(panel.PortList()->FindPort(t.cmdName));
         TPortController& controller = panel.Controller();
         controller.AccessCode = [] { return QByteArrayLiteral("t3st"); };
         controller.ScanBaud = [] { return 19200; };
         // Its end only: a step's box runs the event loop while it is shown, and a close that
         // comes in there is inside that step's own hand-over.
         QObject::connect(&controller.Switch(), &TInterfaceSwitch::Finished, delivered);
         t.prompts.AnswerButton(QMessageBox::Yes);   // "Override connection settings?"
         controller.TryConnection();
         ASSERT_TRUE(controller.Switch().Running());
         // The frames go out at the first speed: the run is under way.
         ASSERT_TRUE(CloseDuringWork::Until([&] {
             return panel.SwitchProgressBox() && panel.SwitchProgressBox()->value() >= 1;
         })) << "the switch ended by itself: " << (controller.Switch().Running() ? "running" : "not running");
     },
     [](CloseDuringWork& t) { return !t.Panel().Controller().Switch().Running(); }},
    {"InstallerDownload",
     [](CloseDuringWork& t, const std::function<void()>& delivered) {
         ASSERT_TRUE(t.server.Listen());
         t.server.SetReply(QStringLiteral("/downloads/kr7xxx/software.txt"),
                           SimHttpServer::Ok("[99.0]\r\nFILENAME=Setup.exe\r\n"));
         // The installer comes for as long as anyone reads it.
         SimHttpServer::Reply endless = SimHttpServer::Ok(QByteArray(1000, 'i'));
         endless.Endless = true;
         endless.ChunkBytes = 1000;
         endless.ChunkDelayMs = 20;
         t.server.SetReply(QStringLiteral("/downloads/kr7xxx/Setup.exe"), endless);
         QDir().mkpath(t.ProgramData());
         ASSERT_TRUE(WriteFileAtomically(t.ProgramData() + QStringLiteral("KR7700 Yelstro.ini"),
                                         "[ProgramParams]\nUpdateBaseUrl=" + t.server.BaseUrl().toUtf8() + "\n",
                                         kOwnerOnly));
         t.Create();
         CreateAuxiliaryWindows(*t.window);
         t.about = t.window->findChild<TAboutBox*>();
         ASSERT_NE(t.about, nullptr);
         QObject::connect(t.about, &TAboutBox::DownloadEnded, delivered);
         ASSERT_TRUE(CloseDuringWork::Until([&] { return t.about->label->text().contains(QStringLiteral("UPDATE")); }));
         t.about->labelAnchorClick(QStringLiteral("UPDATE"));
         ASSERT_EQ(t.about->Tag(), 1);
         const QString part = t.ProgramData() + QStringLiteral("update/Setup.exe.part");
         ASSERT_TRUE(CloseDuringWork::Until([&] { return QFileInfo(part).size() >= 2000; }));
     },
     [](CloseDuringWork& t) {
         return t.about->Tag() == 0 && !QFileInfo::exists(t.ProgramData() + QStringLiteral("update/Setup.exe.part"));
     }},
    {"MonitorStreaming",
     [](CloseDuringWork& t, const std::function<void()>&) {
         t.Connect(true);
         t.Act("actMonitor")->trigger();
         auto* monitor = qobject_cast<TfrmChart*>(t.window->Monitor());
         ASSERT_NE(monitor, nullptr);
         monitor->btStartClick();
         ASSERT_TRUE(CloseDuringWork::Until([&] { return monitor->Series(0)->data()->size() >= 3; }));
     },
     // The reader thread belongs to the controller object, which is gone (and joined it).
     [](CloseDuringWork& t) { return t.window->Device() == nullptr; },
     true},
};

void PrintTo(const WorkCase& work, std::ostream* os)
{
    *os << work.name;
}

} // namespace

TEST_P(CloseDuringWork, TheApplicationEndsAndNothingOfTheWorkArrivesAfterTheClose)
{
    const WorkCase& work = GetParam();
    watch.prompts = &prompts;
    // Counted once the close is over (the last window closed): an emission that began before it
    // and ran a progress box's event loop, in which the close came, is not a late one.
    ASSERT_NO_FATAL_FAILURE(work.start(*this, [this] {
        if (closeOver)
            ++afterClose;
    }));
    window->installEventFilter(&watch);
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &watch, [this] { closeOver = true; });

    // The user's close, handled in the application's own loop; the loop must end by itself once
    // the last window has closed. The bound only keeps a hanging run from hanging the test.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    bool hung = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&hung] {
        hung = true;
        QCoreApplication::exit(99);
    });
    watchdog.start(30000);
    const int code = QApplication::exec();
    watchdog.stop();

    EXPECT_TRUE(watch.closed);
    EXPECT_FALSE(hung) << "the application's loop did not end after the main window closed";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(window->isVisible());
    // The work's own windows (the AUTO-PID box, the monitor, progress boxes) went with it.
    for (QWidget* shown : QApplication::topLevelWidgets())
        EXPECT_FALSE(shown->isVisible()) << "still shown: " << shown->objectName().toStdString();
    EXPECT_EQ(window->Device(), nullptr);
    EXPECT_TRUE(work.ended(*this)) << "a worker is still running after the window closed";
    // Whatever is still queued is handled now: none of it may come from the work.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(afterClose, 0) << "the work handed results to the window after it closed";
    if (!work.closeMayAsk)
        EXPECT_EQ(prompts.Count(), watch.promptsAtClose) << "the user was asked or told something after the close";
}

INSTANTIATE_TEST_SUITE_P(MainWindow, CloseDuringWork, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WorkCase>& info) { return std::string(info.param.name); });
