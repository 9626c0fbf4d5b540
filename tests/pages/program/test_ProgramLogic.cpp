// The program manager without its window: the line model, the program file and the worker's
// transfers against the simulated controller.
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QPalette>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>

#include "tests/pages/PagesTestSupport.h"
#include "app/pages/program/ProgramFile.h"
#include "app/pages/program/ProgramLine.h"
#include "app/pages/program/ProgramTableModel.h"
#include "app/pages/program/ProgramTransfer.h"
#include "tests/sim/SimLink.h"

namespace {
// Puts a line into the simulated controller's memory, as the controller keeps it.
void PutLine(SimCommandSet& commands, int program, int line, float val, uint16_t time, uint8_t modeNext, uint8_t nextLine)
{
    // The edit callback changes the simulated controller state in place; memory bank 0 is the one
    // the program lines are read from and written to.
    commands.edit([&](SimCommandState& s) {
        auto& mem = s.memory[0];
        if (mem.empty())
            mem.assign(65536, 0xFF);
        const size_t at = size_t(ProgramLineAddress(program, line));
        // The layout is the float value, then the time high byte first, then the mode/next-program
        // byte and the next-line byte; for example, time 100 gives 0x00, 0x64.
        const auto bytes = Bytes({}, {val}, {uint8_t(time >> 8), uint8_t(time), modeNext, nextLine});
        // The caller must keep the address plus the line's bytes inside the 65536-byte bank.
        std::copy(bytes.begin(), bytes.end(), mem.begin() + long(at));
    });
}

TEST(ProgramLine, WireBytesSplitIntoTheGridsFieldsAndBack)
{
    const struct {
        uint8_t modeNext, nextLine;
        int mode, nextProg, nextLineValue, stateImage;
    } cases[] = {
        {0x3F, 49, 3, 15, 49, kLinkMark},   // the last valid place still gets the link mark
        {0x3F, 50, 3, 15, 50, -1},
        {0xFF, 0xFF, -1, 15, -1, -1},       // erased memory
        {0x85, 0, -8, 5, 0, kLinkMark},     // a signed nibble
        {0x20, 7, 2, 0, 7, kLinkMark},
    };
    // Each case is checked both ways: FromWire splits the bytes, and ModeNextByte/NextLineByte
    // must rebuild exactly the same two bytes, including erased 0xFF.
    for (const auto& c : cases) {
        const TProgramLine l = TProgramLine::FromWire(1.5f, 10, c.modeNext, c.nextLine);
        EXPECT_EQ(l.Mode, c.mode) << int(c.modeNext);
        EXPECT_EQ(l.NextProgNum, c.nextProg) << int(c.modeNext);
        EXPECT_EQ(l.NextProgLine, c.nextLineValue) << int(c.nextLine);
        EXPECT_EQ(l.StateImage(), c.stateImage) << int(c.modeNext) << "/" << int(c.nextLine);
        EXPECT_EQ(l.ModeNextByte(), c.modeNext);
        EXPECT_EQ(l.NextLineByte(), c.nextLine);
    }
    EXPECT_EQ(ProgramLineAddress(15, 49), 6408);
    EXPECT_EQ(ProgramLineAddress(15, 49) + 8, kProgramAreaEnd);
}

TEST(ProgramTableModel, EditsAreCheckedAndOnlyRealChangesMarkTheLine)
{
    TProgramTableModel model(4);
    // The fields are value, time, mode, next program and next line; this is the row that every
    // edit below works on.
    model.SetLine(0, TProgramLine{300.25f, 60, 2, 4, 1});
    // nullopt stands for a line that was never read, and the model must show it as empty and
    // read-only.
    model.SetLine(1, std::nullopt);
    QString refused;
    // The last refusal message is captured, so an empty string after an edit means the model
    // accepted it.
    QObject::connect(&model, &TProgramTableModel::EditRefused, [&](const QString& r) { refused = r; });
    auto cell = [&](int row, int column) { return model.index(row, column); };

    // The text shown in edit mode is typed straight back; because it matches the stored value, the
    // row must not count as changed.
    EXPECT_TRUE(model.setData(cell(0, TProgramTableModel::colVal), model.data(cell(0, TProgramTableModel::colVal), Qt::EditRole)));
    EXPECT_FALSE(model.RowAt(0).IsChanged) << "the value typed again as it was";
    EXPECT_FALSE(model.flags(cell(1, TProgramTableModel::colVal)) & Qt::ItemIsEditable) << "an unread line is read-only";
    EXPECT_FALSE(model.flags(cell(0, TProgramTableModel::colLineNum)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.data(cell(1, TProgramTableModel::colVal)).isNull()) << "no default passes for data";

    // The edits are applied in order to row 0, so accepted ones build up. Time must be 0..65535.
    // Values that overflow a float, and NaN, are refused, while "12,5" is read with a decimal
    // comma as 12.5. Mode 1 is refused and mode 7 is accepted. Next program stops at 15 and next
    // line stops at 49.
    const struct {
        int column;
        QVariant value;
        bool accepted;
    } edits[] = {
        {TProgramTableModel::colTime, 65535, true},   {TProgramTableModel::colTime, 65536, false},
        {TProgramTableModel::colTime, -1, false},     {TProgramTableModel::colVal, "1e39", false},
        {TProgramTableModel::colVal, "nan", false},   {TProgramTableModel::colVal, "12,5", true},
        {TProgramTableModel::colMode, 1, false},      {TProgramTableModel::colMode, 7, true},
        {TProgramTableModel::colNextProgNum, 16, false}, {TProgramTableModel::colNextProgLine, 50, false},
        {TProgramTableModel::colNextProgLine, 49, true},
    };
    for (const auto& e : edits) {
        refused.clear();
        // A snapshot taken before each edit shows that a refused edit leaves every field of the
        // line untouched.
        const TProgramLine before = model.RowAt(0).Line;
        EXPECT_EQ(model.setData(cell(0, e.column), e.value), e.accepted) << e.column << " " << e.value.toString().toStdString();
        EXPECT_EQ(refused.isEmpty(), e.accepted) << e.column;
        if (!e.accepted)
            EXPECT_TRUE(model.RowAt(0).Line == before);
    }
    // At least one accepted edit changed a real value, so the row is now marked changed.
    EXPECT_TRUE(model.RowAt(0).IsChanged);
    EXPECT_FLOAT_EQ(model.RowAt(0).Line.Val, 12.5f);
    // Colours: the changed mark wins over the link mark.
    EXPECT_EQ(model.data(cell(0, TProgramTableModel::colTime), Qt::BackgroundRole).value<QColor>(),
              QApplication::palette().color(QPalette::ToolTipBase));
    // A fresh unchanged row whose next line, 0, is in range shows the link-mark colour instead.
    model.SetLine(2, TProgramLine{1.0f, 1, 0, 0, 0});
    EXPECT_EQ(model.data(cell(2, TProgramTableModel::colTime), Qt::BackgroundRole).value<QColor>(), QColor(203, 254, 214));
}
} // namespace

namespace {
std::vector<TProgramRecord> SampleProgram(int program)
{
    std::vector<TProgramRecord> records;
    for (int i = 0; i < kProgramLines; ++i) {
        TProgramRecord r;
        r.ProgramNum = program;
        r.LineNum = i;
        r.Line = TProgramLine{float(i) + 0.1f, i * 10, 2, program, (i + 1) % 50};
        // The state image is taken from the line itself, so it matches what the grid would show
        // for it.
        r.StateImage = r.Line.StateImage();
        records.push_back(r);
    }
    records[5].Line = TProgramLine::FromWire(std::nanf(""), 65535, 0xFF, 0xFF);   // an erased line
    records[5].StateImage = -1;
    return records;
}

// Each test gets its own temporary directory, which is removed together with the files written
// into it.
class ProgramFileTest : public ::testing::Test {
protected:
    QString Path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }
    // An ASSERT inside this helper returns only from the helper, not from the test that called it.
    void WriteText(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir dir;
};

TEST_F(ProgramFileTest, AProgramGoesToDiskAndBackAsItWas)
{
    QString error;
    ASSERT_TRUE(WriteProgramFile(Path("p.csv"), SampleProgram(3), &error)) << error;
    QFile f(Path("p.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting on '\n' keeps the '\r' of each CRLF line end, which is why the expected lines end
    // with it.
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_EQ(lines[0], "PROGRAMNUM,LINENUM,VAL,TIME,MODE,NEXTPROGNUM,NEXTPROGLINE,STATEIMAGE,ISCHANGED\r");
    EXPECT_EQ(lines[1], "3,0,0.1,0,2,3,1,117,1\r") << "the shortest text that reads back the same single";
    // The erased line is written as NAN with the erased fields -1, 15, -1 and state -1.
    EXPECT_EQ(lines[6], "3,5,NAN,65535,-1,15,-1,-1,1\r");
    // The last line end leaves an empty item after the 50 records, which makes 52 items.
    EXPECT_EQ(lines.size(), 52) << "header, 50 records, and the last line end";

    TProgramFileError fileError;
    const auto back = ReadProgramFile(Path("p.csv"), &fileError);
    ASSERT_TRUE(back) << fileError.Message;
    ASSERT_EQ(back->size(), 50u);
    EXPECT_FLOAT_EQ((*back)[0].Line.Val, 0.1f);
    // A NAN read from the file becomes kNanFileValue, a real number, so exact equality works here
    // where it would fail for a NaN.
    EXPECT_EQ((*back)[5].Line.Val, kNanFileValue) << "NAN reads as 65535";
    EXPECT_EQ((*back)[49].Line.NextProgLine, 0);
    EXPECT_TRUE((*back)[2].IsChanged);
}

TEST_F(ProgramFileTest, AFileThatIsNotAProgramIsRefusedWithTheLineAtFault)
{
    const QByteArray header = "PROGRAMNUM,LINENUM,VAL,TIME,MODE,NEXTPROGNUM,NEXTPROGLINE,STATEIMAGE,ISCHANGED\r\n";
    // body writes count valid records of program 2, numbered by i, and uses the special callback's
    // text instead whenever it returns a non-empty line.
    auto body = [](int count, std::function<QByteArray(int)> special = {}) {
        QByteArray out;
        for (int i = 0; i < count; ++i) {
            QByteArray line = special ? special(i) : QByteArray();
            out += line.isEmpty() ? QByteArray("2,") + QByteArray::number(i) + ",300.5,10,3,2,0,117,0\r\n" : line;
        }
        return out;
    };
    // at builds a callback that replaces only record which, so each case has exactly one faulty
    // line.
    auto at = [](int which, const char* text) {
        return [which, text](int i) { return i == which ? QByteArray(text) : QByteArray(); };
    };
    const struct {
        const char* what;
        QByteArray text;
        bool countWrong;
        const char* message;
    } cases[] = {
        {"49 records", header + body(49), true, "records count in file must be equal 50."},
        {"51 records", header + body(51), true, "records count in file must be equal 50."},
        {"line number", header + body(50, at(7, "2,8,300.5,10,3,2,0,117,0\r\n")), false, "line 9: LINENUM is 8 where line 7 belongs"},
        {"mixed programs", header + body(50, at(3, "4,3,300.5,10,3,2,0,117,0\r\n")), false,
         "line 5: PROGRAMNUM 4 differs from the first record's 2"},
        {"program 16", header + body(50, at(0, "16,0,300.5,10,3,2,0,117,0\r\n")), false,
         "line 2: PROGRAMNUM \"16\" is not a whole number from 0 to 15"},
        {"value", header + body(50, at(1, "2,1,inf,10,3,2,0,117,0\r\n")), false,
         "line 3: VAL \"inf\" is neither a finite number nor NAN"},
        {"time", header + body(50, at(1, "2,1,1,65536,3,2,0,117,0\r\n")), false,
         "line 3: TIME \"65536\" is not a whole number from 0 to 65535"},
        {"mode", header + body(50, at(1, "2,1,1,5,16,2,0,117,0\r\n")), false,
         "line 3: MODE \"16\" is not a whole number from -8 to 15"},
        // A mode the grid does not offer would be written as it came and the program marked valid.
        {"mode 9", header + body(50, at(1, "2,1,1,5,9,2,0,117,0\r\n")), false,
         "line 3: MODE 9 is not one of the modes of the list (0, 2, 3, 4, 5, 6, 7)"},
        {"mode 1", header + body(50, at(4, "2,4,1,5,1,2,0,117,0\r\n")), false,
         "line 6: MODE 1 is not one of the modes of the list (0, 2, 3, 4, 5, 6, 7)"},
        {"erased mode with a value", header + body(50, at(0, "2,0,20.5,65535,-1,15,-1,-1,1\r\n")), false,
         "line 2: MODE -1 is not one of the modes of the list (0, 2, 3, 4, 5, 6, 7)"},
        {"next program", header + body(50, at(1, "2,1,1,5,3,16,0,117,0\r\n")), false,
         "line 3: NEXTPROGNUM \"16\" is not a whole number from 0 to 15"},
        {"next line", header + body(50, at(1, "2,1,1,5,3,2,256,117,0\r\n")), false,
         "line 3: NEXTPROGLINE \"256\" is not a whole number from -128 to 255"},
    };
    // Each case overwrites the same file. CountWrong separates a wrong record count from a fault
    // in one line.
    for (const auto& c : cases) {
        WriteText(Path("bad.csv"), c.text);
        TProgramFileError error;
        EXPECT_FALSE(ReadProgramFile(Path("bad.csv"), &error)) << c.what;
        EXPECT_EQ(error.CountWrong, c.countWrong) << c.what;
        EXPECT_EQ(error.Message, QString::fromLatin1(c.message)) << c.what;
    }
    // Every mode of the list, and an erased line (NAN, mode -1), which a load leaves alone.
    WriteText(Path("good.csv"), header + body(50, [](int i) {
                  // These seven lines cover modes 0 and 2 through 7 and one erased line. The
                  // default body line already uses mode 3, and the rest of the file falls back to
                  // it.
                  static const char* const lines[] = {"2,0,1,5,0,2,0,117,0\r\n", "2,1,1,5,2,2,0,117,0\r\n",
                                                      "2,2,1,5,4,2,0,117,0\r\n", "2,3,1,5,5,2,0,117,0\r\n",
                                                      "2,4,1,5,6,2,0,117,0\r\n", "2,5,1,5,7,2,0,117,0\r\n",
                                                      "2,6,NAN,65535,-1,15,-1,-1,1\r\n"};
                  return i < 7 ? QByteArray(lines[i]) : QByteArray();
              }));
    TProgramFileError error;
    EXPECT_TRUE(ReadProgramFile(Path("good.csv"), &error)) << error.Message;
}

// ---------------------------------------------------------------- transfers

class ProgramTransferTest : public SimLink {
protected:
    // The request fields of every 0x45 frame: operation, program, line/status.
    std::vector<std::array<uint8_t, 3>> Requests45()
    {
        // The first three payload bytes of each 0x45 frame are the operation, the program, and the
        // line or status.
        std::vector<std::array<uint8_t, 3>> out;
        for (const auto& p : PayloadsOf(sim, 0x45))
            out.push_back({p[0], p[1], p[2]});
        return out;
    }
};

// The simulated statuses are 255 everywhere except 0 for program 0 and 17 for program 9, so each
// answer can be told apart from the request's 0.
TEST_F(ProgramTransferTest, StatusReadsAlwaysSendZeroAndAFailedOneIsUnknown)
{
    commands->edit([](SimCommandState& s) {
        s.programStatus.fill(255);
        s.programStatus[0] = 0;
        s.programStatus[9] = 17;
    });
    StatusFor(sim, 0x45, 1, 4, 0x0010);   // program 4's status read fails
    TProgramTransfer transfer(dev);
    const TProgramTransferResult r = transfer.ReadStatuses();
    const auto sent = Requests45();
    // Exactly one status request goes out per program, 16 in all, each with operation 3.
    ASSERT_EQ(sent.size(), 16u);
    for (int p = 0; p < 16; ++p) {
        EXPECT_EQ(sent[p][0], 3) << p;
        EXPECT_EQ(sent[p][1], p);
        EXPECT_EQ(sent[p][2], 0) << "program " << p << " asks with 0, not the previous answer";
    }
    EXPECT_EQ(r.Status[0], std::optional<uint8_t>(0));
    EXPECT_EQ(r.Status[1], std::optional<uint8_t>(255));
    // The failed read for program 4 leaves no status at all rather than a guessed one, and it is
    // the only problem reported.
    EXPECT_FALSE(r.Status[4]);
    EXPECT_EQ(r.Status[9], std::optional<uint8_t>(17));
    EXPECT_EQ(r.Problems.size(), 1);
}

TEST_F(ProgramTransferTest, AProgramIsReadLineByLineAndAFailedLineIsNeverData)
{
    PutLine(*commands, 6, 0, 300.0f, 100, 0x36, 1);
    PutLine(*commands, 6, 49, 4.5f, 7, 0x46, 0);
    StatusFor(sim, 0x45, 2, 3, 0x0010);   // line 3: a status-only answer
    Intercept(sim, 0x45, 2, 4, [](const SimRequest& r, const SimHandler& original) {
        auto reply = original(r);   // line 4: the answer of another line
        (*reply)[2] = 5;
        return reply;
    });
    TProgramTransfer transfer(dev);
    const TProgramTransferResult r = transfer.ReadProgram(6);
    ASSERT_EQ(r.Lines.size(), 50u);
    EXPECT_EQ(Requests45().size(), 50u) << "a failed line does not end the reading";
    ASSERT_TRUE(r.Lines[0]);
    EXPECT_FLOAT_EQ(r.Lines[0]->Val, 300.0f);
    EXPECT_EQ(r.Lines[0]->Mode, 3);
    EXPECT_EQ(r.Lines[0]->NextProgNum, 6);
    EXPECT_EQ(r.Lines[49]->Time, 7);
    EXPECT_TRUE(std::isnan(r.Lines[1]->Val)) << "erased memory";
    EXPECT_FALSE(r.Lines[3]);
    EXPECT_FALSE(r.Lines[4]);
    ASSERT_EQ(r.Problems.size(), 2);
    EXPECT_TRUE(r.Problems[1].startsWith(QStringLiteral("Program 6, line 4: not read: "))) << r.Problems[1];

    // No reply ends the reading there.
    sim.clearLog();
    SilentFor(sim, 0x45, 2, 10);
    const TProgramTransferResult silent = transfer.ReadProgram(6);
    EXPECT_EQ(Requests45().size(), 13u) << "ten lines, then three tries of line 10";
    EXPECT_FALSE(silent.Lines[10]);
    EXPECT_FALSE(silent.Lines[11]);
    EXPECT_FALSE(silent.Stopped.isEmpty());

    // A line that hangs up ends it at once, saying so.
    sim.setFaults(SimFaults{.vanishOnRequest = true});
    const TProgramTransferResult gone = transfer.ReadProgram(6);
    EXPECT_EQ(gone.Problems.size(), 1);
    EXPECT_EQ(gone.Stopped, QStringLiteral("The port is gone: lines from 0 on were not asked."));
}

TEST_F(ProgramTransferTest, SaveWritesExactlyTheChangedLinesThenMarksTheProgramValid)
{
    TProgramTransfer transfer(dev);
    // For a, time 30 is sent as 0x00, 30, and mode 3 with next program 2 packs into 0x32. For b,
    // time 65535 is sent as 0xFF, 0xFF, and mode 4 with next program 15 packs into 0x4F.
    const TProgramLine a{310.5f, 30, 3, 2, 7}, b{-2.25f, 65535, 4, 15, 49};
    TProgramTransferResult r = transfer.SaveLines(2, {{7, a}, {49, b}});
    EXPECT_TRUE(r.MarkedValid) << r.Problems.join("; ");
    const auto sent = PayloadsOf(sim, 0x45);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], Bytes({0, 2, 7}, {310.5f}, {0x00, 30, 0x32, 7}));
    EXPECT_EQ(sent[1], Bytes({0, 2, 49}, {-2.25f}, {0xFF, 0xFF, 0x4F, 49}));
    // The third frame writes the status: operation 2 with status 0. The simulator records 0 for
    // program 2 as a result.
    EXPECT_EQ(sent[2][0], 2);
    EXPECT_EQ(sent[2][2], 0) << "status 0: a valid program";
    EXPECT_EQ(commands->snapshot().programStatus[2], 0);

    // A line the controller refuses stays changed and the program is not marked.
    sim.clearLog();
    StatusFor(sim, 0x45, 2, 7, 0x0010);
    r = transfer.SaveLines(2, {{7, a}, {8, b}});
    EXPECT_FALSE(r.MarkedValid);
    EXPECT_EQ(r.Written, std::vector<int>{8});
    EXPECT_EQ(r.NotWritten, std::vector<int>{7});
    EXPECT_EQ(Requests45().size(), 2u) << "no status write after a failed line";
    EXPECT_TRUE(r.Problems.last().contains(QStringLiteral("lines 7 were not written")));
}

// A line answered with other fields than written is not written: the controller holds those,
// and the page says so. A status answered with another one is the one the page shows.
TEST_F(ProgramTransferTest, ALineAnsweredWithOtherFieldsIsNotWritten)
{
    // The reply is compared with the sent line field by field. Flipping one value bit is enough
    // for the line to count as not written, and the message gives both sets of fields.
    Intercept(sim, 0x45, 2, 7, [](const SimRequest& r, const SimHandler& original) {
        auto reply = original(r);
        (*reply)[3] ^= 0x01;   // Val 310.5 comes back as 77.625
        return reply;
    });
    TProgramTransfer transfer(dev);
    const TProgramLine a{310.5f, 30, 3, 2, 7}, b{-2.25f, 65535, 4, 15, 49};
    TProgramTransferResult r = transfer.SaveLines(2, {{7, a}, {8, b}});
    EXPECT_FALSE(r.MarkedValid);
    EXPECT_EQ(r.Written, std::vector<int>{8});
    EXPECT_EQ(r.NotWritten, std::vector<int>{7});
    EXPECT_EQ(Requests45().size(), 2u) << "no status write after a line not written";
    ASSERT_FALSE(r.Problems.isEmpty());
    EXPECT_EQ(r.Problems[0], QStringLiteral("Program 2, line 7: not written: the controller holds another value: "
                                            "line 77.625, 30, 0x32, 7, not 310.5, 30, 0x32, 7"));

    // The status reply is changed to 5. MarkProgram reports the answered status and does not treat
    // the difference as a stop.
    Intercept(sim, 0x45, 0, 2, [](const SimRequest& r, const SimHandler& original) {
        auto reply = original(r);
        (*reply)[2] = 5;
        return reply;
    });
    r = transfer.MarkProgram(2, 0);
    EXPECT_EQ(r.Answered, std::optional<uint8_t>(5));
    EXPECT_TRUE(r.Stopped.isEmpty());
}

TEST_F(ProgramTransferTest, AWorkerFindingTheObjectBusySendsNothing)
{
    // Results reach the owner's thread through its event loop.
    static int argc = 1;
    // These statics outlive the test, because the QApplication made here is created only when none
    // exists yet and stays for the rest of the process.
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QCoreApplication::instance() ? nullptr : new QApplication(argc, argv);
    Q_UNUSED(app);
    TProgramTransfer transfer(dev);
    std::optional<TProgramTransferResult> got;
    QObject::connect(&transfer, &TProgramTransfer::Finished, [&](const TProgramTransferResult& r) { got = r; });
    {
        // This thread holds the device's recursive lock, so the transfer finds the device busy.
        // Wait is called while the lock is still held.
        std::lock_guard<std::recursive_mutex> hold(dev.Lock);
        ASSERT_TRUE(transfer.StartRead(1));
        transfer.Wait();
    }
    // Finished arrives as a posted event, so it has to be delivered before got can be checked.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->Busy);
    // A busy result means not a single frame was sent to the simulator.
    EXPECT_TRUE(FramesSoFar().empty());
}
} // namespace
