// The program manager in the real main window against the simulated controller: opening it,
// reading, editing, saving, marking and clearing programs, program files, and what it does with
// failed reads, cancels and a new connection.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "tests/pages/PagesWindowFixture.h"
#include "app/common/BusyNote.h"
#include "app/common/StaleMark.h"
#include "app/pages/program/ProgramGrid.h"
#include "app/pages/program/ProgramPage.h"
#include "app/pages/program/ProgramTableModel.h"

namespace {
void PutLine(SimCommandSet& commands, int program, int line, float val, uint16_t time, uint8_t modeNext, uint8_t nextLine)
{
    commands.edit([&](SimCommandState& s) {
        auto& mem = s.memory[0];
        if (mem.empty())
            mem.assign(65536, 0xFF);
        const auto bytes = Bytes({}, {val}, {uint8_t(time >> 8), uint8_t(time), modeNext, nextLine});
        std::copy(bytes.begin(), bytes.end(), mem.begin() + ProgramLineAddress(program, line));
    });
}

class ProgramPage : public PagesWindow {
protected:
    TProgramPage* Pm() { return Page<TProgramPage>("TabProgram"); }
    // "5. Program Manager" (on the program of `tag`), waiting for its transfers.
    void Open(std::optional<int> tag = std::nullopt)
    {
        if (tag)
            Act("actReadProgram")->setProperty("Tag", *tag);
        Act("actReadProgram")->trigger();
        Pm()->FinishTransfers();
    }
    void Click(const char* button)
    {
        QTest::mouseClick(Pm()->Button(QString::fromLatin1(button)), Qt::LeftButton);
        Pm()->FinishTransfers();
    }
    // The request fields of every 0x45 frame: operation, program, line/status.
    std::vector<std::array<uint8_t, 3>> Requests45()
    {
        std::vector<std::array<uint8_t, 3>> out;
        for (const auto& p : PayloadsOf(sim, 0x45))
            out.push_back({p[0], p[1], p[2]});
        return out;
    }
    // Edits a cell as the grid would.
    bool Edit(int program, int line, int column, const QVariant& value)
    {
        QAbstractItemModel* proxy = Pm()->Grid(program)->model();
        return proxy->setData(proxy->index(line, column), value);
    }
};

TEST_F(ProgramPage, OpeningReadsEveryStatusThenShowsAndReadsTheAskedProgram)
{
    commands->edit([](SimCommandState& s) {
        s.programStatus.fill(255);
        s.programStatus[0] = 0;
    });
    Connect();
    StatusFor(sim, 0x45, 1, 4, 0x0010);   // program 4: neither its status nor its lines read
    Open();
    EXPECT_EQ(Shown(), Pm());
    EXPECT_EQ(Requests45().size(), 16u + 50u);
    EXPECT_EQ(Pm()->State(0), TProgramPage::TabState::Valid);
    EXPECT_EQ(Pm()->State(1), TProgramPage::TabState::NotValid);
    EXPECT_EQ(Pm()->State(4), TProgramPage::TabState::Unknown);
    EXPECT_TRUE(Pm()->Model(0)->Loaded());
    EXPECT_FALSE(Pm()->ProgressBox()->isVisible());
    EXPECT_TRUE(Pm()->Tabs()->isEnabled());

    // "Show prog" with program 7: tab 7, read once; later the menu opens it on tab 7 again.
    sim.clearLog();
    Open(7);
    EXPECT_EQ(Pm()->ShownProgram(), 7);
    EXPECT_EQ(Requests45().size(), 16u + 50u);
    EXPECT_EQ(Requests45().back(), (std::array<uint8_t, 3>{1, 7, 49}));
    sim.clearLog();
    Open();
    EXPECT_EQ(Pm()->ShownProgram(), 7);
    EXPECT_EQ(Requests45().size(), 16u) << "a program read before is not read again";
}

TEST_F(ProgramPage, EditedLinesAreWrittenBySaveWhichThenMarksTheProgramValid)
{
    PutLine(*commands, 0, 2, 300.0f, 60, 0x20, 3);
    Connect();
    Open();
    EXPECT_TRUE(Edit(0, 2, TProgramTableModel::colVal, Pm()->Model(0)->data(Pm()->Model(0)->index(2, 2), Qt::EditRole)));
    EXPECT_FALSE(Pm()->Model(0)->AnyChanged()) << "the same value again marks nothing";
    EXPECT_TRUE(Edit(0, 2, TProgramTableModel::colTime, 90));
    EXPECT_TRUE(Edit(0, 9, TProgramTableModel::colMode, 4));
    EXPECT_FALSE(Edit(0, 9, TProgramTableModel::colNextProgLine, 50)) << "refused";
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].caption, QStringLiteral("Input ERROR!"));
    Pm()->SelectLine(2);
    EXPECT_TRUE(Pm()->Button("btSavePrgLine")->isEnabled());
    Pm()->SelectLine(3);
    EXPECT_FALSE(Pm()->Button("btSavePrgLine")->isEnabled());

    sim.clearLog();
    Click("BtnSave");
    const auto sent = Requests45();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (std::array<uint8_t, 3>{0, 0, 2}));
    EXPECT_EQ(sent[1], (std::array<uint8_t, 3>{0, 0, 9}));
    EXPECT_EQ(sent[2], (std::array<uint8_t, 3>{2, 0, 0}));
    EXPECT_FALSE(Pm()->Model(0)->AnyChanged());
    EXPECT_EQ(Pm()->State(0), TProgramPage::TabState::Valid);

    // Marking follows only an answer.
    sim.clearLog();
    Click("Btn1");
    EXPECT_EQ(Requests45(), (std::vector<std::array<uint8_t, 3>>{{2, 0, 255}}));
    EXPECT_EQ(Pm()->State(0), TProgramPage::TabState::NotValid);
    StatusFor(sim, 0x45, 0, 2, 0x0010);
    prompts.Forget();
    Click("BtnFinish");
    EXPECT_EQ(Pm()->State(0), TProgramPage::TabState::NotValid);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("Program 0: status not set: controller status 0x0010")));
}

