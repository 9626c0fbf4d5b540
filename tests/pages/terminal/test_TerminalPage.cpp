// The terminal page in the real main window, offscreen, against the simulated controller.
#include <QAction>
#include <QFile>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>

#include "app/common/ProgramGlobals.h"
#include "app/pages/port/PortPanel.h"
#include "app/pages/terminal/ScriptGrid.h"
#include "app/pages/terminal/TerminalPage.h"
#include "app/terminal/ReportViewer.h"
#include "app/terminal/ScriptModel.h"
#include "app/terminal/ScriptPlayer.h"
#include "app/terminal/TerminalSender.h"
#include "app/uMainYelstro.h"
#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"
#include "app/common/TKR7700Adv.h"
#include "tests/common/BannerWatch.h"
#include "tests/common/ConnectedWindowFixture.h"
#include "tests/common/LockHeldElsewhere.h"
#include "tests/common/PeerLimits.h"
#include "tests/ports/PortsTestSupport.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimLineMarker.h"

namespace {
// Builds on the connected-window fixture. It installs a recording report viewer, loads the shipped
// command formats into the window, and hands each test the terminal page.
class TerminalWindow : public ConnectedWindowFixture {
protected:
    bool ListsStreamPort() const override { return false; }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConnectedWindowFixture::SetUp());
        // The viewer is installed before the window exists and removed after the fixture's
        // teardown, so every report the window shows lands in viewer.
        ReportViewer::Install(&viewer);
        Create();
        // The hint, the command menu and the table of commands all come from these formats.
        ASSERT_TRUE(LoadShippedCommandFormats(*window->Commands()));
        page = static_cast<TTerminalPage*>(window->Page(QStringLiteral("TabTerminal")));
        page->CreateStep();
    }
    void TearDown() override
    {
        ConnectedWindowFixture::TearDown();
        ReportViewer::Install(nullptr);
    }
    // Opens the command interface through the port panel, then switches to the terminal page; the
    // tests assume the port is open from here on.
    void Open()
    {
        PressOpen(false);
        ASSERT_TRUE(window->CurrentPort().IsOpenedCommandInterface());
        Act("actTerminal")->trigger();
    }
    // Replies arrive asynchronously, so the log is polled for up to ten seconds. Only a whole line
    // equal to the text counts, not a substring.
    bool LogHas(const QString& line)
    {
        return QTest::qWaitFor([&] { return page->Memo()->toPlainText().split(QLatin1Char('\n')).contains(line); },
                               10000);
    }

    RecordingReportViewer viewer;
    TTerminalPage* page = nullptr;
};

TEST_F(TerminalWindow, TypedCommandGoesOutAndTheLogShowsRequestAndReply)
{
    // The terminal's controls stay disabled until a command port is open.
    EXPECT_FALSE(page->Group()->isEnabled());
    Open();
    EXPECT_TRUE(page->Group()->isEnabled());
    EXPECT_EQ(window->Pages()->currentWidget(), page);
    EXPECT_EQ(page->AddressEdit()->text(), QStringLiteral("01-0200"));

    // The hint follows the line as it reads after each edit.
    QTest::keyClicks(page->SendEdit(), QStringLiteral("4"));
    // A lone "4" names no command, so there is no hint. "4b" gives a hint with the command
    // upper-cased; deleting the "b" clears it again.
    EXPECT_TRUE(page->Hint()->text().isEmpty());
    QTest::keyClicks(page->SendEdit(), QStringLiteral("b"));
    EXPECT_TRUE(page->Hint()->text().startsWith(QStringLiteral("cmd: 4B          ")));
    QTest::keyClick(page->SendEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(page->Hint()->text().isEmpty());
    page->SendEdit()->setText(QStringLiteral("3D 1"));
    page->SendEdit()->setCursorPosition(1);
    QTest::keyClick(page->SendEdit(), Qt::Key_Delete);   // "3 1" wherever the cursor is
    // After Delete the line reads "3 1", which matches no command, so the hint is empty.
    EXPECT_TRUE(page->Hint()->text().isEmpty());

    page->SendEdit()->setText(QStringLiteral("03"));
    sim.clearLog();
    QTest::keyClick(page->SendEdit(), Qt::Key_Return);
    // The log gains the request line, then the reply line, each prefixed by the address and
    // command.
    EXPECT_TRUE(LogHas(QStringLiteral("0103> ")));
    EXPECT_TRUE(LogHas(QStringLiteral("0103< 7700 00 00")));
    // Send is disabled while the exchange runs; waiting for it to come back ensures the exchange
    // has ended before frames are counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->SendButton()->isEnabled(); }, 10000));
    // One Return sent exactly one frame.
    EXPECT_EQ(sim.frameCount(), 1u);

    // The address the user types is what the port logic keeps.
    page->AddressEdit()->clear();
    QTest::keyClicks(page->AddressEdit(), QStringLiteral("01-0300"));
    // The terminal's address edit feeds the port panel's controller directly; there is no separate
    // copy.
    EXPECT_EQ(window->PortPanel()->Controller().EditAddress(), QStringLiteral("01-0300"));

    // The log takes text as text and keeps the last 20,000 lines.
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("RzBitBtn1")), Qt::LeftButton);
    EXPECT_TRUE(page->Memo()->toPlainText().isEmpty());
    page->AddLogLine(QStringLiteral("<img src=\"x.png\"> & <b>"));
    EXPECT_EQ(page->Memo()->toPlainText(), QStringLiteral("<img src=\"x.png\"> & <b>"));
    // Markup is added as literal text: the document's HTML holds no img element.
    EXPECT_FALSE(page->Memo()->document()->toHtml().contains(QStringLiteral("<img")));
    // With the one line already there, 20,006 lines are added in all, and the first 6 are dropped:
    // the markup line and 1 to 5. That leaves "6" as the first of 20,000.
    for (int i = 1; i <= 20005; ++i)
        page->AddLogLine(QString::number(i));
    EXPECT_EQ(page->Memo()->document()->blockCount(), 20000);
    EXPECT_EQ(page->Memo()->document()->firstBlock().text(), QStringLiteral("6"));
}

