// The memory page's transfers in the real main window: the window takes no other action while one
// runs, and closing it in the middle of one ends the work (or waits for what cannot be stopped)
// before the controller object goes, and then the program ends.
#include <QApplication>
#include <QFile>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <functional>
#include <mutex>

#include "app/common/TKR7700Adv.h"
#include "app/pages/flash/FlashPage.h"
#include "tests/pages/PagesWindowFixture.h"
#include "tests/sim/SimFlashDump.h"

namespace {
using namespace std::chrono_literals;

// Runs `step` once from the event loop as soon as `ready` holds: from inside a transfer's own
// loop when the transfer is what `ready` waits for.
class WhenReady {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> step)
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this, ready = std::move(ready), step = std::move(step)] {
            if (done_ || !ready())
                return;
            done_ = true;
            timer_.stop();
            step();
        });
        timer_.start();
    }
    bool Done() const { return done_; }

private:
    QTimer timer_;
    bool done_ = false;
};

class FlashWindow : public PagesWindow {
protected:
    void SetUp() override
    {
        PagesWindow::SetUp();
        if (HasFatalFailure())
            return;
        // This controller's memory (the identity matches) with one setting changed.
        file = commands->currentDump();
        file.replace(100, 2, file.substr(100, 2) == "A5" ? "5A" : "A5");
        SimSealDump(file);
        dumpFile = home.path() + QStringLiteral("/changed.txt");
        QFile f(dumpFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(file));
    }
    void TearDown() override
    {
        if (commands)
            commands->edit([](SimCommandState& s) {
                s.onDumpStored = nullptr;
                return 0;
            });
        PagesWindow::TearDown();
    }
    // Connected, with the memory page shown; a dump read stops for `pause` after 100 characters
    // (a slow line), and the line's own bounds do not cut it meanwhile.
    TFlashPage& ConnectToFlash(std::chrono::milliseconds pause)
    {
        commands->edit([&](SimCommandState& s) {
            s.dumpFaults = {};
            s.onDumpStored = nullptr;
            if (pause.count() > 0) {
                s.dumpFaults.send.pauseAt = 100;
                s.dumpFaults.send.pause = pause;
            }
            return 0;
        });
        Connect();
        TKR7700Adv* device = window->Device();
        device->FlashLimits.FirstChar = 10s;
        device->FlashLimits.Gap = 20s;
        device->FlashLimits.TotalExtra = 30s;
        Act("actShowFlash")->trigger();
        auto* page = Page<TFlashPage>("TabStruct");
        EXPECT_EQ(Shown(), page);
        prompts.Forget();
        sim.clearLog();
        return *page;
    }
    bool Seen(uint8_t command) const
    {
        for (const auto& f : sim.frames())
            if (f.command == command)
                return true;
        return false;
    }
    size_t Count(uint8_t command) const
    {
        size_t n = 0;
        for (const auto& f : sim.frames())
            n += f.command == command;
        return n;
    }
    // A worker holds the controller object's lock: a transfer is running.
    bool TransferRunning()
    {
        std::unique_lock<std::recursive_mutex> lock(window->Device()->Lock, std::try_to_lock);
        return !lock.owns_lock();
    }
    // Runs the application's own loop until it ends by itself (the last window closed), bounded.
    int RunApplication()
    {
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        bound.start(30000);
        return QApplication::exec();
    }
    QStringList Said() const
    {
        QStringList out;
        for (const auto& q : prompts.Questions())
            out << q.caption + QStringLiteral(": ") + q.text;
        return out;
    }

    std::string file;
    QString dumpFile;
};