TEST_F(ProgramPage, ClearWritesTheLinesEightBytesUpToTheLastLineOfTheLastProgram)
{
    PutLine(*commands, 15, 48, 1.0f, 1, 0x20, 0);
    PutLine(*commands, 15, 49, 2.0f, 2, 0x20, 0);
    Connect();
    Open(15);
    for (int line : {49, 48}) {
        Pm()->SelectLine(line);
        sim.clearLog();
        Click("BtnClear");
        const auto writes = PayloadsOf(sim, 0x44);
        ASSERT_EQ(writes.size(), 8u) << line;
        for (int i = 0; i < 8; ++i) {
            const int address = 6016 + line * 8 + i;   // 15 * 400 + 16 + line * 8
            EXPECT_EQ(writes[i], (std::vector<uint8_t>{0, 0, uint8_t(address >> 8), uint8_t(address), 0xFF})) << line;
        }
        EXPECT_EQ(Requests45(), (std::vector<std::array<uint8_t, 3>>{{1, 15, uint8_t(line)}}));
        EXPECT_TRUE(std::isnan(Pm()->Model(15)->RowAt(line).Line.Val)) << "read back erased";
        EXPECT_EQ(Pm()->Model(15)->RowAt(line).Line.StateImage(), -1);
    }

    // The first byte that fails ends the clearing; the line is still read back.
    Pm()->SelectLine(47);
    StatusFor(sim, 0x44, 3, uint8_t((6016 + 47 * 8 + 3) & 0xFF), 0x0010);
    sim.clearLog();
    prompts.Forget();
    Click("BtnClear");
    EXPECT_EQ(PayloadsOf(sim, 0x44).size(), 4u);
    EXPECT_EQ(Requests45().size(), 1u);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.contains(QStringLiteral("clearing stopped at byte 3")));
}