TEST_F(TerminalWindow, CommandMenuHintAndTableOfCommands)
{
    QMenu* menu = page->CommandMenu();
    ASSERT_FALSE(menu->actions().isEmpty());
    // The first command of the first submenu. Picking it shows that command's hint but types
    // nothing into the send line.
    QAction* first = menu->actions().front()->menu()->actions().front();
    first->trigger();
    EXPECT_TRUE(page->Hint()->text().startsWith(QStringLiteral("cmd: ")));
    EXPECT_TRUE(page->SendEdit()->text().isEmpty());

    // The table is shown through the report viewer. Its plain text begins with the header and
    // lists command 03 exactly once on a line of its own.
    window->Action(QStringLiteral("actShowTableCommands"))->trigger();
    EXPECT_EQ(viewer.Shown, 1);
    EXPECT_TRUE(viewer.PlainText.trimmed().startsWith(QStringLiteral("KR7700\nTable of Commands")));
    EXPECT_EQ(viewer.PlainText.count(QStringLiteral("\n03\n")), 1);
}

TEST_F(TerminalWindow, ScriptIsCreatedEditedSentAndPlayed)
{
    // Prompts are counted from here, so only the one Play raises without a command port is
    // checked.
    const size_t startBox = prompts.Questions().size();
    QTest::mouseClick(page->PlayButton(), Qt::LeftButton);   // no command port yet
    ASSERT_EQ(prompts.Questions().size(), startBox + 1);
    EXPECT_TRUE(prompts.Questions().back().text.contains(QStringLiteral("command port")));

    Open();
    EXPECT_EQ(page->FolderEdit()->text(), MacroFolder);
    // The answer is queued before New asks for a name; the script then becomes demo.csv with one
    // row.
    prompts.AnswerText(QStringLiteral("demo"));
    page->NewButton()->menu()->actions()[0]->trigger();
    ASSERT_EQ(page->FileList()->count(), 1);
    EXPECT_EQ(page->FileList()->currentItem()->text(), QStringLiteral("demo.csv"));
    TScriptModel& script = page->Script();
    ASSERT_EQ(script.rowCount(), 1);

    // The pop-up menu works only on rows.
    emit page->GridMenu()->aboutToShow();
    for (QAction* a : page->GridMenu()->actions())
        EXPECT_TRUE(a->isEnabled());

    script.setData(script.index(0, TScriptModel::colCommand), QStringLiteral("03"), Qt::EditRole);
    script.setData(script.index(0, TScriptModel::colChecked), Qt::Checked, Qt::CheckStateRole);
    // The long row time keeps the player waiting after sending the row, so Waiting() can be seen
    // before the window closes.
    script.setData(script.index(0, TScriptModel::colTime), 3600000, Qt::EditRole);
    sim.clearLog();
    const QRect plus = page->Grid()->visualRect(script.index(0, TScriptModel::colSend));
    // A click on row 0's send cell sends that row alone, outside any macro run.
    QTest::mouseClick(page->Grid()->viewport(), Qt::LeftButton, {}, plus.center());
    EXPECT_TRUE(LogHas(QStringLiteral("0103< 7700 00 00")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->SendButton()->isEnabled(); }, 10000));

    page->Memo()->clear();
    // Stop is enabled only while a macro runs.
    EXPECT_FALSE(page->StopButton()->isEnabled());
    QTest::mouseClick(page->PlayButton(), Qt::LeftButton);
    EXPECT_TRUE(page->Player().Running());
    EXPECT_FALSE(page->PlayButton()->isEnabled());
    EXPECT_FALSE(page->FileList()->isEnabled());
    // While a macro plays, Play and the file list are disabled, and the model refuses edits.
    EXPECT_FALSE(script.setData(script.index(0, TScriptModel::colCommand), QStringLiteral("46"), Qt::EditRole));
    EXPECT_TRUE(LogHas(QStringLiteral("0103< 7700 00 00")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->Player().Waiting(); }, 10000));
    // Closing the window ends the run first.
    window->close();
    EXPECT_FALSE(page->Player().Running());
    // Ending the run also resets the macro condition value to zero.
    EXPECT_EQ(MacroConditionValue, 0.0f);
}