// Closing the window in the middle of each memory transfer: a read is cancelled and says nothing
// more, a write into the controller goes on to its end (longer than the port's own close would
// wait) and is told; only then does the controller object go, and the program's loop ends.
TEST_F(FlashWindow, AClosedWindowEndsItsTransferFirstAndThenTheProgramEnds)
{
    struct Case {
        const char* name;
        std::function<void(TFlashPage&)> start;
        uint8_t during;           // the transfer running when the window is closed
        bool cancelled;           // a read: stopped; else a write: waited for
        size_t writes;            // memory writes the controller took
        QStringList told;         // every box and question, in order
    };
    const QString openFile = QStringLiteral("Open backup file: ");
    const QString congratulations =
        QStringLiteral("Restore FLASH: Congratulations!\nConfiguration file was successfully stored into controller.");
    const Case cases[] = {
        {"Reload", [](TFlashPage& p) { p.RzBitBtn16->click(); }, 0x41, true, 0, {}},
        {"2.1 Backup", [this](TFlashPage&) { Act("actBacupFLASH")->trigger(); }, 0x41, true, 0, {}},
        {"load",
         [this](TFlashPage& p) {
             prompts.AnswerText(dumpFile);
             p.RzBitBtn18->click();
         },
         0x41, true, 0, {openFile}},
        {"2.2 Restore, closed while the controller's memory is read first",
         [this](TFlashPage&) {
             prompts.AnswerText(dumpFile);
             Act("actRestoreFLASH")->trigger();
         },
         0x41, true, 0, {openFile}},
        {"2.2 Restore, closed while the memory is written",
         [this](TFlashPage&) {
             prompts.AnswerText(dumpFile);
             Act("actRestoreFLASH")->trigger();
         },
         0x42, false, 1, {openFile, congratulations}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool write = !c.cancelled;
        // A read runs for seconds; a write's read-back too, and only that one, so that the write
        // outlasts the two seconds the port's close would wait for it.
        TFlashPage& page = ConnectToFlash(write ? 0ms : 4000ms);
        if (write)
            commands->edit([&](SimCommandState& s) {
                s.onDumpStored = [this](const std::string&) {
                    commands->edit([](SimCommandState& st) {
                        st.dumpFaults.send.pauseAt = 100;
                        st.dumpFaults.send.pause = 2500ms;
                        return 0;
                    });
                };
                return 0;
            });
        TKR7700Adv* device = window->Device();
        bool closedAtOnce = true, runningAtClose = false;
        TKR7700Adv* deviceAfterClose = nullptr;
        QString note;
        WhenReady closer([&] { return Seen(c.during) && TransferRunning(); },
                         [&] {
                             runningAtClose = TransferRunning();
                             closedAtOnce = window->close();
                             deviceAfterClose = window->Device();
                             note = window->statusBar()->currentMessage();
                         });
        c.start(page);
        ASSERT_TRUE(closer.Done()) << "the transfer never ran";
        EXPECT_TRUE(runningAtClose);
        EXPECT_FALSE(closedAtOnce) << "the window closed under the transfer";
        EXPECT_EQ(deviceAfterClose, device) << "the controller object went while the action held it";
        EXPECT_TRUE(note.startsWith(QStringLiteral("Closing"))) << note;
        EXPECT_EQ(note.contains(QStringLiteral("cannot be stopped")), write) << note;
        EXPECT_EQ(window->Device(), device);
        EXPECT_FALSE(TransferRunning());

        // The window closes by itself once the action has ended, and with it the program's loop.
        EXPECT_EQ(RunApplication(), 0);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->Device(), nullptr) << "closed: the controller object is gone now";
        EXPECT_EQ(Said(), c.told);
        EXPECT_EQ(commands->snapshot().dumpWrites, c.writes);
        EXPECT_EQ(Count(0x41), write ? 2u : 1u) << "nothing more is read after a close";
        EXPECT_FALSE(Seen(0x1E)) << "no thermistor table read after a close";
        if (write)
            EXPECT_EQ(commands->snapshot().dump334, file) << "the file went into the controller whole";
        window.reset();
    }
}

// While Reload reads the memory, a second Reload, "load", another page, its toolbar button and
// its shortcut all do nothing: nothing is asked, nothing more is sent, the page stays.
TEST_F(FlashWindow, ClicksDuringATransferDoNothing)
{
    TFlashPage& page = ConnectToFlash(1500ms);
    QWidget* thermistorButton = window->ToolBar()->widgetForAction(Act("actThermistor"));
    ASSERT_NE(thermistorButton, nullptr);
    struct Click {
        const char* name;
        std::function<void()> click;
    };
    const Click clicks[] = {
        {"Reload again", [&] { QTest::mouseClick(page.RzBitBtn16, Qt::LeftButton); }},
        {"load", [&] { QTest::mouseClick(page.RzBitBtn18, Qt::LeftButton); }},
        {"4. Thermistor settings", [&] { QTest::mouseClick(thermistorButton, Qt::LeftButton); }},
        {"Ctrl+T", [&] { QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier); }},
        {"wheel on the page", [&] {
             QWheelEvent wheel(QPointF(5, 5), page.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(page.PageControlFlash->tabBar(), &wheel);
         }},
    };
    const int tabBefore = page.PageControlFlash->currentIndex();
    std::vector<std::string> clickedWhileRunning;
    WhenReady clicker([&] { return Seen(0x41) && TransferRunning(); },
                      [&] {
                          for (const Click& c : clicks) {
                              c.click();
                              if (TransferRunning())
                                  clickedWhileRunning.push_back(c.name);
                          }
                      });
    page.RzBitBtn16->click();
    ASSERT_TRUE(clicker.Done());
    EXPECT_EQ(clickedWhileRunning.size(), std::size(clicks));
    EXPECT_EQ(Said(), QStringList()) << "no question and no busy box";
    EXPECT_EQ(Count(0x41), 1u);
    EXPECT_EQ(Shown(), &page);
    EXPECT_EQ(page.PageControlFlash->currentIndex(), tabBefore);
    EXPECT_EQ(page.Edit(QStringLiteral("edAddress334"))->text(), QStringLiteral("01")) << "the Reload itself ran";

    // Afterwards the window answers again.
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(Shown(), window->Page(QStringLiteral("TabTerminal")));
}
} // namespace