TEST_F(ProgramPage, AProgramSavedToAFileLoadsIntoAnotherProgramWithItsOwnJumpsFollowingIt)
{
    PutLine(*commands, 3, 0, 300.0f, 10, 0x33, 1);   // jumps within program 3
    PutLine(*commands, 3, 1, 310.0f, 20, 0x37, 0);   // jumps to program 7
    for (int line = 3; line < 50; ++line)
        PutLine(*commands, 3, line, 250.0f + line, 5, 0x23, uint8_t(line));
    // Line 2 stays erased: its value is saved as NAN and loading leaves the target's line 2 alone.
    PutLine(*commands, 5, 2, 42.0f, 42, 0x40, 0);
    Connect();
    Open(3);
    const QString path = home.path() + QStringLiteral("/p3.csv");
    prompts.AnswerText(path);
    Click("BtnSaveAll");
    ASSERT_TRUE(QFile::exists(path)) << Pm()->StatusLabel()->text();

    Pm()->Tabs()->setCurrentIndex(5);
    Pm()->FinishTransfers();
    Pm()->Model(5)->SetTag(0);   // as after a Refresh: the load reads the program first
    sim.clearLog();
    prompts.AnswerText(path);
    Click("BtnOpen");
    EXPECT_EQ(Requests45().size(), 50u);
    const TProgramTableModel& five = *Pm()->Model(5);
    EXPECT_EQ(five.RowAt(0).Line.NextProgNum, 5) << "a jump within the program follows it";
    EXPECT_EQ(five.RowAt(1).Line.NextProgNum, 15) << "a jump elsewhere goes to program 15";
    EXPECT_FLOAT_EQ(five.RowAt(2).Line.Val, 42.0f) << "NAN left the line alone";
    EXPECT_FALSE(five.RowAt(2).IsChanged);
    EXPECT_EQ(five.ChangedLines().size(), 49u);

    // Into the program it came from every jump stays.
    Pm()->Tabs()->setCurrentIndex(3);
    prompts.AnswerText(path);
    Click("BtnOpen");
    EXPECT_EQ(Pm()->Model(3)->RowAt(1).Line.NextProgNum, 7);

    // The grouping view orders the lines by Val (an unread or erased line last), off by default.
    EXPECT_FALSE(Pm()->GroupingToggle()->isChecked());
    Pm()->GroupingToggle()->setChecked(true);
    QAbstractItemModel* view = Pm()->Grid(3)->model();
    EXPECT_EQ(view->index(0, TProgramTableModel::colLineNum).data().toInt(), 3);
    Pm()->GroupingToggle()->setChecked(false);
    EXPECT_EQ(view->index(0, TProgramTableModel::colLineNum).data().toInt(), 0);
}

TEST_F(ProgramPage, AFileWithTheWrongRecordCountChangesNothing)
{
    Connect();
    Open();
    const QString path = home.path() + QStringLiteral("/short.csv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PROGRAMNUM,LINENUM,VAL,TIME,MODE,NEXTPROGNUM,NEXTPROGLINE,STATEIMAGE,ISCHANGED\r\n");
    for (int i = 0; i < 49; ++i)
        f.write(QByteArray("0,") + QByteArray::number(i) + ",1,1,2,0,0,117,1\r\n");
    f.close();
    prompts.AnswerText(path);
    Click("BtnOpen");
    ASSERT_EQ(prompts.Count(), 2);
    EXPECT_EQ(prompts.Questions()[1].caption, QStringLiteral("Bad prg file"));
    EXPECT_EQ(prompts.Questions()[1].text, QStringLiteral("records count in file must be equal 50."));
    EXPECT_EQ(prompts.Questions()[1].icon, QMessageBox::Critical);
    EXPECT_FALSE(Pm()->Model(0)->AnyChanged());
}

TEST_F(ProgramPage, ALineNotReadStaysEmptyAndReadOnlyAndTheProgramCannotGoToAFile)
{
    Connect();
    StatusFor(sim, 0x45, 2, 3, 0x0010);
    Open();
    const TProgramTableModel& zero = *Pm()->Model(0);
    EXPECT_FALSE(zero.RowAt(3).Read);
    EXPECT_FALSE(zero.flags(zero.index(3, TProgramTableModel::colTime)) & Qt::ItemIsEditable);
    EXPECT_EQ(zero.Tag(), 0);
    EXPECT_TRUE(Pm()->StatusLabel()->text().contains(QStringLiteral("lines 3 not read")));
    Click("BtnSaveAll");
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].kind, ScriptedPrompter::Asked::Message) << "no file dialog";
}