// A caption near its 80-character limit does not fit its cell: the cell's tool tip holds the
// whole text, and a cell that shows all of its text has none. A VALUE shows as it was typed
// and as the file holds it, not in exponent form.
TEST_F(TerminalWindow, ScriptCellsShowTheirWholeText)
{
    Open();
    prompts.AnswerText(QStringLiteral("long"));
    page->NewButton()->menu()->actions()[0]->trigger();
    TScriptModel& script = page->Script();
    ASSERT_EQ(script.rowCount(), 1);
    const QString caption = QStringLiteral("Cool channel 1 to 5 K below ambient, then wait for the monitor's first chart");
    ASSERT_LE(caption.size(), 80);
    ASSERT_TRUE(script.setData(script.index(0, TScriptModel::colCaption), caption, Qt::EditRole));
    ASSERT_TRUE(script.setData(script.index(0, TScriptModel::colCommand), QStringLiteral("03"), Qt::EditRole));
    ASSERT_TRUE(script.setData(script.index(0, TScriptModel::colValue), QStringLiteral("1000000"), Qt::EditRole));
    QCoreApplication::processEvents();

    TScriptGrid* grid = page->Grid();
    const QModelIndex captionCell = script.index(0, TScriptModel::colCaption);
    const QModelIndex commandCell = script.index(0, TScriptModel::colCommand);
    const QModelIndex valueCell = script.index(0, TScriptModel::colValue);
    // As the grid draws it.
    auto shown = [&](const QModelIndex& index) {
        auto* delegate = qobject_cast<QStyledItemDelegate*>(grid->itemDelegateForIndex(index));
        return delegate ? delegate->displayText(index.data(Qt::DisplayRole), grid->locale()) : QString();
    };
    // Sends a real tool tip event to the cell's centre and returns whatever tool tip is then
    // visible.
    auto tipAt = [&](const QModelIndex& index) {
        const QPoint at = grid->visualRect(index).center();
        QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(grid->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    ASSERT_GT(grid->fontMetrics().horizontalAdvance(caption), grid->visualRect(captionCell).width())
        << "the caption fits its cell";
    // CutCellText gives the whole text only for a cell too narrow for it; for cells that show
    // everything it is empty, so they get no tool tip.
    EXPECT_EQ(grid->CutCellText(captionCell), caption);
    EXPECT_EQ(tipAt(captionCell), caption);
    EXPECT_TRUE(grid->CutCellText(commandCell).isEmpty());
    EXPECT_TRUE(grid->CutCellText(valueCell).isEmpty());
    EXPECT_EQ(shown(valueCell), QStringLiteral("1000000"));

    // Saved so, and read back so.
    QFile file(script.FileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The value is written as typed, last on its line, and the file uses CRLF line ends.
    EXPECT_TRUE(file.readAll().contains(",1000000\r\n"));
    file.close();
    QString error;
    ASSERT_TRUE(script.Open(script.FileName(), &error)) << error.toStdString();
    EXPECT_EQ(shown(script.index(0, TScriptModel::colValue)), QStringLiteral("1000000"));
    // Decimals, negatives, exponent input and comma input alike must never be displayed in
    // exponent form.
    for (const char* typed : {"0.25", "-3", "1e6", "2,5"}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(script.setData(script.index(0, TScriptModel::colValue), QString::fromLatin1(typed), Qt::EditRole));
        EXPECT_FALSE(shown(script.index(0, TScriptModel::colValue)).contains(QLatin1Char('e')));
    }
}

// A row that cannot go out is logged with the reason and ends the macro; while a macro runs,
// Send and Enter are the macro's.
TEST_F(TerminalWindow, ARowThatCannotGoOutIsLoggedAndEndsTheMacro)
{
    Open();
    prompts.AnswerText(QStringLiteral("rows"));
    page->NewButton()->menu()->actions()[0]->trigger();
    TScriptModel& script = page->Script();
    script.setData(script.index(0, TScriptModel::colCommand), QStringLiteral("03"), Qt::EditRole);
    script.setData(script.index(0, TScriptModel::colChecked), Qt::Checked, Qt::CheckStateRole);
    // Row 0 is copied, so the macro has two identical checked rows of command 03.
    script.AppendRows({script.Row(0)});
    ASSERT_EQ(script.rowCount(), 2);

    struct Case {
        const char* what;
        std::function<void()> before;   // sets the obstacle up
        QStringList log;                // what the log gains
        size_t frames;                  // what reached the controller
    };
    // Holds the device lock from outside the terminal for the second case. It is released once
    // that run has ended.
    std::unique_ptr<LockHeldElsewhere<std::recursive_mutex>> busy;
    const Case cases[] = {
        {"a manual Send still waits for its reply",
         [&] {
             // The Send waits long enough for Play to come while it does, however busy the
             // machine; the silent controller never ends that wait early.
             page->Sender().SetReplyByteMs(10000);
             sim.setFaults([] { SimFaults f; f.silent = true; return f; }());
             page->SendEdit()->setText(QStringLiteral("03"));
             QTest::mouseClick(page->SendButton(), Qt::LeftButton);
             ASSERT_TRUE(LogHas(QStringLiteral("0103> ")));
         },
         {QStringLiteral("0103> "),
          QStringLiteral("Macro row 1 (03) not sent: the terminal still waits for the reply to an earlier Send; the macro stopped.")},
         1},
        {"another transfer holds the controller",
         [&] { busy = std::make_unique<LockHeldElsewhere<std::recursive_mutex>>(window->Device()->Lock); },
         {QStringLiteral("0103>  --- busy"),
          QStringLiteral("Macro row 1 (03) not sent: the controller is busy with another transfer; the macro stopped.")},
         0},
    };
    // Each case clears both logs, sets up its obstacle and plays. It then waits for the run to
    // end, frees the lock, and restores the reply time and faults before checking.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page->Memo()->clear();
        sim.clearLog();
        c.before();
        QTest::mouseClick(page->PlayButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Player().Running(); }, 10000));
        busy.reset();
        // Up to 60 s, because the first case's manual Send waits with ten seconds a byte against a
        // silent controller.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->SendButton()->isEnabled(); }, 60000));
        page->Sender().SetReplyByteMs(kTerminalReplyByteMs);
        sim.clearFaults();
        QStringList log = page->Memo()->toPlainText().split(QLatin1Char('\n'));
        log.removeAll(QStringLiteral(" --- RX failed"));   // the manual Send's own end
        EXPECT_EQ(log, c.log);
        // Frames are counted only after the simulator has read up to a known mark. The manual Send
        // leaves its one frame; the busy case leaves none.
        const SimLineSoFar line = SimReadSoFar(sim, window->Device()->GetPortSlot(0)->Handle);
        ASSERT_TRUE(line.marked);
        EXPECT_EQ(line.frames.size(), c.frames);
    }

    // During a run neither Send nor Enter sends anything of the user's.
    script.setData(script.index(0, TScriptModel::colTime), 3600000, Qt::EditRole);
    sim.clearLog();
    QTest::mouseClick(page->PlayButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->Player().Waiting(); }, 10000));
    EXPECT_FALSE(page->SendButton()->isEnabled());
    page->SendEdit()->setText(QStringLiteral("46"));
    // Both Enter and a direct call to the Send handler are tried; neither may send the line "46".
    QTest::keyClick(page->SendEdit(), Qt::Key_Return);
    page->btSendClick();
    QCoreApplication::processEvents();
    // Checked against a point the simulator is known to have read up to, not after a pause.
    const SimLineSoFar line = SimReadSoFar(sim, window->Device()->GetPortSlot(0)->Handle);
    ASSERT_TRUE(line.marked);
    EXPECT_EQ(line.frames.size(), 1u) << "the macro's first row only";
    // Stop ends the run, and only then does Send become available again.
    QTest::mouseClick(page->StopButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->Player().Running(); }, 10000));
    EXPECT_TRUE(page->SendButton()->isEnabled());
}

// The terminal's frames on the command port are requests like any other: the connection banner
// follows what became of them, whether they come from Send or from a macro row.
TEST_F(TerminalWindow, EveryFrameOnTheCommandPortMovesTheBanner)
{
    Open();
    BannerWatch banner(window.get());
    ASSERT_TRUE(banner.Watching());
    const QString connected = banner.Now();
    ASSERT_TRUE(connected.startsWith(QLatin1String("command interface "))) << connected.toStdString();
    // Matches the no-reply banner; group 1 captures the command's two hex digits, and the
    // parenthesised name must equal cmdName.
    const QRegularExpression noReply(QStringLiteral("^no reply to 0x([0-9A-F]{2}) at \\d\\d:\\d\\d:\\d\\d \\(%1\\)$")
                                         .arg(QRegularExpression::escape(cmdName)));
    // A silent controller costs less than the terminal's two seconds a byte; an answer gets seconds.
    prompts.AnswerText(QStringLiteral("banner"));
    page->NewButton()->menu()->actions()[0]->trigger();
    TScriptModel& script = page->Script();
    script.setData(script.index(0, TScriptModel::colCommand), QStringLiteral("05"), Qt::EditRole);
    script.setData(script.index(0, TScriptModel::colChecked), Qt::Checked, Qt::CheckStateRole);
    // A zero row time lets the macro end right after its one row.
    script.setData(script.index(0, TScriptModel::colTime), 0, Qt::EditRole);

    const auto send = [&](const char* line) {
        page->SendEdit()->setText(QString::fromLatin1(line));
        QTest::mouseClick(page->SendButton(), Qt::LeftButton);
    };
    const auto play = [&] { QTest::mouseClick(page->PlayButton(), Qt::LeftButton); };
    const struct {
        const char* name;
        std::function<void()> before;   // with the controller silent
        bool silent;
        std::function<void()> act;
        const char* command;            // named in the warning; nullptr: the connected banner
    } cases[] = {
        {"a Send without a reply", nullptr, true, [&] { send("03"); }, "03"},
        {"an answered Send", nullptr, false, [&] { send("03"); }, nullptr},
        {"an answered Send after another request got none", [&] { window->Device()->Ping(); }, false,
         [&] { send("04"); }, nullptr},
        {"a macro row without a reply", nullptr, true, play, "05"},
        {"an answered macro row", nullptr, false, play, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The before-step runs against a silent controller and must leave the no-reply banner,
        // whose frame is read past before the log is cleared.
        if (c.before) {
            sim.setFaults([] { SimFaults f; f.silent = true; return f; }());
            c.before();
            ASSERT_TRUE(QTest::qWaitFor([&] { return noReply.match(banner.Now()).hasMatch(); }, 10000))
                << banner.Now().toStdString();
            // Its frame is in the simulator's log before the log is cleared.
            ASSERT_TRUE(SimReadSoFar(sim, window->Device()->GetPortSlot(0)->Handle).marked);
        }
        if (c.silent)
            sim.setFaults([] { SimFaults f; f.silent = true; return f; }());
        else
            sim.clearFaults();
        // The reply time per byte is set by whether the controller answers, so a silent case ends
        // quickly and an answered one gets seconds.
        page->Sender().SetReplyByteMs(uint32_t((c.silent ? peer::kSilent : peer::kAnswers).count()));
        sim.clearLog();
        c.act();
        // The exchange is over only when neither the player nor the sender runs and Send is
        // enabled again.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !page->Player().Running() && !page->Sender().Running() && page->SendButton()->isEnabled(); },
            10000));
        const SimLineSoFar line = SimReadSoFar(sim, window->Device()->GetPortSlot(0)->Handle);
        ASSERT_TRUE(line.marked);
        EXPECT_EQ(line.frames.size(), 1u) << "the terminal's frame, and nothing else";
        if (c.command) {
            // The note reaches the window before the exchange's end does; waited for all the same.
            EXPECT_TRUE(QTest::qWaitFor([&] { return noReply.match(banner.Now()).hasMatch(); }, 10000))
                << banner.Now().toStdString();
            // The warning names the command of the frame that went unanswered: 03 for the Send, 05
            // for the macro row.
            EXPECT_EQ(noReply.match(banner.Now()).captured(1), QString::fromLatin1(c.command));
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return banner.Now() == connected; }, 10000)) << banner.Now().toStdString();
        }
    }
    sim.clearFaults();
}
} // namespace