TEST_F(ProgramPage, CancelEndsTheReadingAndTheProgramStaysUnread)
{
    Connect();
    Open();
    // The user presses Cancel while line 2 is on its way back.
    TProgramPage* page = Pm();
    Intercept(sim, 0x45, 2, 2, [page](const SimRequest& r, const SimHandler& original) {
        QMetaObject::invokeMethod(page->ProgressBox()->findChild<QPushButton*>(), "click", Qt::QueuedConnection);
        for (int i = 0; i < 5000 && !page->Transfer()->CancelRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return original(r);
    });
    sim.clearLog();
    QTest::mouseClick(Pm()->Button(QStringLiteral("BtnRefresh")), Qt::LeftButton);
    EXPECT_TRUE(Pm()->ProgressBox()->isVisible());
    EXPECT_FALSE(Pm()->Tabs()->isEnabled()) << "the page is locked while the worker runs";
    Pm()->FinishTransfers();
    // Lines 0 to 2 were asked, none after. Line 2 may have gone out twice: its reply waits for
    // the click to be taken, which a busy machine can make longer than the reply wait.
    std::vector<uint8_t> asked;
    for (const auto& r : Requests45())
        if (asked.empty() || asked.back() != r[2])
            asked.push_back(r[2]);
    EXPECT_EQ(asked, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_FALSE(Pm()->Model(0)->Loaded());
    EXPECT_TRUE(Pm()->Model(0)->RowAt(2).Read);
    EXPECT_FALSE(Pm()->Model(0)->RowAt(3).Read);
    EXPECT_TRUE(Pm()->StatusLabel()->text().contains(QStringLiteral("Reading cancelled.")));
    EXPECT_TRUE(Pm()->Tabs()->isEnabled());
    EXPECT_FALSE(Pm()->ProgressBox()->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait after Cancel has ended";
}

TEST_F(ProgramPage, ANewConnectionMakesEveryTabUnreadAfterAskingAboutUnsavedLines)
{
    Connect();
    Open();
    ASSERT_TRUE(Edit(0, 4, TProgramTableModel::colTime, 77));
    prompts.AnswerButton(QMessageBox::No);   // keep them
    QTest::mouseClick(window->PortPanel()->CloseButton(), Qt::LeftButton);
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_TRUE(prompts.Questions()[0].text.startsWith(QStringLiteral("Programs 0 have lines not written")));
    EXPECT_TRUE(Pm()->Model(0)->RowAt(4).IsChanged);
    for (int p = 0; p < kProgramCount; ++p)
        EXPECT_EQ(Pm()->State(p), TProgramPage::TabState::Unknown) << p;
}

// Holds the window's thread, at the moment the page locks itself for a transfer, until the
// worker has ended: the transfer's result is then waiting in the event queue before the page
// has finished starting it, as after a short Save on a fast line.
class ResultBeforeTheBoxIsUp : public QObject {
public:
    explicit ResultBeforeTheBoxIsUp(TProgramPage* page) : page_(page) { page->Tabs()->installEventFilter(this); }
    ~ResultBeforeTheBoxIsUp() override { page_->Tabs()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && !page_->Tabs()->isEnabled() && page_->Transfer())
            for (int i = 0; i < 5000 && page_->Transfer()->Running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return QObject::eventFilter(watched, event);
    }

private:
    TProgramPage* page_;
};

TEST_F(ProgramPage, AShortSaveLeavesNoProgressBoxBehind)
{
    Connect();
    Open();   // the box has been up once
    ResultBeforeTheBoxIsUp hold(Pm());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Edit(0, 2, TProgramTableModel::colTime, 90 + round));
        Click("BtnSave");
        EXPECT_FALSE(Pm()->ProgressBox()->isVisible()) << "round " << round;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing waits for a Cancel";
        EXPECT_TRUE(Pm()->StatusLabel()->text().contains(QStringLiteral("1 line written"))) << Pm()->StatusLabel()->text();
        EXPECT_TRUE(Pm()->Tabs()->isEnabled());
    }
}

TEST_F(ProgramPage, EachOneLineActionOnASilentControllerStopsAtItsCommandAndSaysSo)
{
    PutLine(*commands, 0, 5, 300.0f, 10, 0x20, 6);
    Connect();
    Open();
    const SimHandler answer44 = sim.handler(0x44), answer45 = sim.handler(0x45);
    const struct {
        const char* button;
        uint8_t command;      // the command that gets no reply...
        size_t at;            // ...for requests with this payload byte...
        uint8_t key;          // ...equal to this
        size_t frames44, frames45;   // every frame sent, the tries of the silent one included
        const char* says;
    } cases[] = {
        {"BtnFinish", 0x45, 0, 2, 0, 3, "Program 0: status not set: no reply"},
        {"Btn1", 0x45, 0, 2, 0, 3, "Program 0: status not set: no reply"},
        {"btSavePrgLine", 0x45, 0, 0, 0, 3, "Program 0, line 5: not written: no reply"},
        {"BtnClear", 0x44, 3, 16 + 5 * 8 + 2, 2 + 2, 0, "Program 0, line 5: clearing stopped at byte 2 (address 58): no reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        Pm()->SelectLine(5);
        if (QLatin1String(c.button) == QLatin1String("btSavePrgLine"))
            ASSERT_TRUE(Edit(0, 5, TProgramTableModel::colTime, 11));
        SilentFor(sim, c.command, c.at, c.key);
        sim.clearLog();
        prompts.Forget();
        QTest::mouseClick(Pm()->Button(QString::fromLatin1(c.button)), Qt::LeftButton);
        // The window's thread is free while the worker waits: busy cursor and a note first,
        // then the box with Cancel.
        EXPECT_TRUE(Pm()->TransferActive());
        EXPECT_FALSE(TBusyNote::Current().isEmpty());
        EXPECT_TRUE(QTest::qWaitFor([&] { return Pm()->ProgressBox()->isVisible(); }, 5000));
        EXPECT_TRUE(TBusyNote::Current().isEmpty()) << "the box takes over from the busy cursor";
        Pm()->FinishTransfers();
        EXPECT_FALSE(Pm()->ProgressBox()->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(PayloadsOf(sim, 0x44).size(), c.frames44);
        EXPECT_EQ(PayloadsOf(sim, 0x45).size(), c.frames45) << "nothing after the command without a reply";
        ASSERT_EQ(prompts.Count(), 1);
        EXPECT_TRUE(prompts.Questions()[0].text.contains(QString::fromLatin1(c.says))) << prompts.Questions()[0].text;
        sim.setHandler(0x44, answer44);
        sim.setHandler(0x45, answer45);
    }
    // What the silence left behind: a mark nobody knows, a line still to write, a line shown as old.
    EXPECT_EQ(Pm()->State(0), TProgramPage::TabState::Unknown);
    EXPECT_TRUE(Pm()->Tabs()->tabToolTip(0).contains(QStringLiteral("no reply")));
    const TProgramTableModel& zero = *Pm()->Model(0);
    EXPECT_TRUE(zero.RowAt(5).IsChanged);
    EXPECT_TRUE(zero.data(zero.index(5, TProgramTableModel::colVal), Qt::ToolTipRole).toString().startsWith(QStringLiteral("Old value: ")));
    // A Refresh reads it afresh and the mark goes.
    prompts.AnswerButton(QMessageBox::Yes);   // the changed line may go
    Click("BtnRefresh");
    EXPECT_TRUE(zero.data(zero.index(5, TProgramTableModel::colVal), Qt::ToolTipRole).isNull());
}

// A status pass that failed leaves the tabs unknown; the lines of a program read before stay, but
// greyed as old with the cause, until the program is read again (a later pass that works reads
// statuses, not lines).
TEST_F(ProgramPage, LinesReadBeforeAFailedStatusPassAreShownAsOldUntilReadAgain)
{
    PutLine(*commands, 0, 5, 300.0f, 10, 0x20, 6);
    Connect();
    Open();
    const TProgramTableModel& zero = *Pm()->Model(0);
    const QModelIndex val = zero.index(5, TProgramTableModel::colVal);
    auto tip = [&] { return zero.data(val, Qt::ToolTipRole).toString(); };
    ASSERT_TRUE(zero.Loaded());
    ASSERT_EQ(zero.data(val).toString(), QStringLiteral("300.00"));
    const QVariant freshColour = zero.data(val, Qt::ForegroundRole);

    const SimHandler answer45 = sim.handler(0x45);
    const struct {
        const char* name;
        std::function<void()> fault;   // on the status request of program 0
        const char* cause;
    } cases[] = {
        {"silent", [&] { SilentFor(sim, 0x45, 1, 0); }, "Old value: status not read: no reply"},
        {"refused", [&] { StatusFor(sim, 0x45, 1, 0, 0x0010); }, "Old value: status not read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(tip().isEmpty()) << tip().toStdString();
        ASSERT_TRUE(Edit(0, 6, TProgramTableModel::colTime, 11));   // the user's own value, not written
        c.fault();
        prompts.Forget();
        Open();
        EXPECT_EQ(Pm()->State(0), TProgramPage::TabState::Unknown);
        EXPECT_EQ(zero.data(val).toString(), QStringLiteral("300.00")) << "the line read before stays";
        EXPECT_TRUE(tip().startsWith(QString::fromLatin1(c.cause))) << tip().toStdString();
        EXPECT_TRUE(tip().endsWith(QStringLiteral("; Refresh reads the program again"))) << tip().toStdString();
        EXPECT_EQ(zero.data(val, Qt::ForegroundRole).value<QColor>(), StaleColour());
        EXPECT_FALSE(Pm()->Model(1)->RowAt(5).Read) << "a program never read shows nothing, old or new";
        EXPECT_TRUE(zero.data(zero.index(6, TProgramTableModel::colTime), Qt::ToolTipRole).isNull())
            << "a changed line holds the user's values, not old ones";

        sim.setHandler(0x45, answer45);
        Open();
        EXPECT_NE(Pm()->State(0), TProgramPage::TabState::Unknown);
        EXPECT_TRUE(tip().startsWith(QString::fromLatin1(c.cause))) << "a status is no reading of the lines";
        prompts.AnswerButton(QMessageBox::Yes);   // the changed line may go
        Click("BtnRefresh");
        EXPECT_TRUE(tip().isEmpty()) << tip().toStdString();
        EXPECT_EQ(zero.data(val, Qt::ForegroundRole), freshColour);
    }
}

TEST_F(ProgramPage, ManyFailedLinesAreSummedUpAndTheGridKeepsItsHeight)
{
    Connect();
    Intercept(sim, 0x45, 0, 1, [](const SimRequest&, const SimHandler&) { return SimWithStatus({}, 0x0010); });
    Open();
    const QString text = Pm()->StatusLabel()->text();
    EXPECT_EQ(text.count(QStringLiteral("<br>")), 3) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("and 48 more (51 problems in all)."))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<font color=\"#b00000\">Program 0: lines 0-49 not read;"))) << text.toStdString();
    EXPECT_EQ(Pm()->StatusLabel()->toolTip().count(QLatin1Char('\n')), 50) << "every problem in the tool tip";
    EXPECT_LT(Pm()->StatusLabel()->height(), Pm()->Grid(0)->height());
}

TEST_F(ProgramPage, EditingACellInOneGridConcernsThatGridAlone)
{
    PutLine(*commands, 0, 2, 300.0f, 60, 0x20, 3);
    Connect();
    Open();
    QStringList warnings;
    static QStringList* sink = nullptr;
    sink = &warnings;
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink)
            *sink << m;
    });
    QTableView* grid = Pm()->Grid(0);
    const QModelIndex cell = grid->model()->index(2, TProgramTableModel::colTime);
    grid->setCurrentIndex(cell);
    grid->edit(cell);
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("95"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate hands the value over on the next turn of the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Pm()->Model(0)->RowAt(2).Line.Time == 95; }, 5000));
    qInstallMessageHandler(before);
    sink = nullptr;
    EXPECT_EQ(Pm()->Model(0)->RowAt(2).Line.Time, 95);
    EXPECT_TRUE(Pm()->Model(0)->RowAt(2).IsChanged);
    EXPECT_TRUE(warnings.filter(QStringLiteral("does not belong to this view")).isEmpty()) << warnings.join('\n').toStdString();
}
} // namespace
