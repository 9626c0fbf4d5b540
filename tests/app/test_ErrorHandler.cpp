// The error log: its line format, the report's sections and their order, the picture beside it,
// and what happens when reporting itself fails.
#include <QImage>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "AppFixture.h"
#include "app/ErrorHandler.h"
#include "app/SystemFacts.h"

namespace {
// An event type in Qt's user range, so no built-in event triggers the throw. Posting it makes a
// handler throw from inside the event loop.
constexpr QEvent::Type kBoom = static_cast<QEvent::Type>(QEvent::User + 7);

// Throws from event() so the exception leaves Qt's dispatch as a failing handler would. Every
// other event takes the normal path, so the button still lays out, shows and takes focus. The
// message ends in CRLF, which the log must trim, giving "ERROR: boom in handler".
class ThrowingButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    bool event(QEvent* e) override
    {
        if (e->type() == kBoom)
            throw std::runtime_error("boom in handler\r\n");
        return QPushButton::event(e);
    }
};

// Every data() call throws, so anything that reads the model while a report is being written fails
// inside the report itself.
class ThrowingModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    QVariant data(const QModelIndex&, int) const override { throw std::logic_error("model broke"); }
};

// Splits on CRLF, the log's line end. The empty piece after the final CRLF is dropped so that
// last() is the last real line. A log that can't be opened gives no lines, which makes the
// emptiness and index checks fail visibly.
QStringList LogLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = f.readAll();
    QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Keeps only the permission bits, e.g. 0600 for owner read and write. It returns 0 when stat
// fails, so a missing file never matches 0600.
mode_t Mode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Index of the first line equal to text at or after from; -1 when none.
int Find(const QStringList& lines, const QString& text, int from = 0)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines[i] == text)
            return i;
    return -1;
}

// ProgramData() is joined to the file name with no separator, so it must already end in one. The
// same joining is used for the screenshot path.
class ErrorLog : public AppFixture {
protected:
    QString LogPath() const { return ProgramData() + QStringLiteral("KR7700 Yelstro.log"); }
};
} // namespace

// Labels longer than 15 are cut ("CommandInterface" becomes "CommandInterfac"), and shorter ones
// are padded on the left. Values lose surrounding whitespace, line ends and control characters
// such as \x01, but keep inner double spaces. An empty label gives 15 spaces before ": ".
TEST(WriteField, LabelRightAlignedInFifteenColumnsValueTrimmed)
{
    struct Row {
        QString label, value, line;
    };
    const Row rows[] = {
        {QStringLiteral("Thread ID"), QStringLiteral("4711"), QStringLiteral("      Thread ID: 4711")},
        {QStringLiteral("OLE Source App."), QStringLiteral("x"), QStringLiteral("OLE Source App.: x")},
        {QStringLiteral("CommandInterface"), QStringLiteral("1"), QStringLiteral("CommandInterfac: 1")},
        {QStringLiteral("Win32 Error"), QStringLiteral("2 - No such file\r\n"), QStringLiteral("    Win32 Error: 2 - No such file")},
        {QStringLiteral("ERROR"), QStringLiteral(" \t a  b \x01"), QStringLiteral("          ERROR: a  b")},
        {QString(), QString(), QStringLiteral("               : ")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ErrorHandler::FormatField(row.label, row.value), row.line) << row.label.toStdString();
}

// Only 0 to 3 have names; any other value, including negatives, maps to "* Unknown *".
TEST(SeverityText, EveryValue)
{
    EXPECT_EQ(ErrorHandler::SeverityText(0), QStringLiteral("System message only"));
    EXPECT_EQ(ErrorHandler::SeverityText(1), QStringLiteral("Exception handled"));
    EXPECT_EQ(ErrorHandler::SeverityText(2), QStringLiteral("Unhandled exception"));
    EXPECT_EQ(ErrorHandler::SeverityText(3), QStringLiteral("* FATAL *"));
    EXPECT_EQ(ErrorHandler::SeverityText(7), QStringLiteral("* Unknown *"));
    EXPECT_EQ(ErrorHandler::SeverityText(-1), QStringLiteral("* Unknown *"));
}

TEST(SystemFacts, MemoryFromProcText)
{
    // Worked numbers: load = 100 - 4000000*100/16000000 = 75, taken from MemAvailable, not
    // MemFree. Virtual total is the third argument (1000 MiB), and available is that minus the
    // second (100 MiB), giving 900. Page total is CommitLimit (10240 MiB), and available is
    // CommitLimit minus Committed_AS, 10485760 - 2097152 kB, giving 8192 MiB.
    const QByteArray meminfo = "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n"
                               "CommitLimit:    10485760 kB\nCommitted_AS:   2097152 kB\n";
    const TMemoryStatus m = MemoryStatusFromText(meminfo, 100ull << 20, 1000ull << 20);
    EXPECT_EQ(m.TotalPhys, 16000000ull * 1024);
    EXPECT_EQ(m.AvailPhys, 4000000ull * 1024);
    EXPECT_EQ(m.LoadPercent, 75);
    EXPECT_EQ(m.TotalVirtual >> 20, 1000u);
    EXPECT_EQ(m.AvailVirtual >> 20, 900u);
    EXPECT_EQ(m.TotalPage >> 20, 10240u);
    EXPECT_EQ(m.AvailPage >> 20, 8192u);
    // Text without any known keys gives zeros, and load stays 0 rather than dividing by a zero
    // total.
    const TMemoryStatus empty = MemoryStatusFromText(QByteArray("garbage"), 0, 0);
    EXPECT_EQ(empty.TotalPhys, 0u);
    EXPECT_EQ(empty.LoadPercent, 0);
}

TEST(SystemFacts, NamesAndProcessors)
{
    // Names up to 15 characters pass unchanged; 16 characters or an empty name become "N/A".
    // ProcessorName knows only some machine strings, so "x86_64" gives "Unknown". Error 0 is just
    // "0", and a known code gets " - " plus the system's text.
    EXPECT_EQ(NameOrNotAvailable(QStringLiteral("builder")), QStringLiteral("builder"));
    EXPECT_EQ(NameOrNotAvailable(QString(15, QLatin1Char('h'))), QString(15, QLatin1Char('h')));
    EXPECT_EQ(NameOrNotAvailable(QString(16, QLatin1Char('h'))), QStringLiteral("N/A"));
    EXPECT_EQ(NameOrNotAvailable(QString()), QStringLiteral("N/A"));
    EXPECT_EQ(ProcessorName(QStringLiteral("i386")), QStringLiteral("Intel 386"));
    EXPECT_EQ(ProcessorName(QStringLiteral("i586")), QStringLiteral("Intel Pentium"));
    EXPECT_EQ(ProcessorName(QStringLiteral("mips64")), QStringLiteral("MIPS"));
    EXPECT_EQ(ProcessorName(QStringLiteral("x86_64")), QStringLiteral("Unknown"));
    EXPECT_EQ(SystemErrorText(0), QStringLiteral("0"));
    EXPECT_TRUE(SystemErrorText(2).startsWith(QStringLiteral("2 - ")));
    // The system has no message for this code: the number alone, no invented text.
    EXPECT_EQ(SystemErrorText(4242), QStringLiteral("4242"));
}

// A handler built on a fresh account must create the data folder and its log. The form is
// registered as the main form so the report can name it. The posted event throws inside the loop,
// the hooked handler logs it, and no box is shown.
TEST_F(ErrorLog, ExceptionFromAnEventHandlerIsLoggedInOrderAndNothingIsShown)
{
    // A fresh account: not even the data folder exists yet.
    ASSERT_FALSE(QFileInfo::exists(ProgramData()));
    auto log = std::make_unique<ErrorHandler>();
    EXPECT_EQ(log->OpenedLogFile(), LogPath());

    QWidget form;
    form.setObjectName(QStringLiteral("frmMainYelstro"));
    SetApplicationMainForm(&form);
    auto* layout = new QVBoxLayout(&form);
    auto* button = new ThrowingButton(QStringLiteral("Go"), &form);
    button->setObjectName(QStringLiteral("btGo"));
    layout->addWidget(button);
    form.show();
    // Focus makes the button the form's active control, which the FORM section reports as "->
    // Active Cntrl: btGo".
    button->setFocus();

    QCoreApplication::postEvent(button, new QEvent(kBoom));
    // Delivers the posted event; the throw and the whole report happen inside this call, so the
    // log is complete afterwards.
    QCoreApplication::processEvents();

    EXPECT_EQ(prompts.Count(), 0);
    EXPECT_TRUE(log->Hooked());
    const QStringList lines = LogLines(LogPath());
    const QStringList order = {
        QStringLiteral(" "),
        QStringLiteral("ERROR INFORMATION"),
        QStringLiteral("        Handler: VCL Exception"),
        QStringLiteral("          ERROR: boom in handler"),
        QStringLiteral(" Exception type: std::runtime_error"),
        QStringLiteral("OBJECT THROWING EXCEPTION"),
        QStringLiteral("    Calling Obj: QPushButton"),
        QStringLiteral("FORM"),
        QStringLiteral("           Form: frmMainYelstro"),
        QStringLiteral("-> Active Cntrl: btGo"),
        QStringLiteral("       -> Owner: Application"),
        QStringLiteral("APPLICATION STATE"),
        QStringLiteral("       Severity: Unhandled exception"),
        QStringLiteral("SYSTEM"),
    };
    // Each expected line is searched from just after the previous match, so the sections must
    // appear in this order, though other lines may lie between them.
    int at = 0;
    for (const QString& expected : order) {
        const int found = Find(lines, expected, at);
        ASSERT_GE(found, at) << "missing or out of order: " << expected.toStdString() << "\n"
                             << lines.join(QLatin1Char('\n')).toStdString();
        at = found + 1;
    }
    // The object section of a widget: component, owner, name, showing.
    const int object = Find(lines, QStringLiteral("OBJECT THROWING EXCEPTION"));
    // object + 1 is the "Calling Obj" line checked above. The address changes between runs, so
    // only its label is checked.
    EXPECT_TRUE(lines[object + 2].startsWith(QStringLiteral("     -> Address: ")));
    EXPECT_EQ(lines[object + 3], QStringLiteral("      Component: QPushButton"));
    EXPECT_EQ(lines[object + 4], QStringLiteral("       -> Owner: frmMainYelstro"));
    EXPECT_EQ(lines[object + 5], QStringLiteral("        -> Name: btGo"));
    EXPECT_EQ(lines[object + 6], QStringLiteral("     -> Showing: True"));
    // The system section, every field in its place.
    const QStringList systemLabels = {"Thread ID",   "Win32 Error",    "Date & Time",    "Computer Name",
                                      "Windows User", "Current Path",  "Processor",      "Min Address",
                                      "Max Address", "Mem Load",       "Total Phys Mem", "Avail Phys Mem",
                                      "Total Virt Mem", "Avail Virt Mem", "Total Page Mem", "Avail Page Mem"};
    const int system = Find(lines, QStringLiteral("SYSTEM"));
    // SYSTEM must be the last section: exactly 16 field lines follow it and nothing else.
    ASSERT_EQ(lines.size(), system + 1 + systemLabels.size());
    for (int i = 0; i < systemLabels.size(); ++i)
        EXPECT_TRUE(lines[system + 1 + i].startsWith(systemLabels[i].rightJustified(15) + QStringLiteral(": ")))
            << lines[system + 1 + i].toStdString();
    // Offsets count from the SYSTEM line: +10 is Mem Load, a percentage; +11 is Total Phys Mem, in
    // KB; +16 is Avail Page Mem, in MB.
    EXPECT_TRUE(lines[system + 10].endsWith(QLatin1Char('%')));
    EXPECT_TRUE(lines[system + 11].endsWith(QStringLiteral(" KB")));
    EXPECT_TRUE(lines[system + 16].endsWith(QStringLiteral(" MB")));

    // The picture lies beside the log, owner-only, and is a JPEG.
    const QString shot = ProgramData() + QStringLiteral("ScreenShot.jpg");
    EXPECT_EQ(log->LastScreenShot(), shot);
    QImage picture;
    ASSERT_TRUE(picture.load(shot, "JPG"));
    EXPECT_GT(picture.width(), 0);
    // Both the picture and the log must be readable and writable by the owner only.
    EXPECT_EQ(Mode(shot), 0600u);
    EXPECT_EQ(Mode(LogPath()), 0600u);
    // Unregisters the form before it is destroyed at the end of the scope, so later tests don't
    // see a dangling main form.
    SetApplicationMainForm(nullptr);
}

// A leftover log, made readable by others, must be emptied and set back to 0600 when a handler
// starts. Every report of this run is then appended in order.
TEST_F(ErrorLog, LogIsEmptiedAtEveryStartAndHoldsEveryReportOfTheRun)
{
    QDir().mkpath(ProgramData());
    QFile old(LogPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old report\r\n");
    old.close();
    ASSERT_TRUE(QFile::setPermissions(LogPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    ErrorHandler log;
    EXPECT_TRUE(LogLines(LogPath()).isEmpty());
    EXPECT_EQ(Mode(LogPath()), 0600u);
    const std::runtime_error first("first"), second("second");
    // No sender and no form. Severities 1 and 0 appear in the log as "Exception handled" and
    // "System message only".
    log.Report(static_cast<QObject*>(nullptr), &first, nullptr, 1);
    log.Report(static_cast<QObject*>(nullptr), &second, nullptr, 0);
    const QStringList lines = LogLines(LogPath());
    const int a = Find(lines, QStringLiteral("          ERROR: first"));
    const int b = Find(lines, QStringLiteral("          ERROR: second"));
    ASSERT_GE(a, 0);
    EXPECT_GT(b, a);
    // One header line precedes ERROR INFORMATION, so it sits at index 1 of an emptied log.
    EXPECT_EQ(Find(lines, QStringLiteral("ERROR INFORMATION")), 1);
    EXPECT_GT(Find(lines, QStringLiteral("MESSAGE")), a);
    EXPECT_GE(Find(lines, QStringLiteral("       Severity: Exception handled")), 0);
    EXPECT_GE(Find(lines, QStringLiteral("       Severity: System message only")), 0);
    EXPECT_EQ(Find(lines, QStringLiteral("old report")), -1);
}

TEST_F(ErrorLog, SectionsOfPlainSenderFatalSeverityAndDataSet)
{
    ErrorHandler log;
    int plainObject = 0;
    // A plain sender carries a class name and an address not tied to a QObject. Its object section
    // has only those two lines, then goes straight to APPLICATION STATE, with none of the widget's
    // component, owner, name or showing lines.
    const TReportSender plain = TReportSender::Plain(QStringLiteral("TPlainThing"), &plainObject);
    const std::out_of_range error("index out of range!");
    // Severity 3 turns the report's first line into the FATAL banner checked below.
    log.Report(&plain, &error, nullptr, 3);

    QWidget owner;
    owner.setObjectName(QStringLiteral("frmOwner"));
    auto* grid = new QTableView(&owner);
    grid->setObjectName(QStringLiteral("DBGridEh2"));
    auto* model = new QStandardItemModel(1, 2, grid);
    model->setObjectName(QStringLiteral("memSerial"));
    model->setHorizontalHeaderLabels({QStringLiteral("PortName"), QStringLiteral("CommandInterface")});
    model->setItem(0, 0, new QStandardItem(QStringLiteral("ttyUSB0")));
    model->setItem(0, 1, new QStandardItem(QStringLiteral("  1 ")));
    // The data set's state is read from this dynamic property on the model; SetKey is expected to
    // be logged as "Internal processing".
    model->setProperty("DataSetState", static_cast<int>(TDataSetState::SetKey));
    grid->setModel(model);
    // Reporting a grid view adds a DATA section. It names the model, gives the grid as the model's
    // owner and counts the columns. Each header is then listed with the first row's value, trimmed
    // ("  1 " becomes "1") and with its label cut to 15 columns.
    log.Report(grid, nullptr, nullptr, 1);

    const QStringList lines = LogLines(LogPath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("*** FATAL EXCEPTION - Attempting to log system's state ***"));
    const int object = Find(lines, QStringLiteral("OBJECT THROWING EXCEPTION"));
    ASSERT_GE(object, 0);
    EXPECT_EQ(lines[object + 1], QStringLiteral("    Calling Obj: TPlainThing"));
    EXPECT_EQ(lines[object + 2], QStringLiteral("     -> Address: ") + QString::number(reinterpret_cast<quintptr>(&plainObject), 16));
    EXPECT_EQ(lines[object + 3], QStringLiteral("APPLICATION STATE"));
    EXPECT_GE(Find(lines, QStringLiteral("       Severity: * FATAL *")), 0);

    const int data = Find(lines, QStringLiteral("DATA"));
    ASSERT_GT(data, object);
    const QStringList expected = {QStringLiteral("DATA"),
                                  QStringLiteral("        DataSet: memSerial"),
                                  QStringLiteral("       -> Owner: DBGridEh2"),
                                  QStringLiteral("      -> Active: True"),
                                  QStringLiteral("       -> State: Internal processing"),
                                  QStringLiteral("-> FIELDS: (2)"),
                                  QStringLiteral("       PortName: ttyUSB0"),
                                  QStringLiteral("CommandInterfac: 1")};
    EXPECT_EQ(lines.mid(data, expected.size()), expected);
}

// A button's report still succeeds, because reporting it never reads the broken model.
TEST_F(ErrorLog, FailureInsideAReportDisablesTheLoggerAndLeavesItsMark)
{
    auto log = std::make_unique<ErrorHandler>();
    QTableView grid;
    grid.setObjectName(QStringLiteral("grdBroken"));
    auto* model = new ThrowingModel(1, 1, &grid);
    grid.setModel(model);
    auto* button = new ThrowingButton(&grid);
    QCoreApplication::postEvent(button, new QEvent(kBoom));
    QCoreApplication::processEvents();
    EXPECT_TRUE(log->Hooked());   // a button's report works

    // Reading the grid's data set throws while the report is being written.
    const std::runtime_error error("outer");
    // The report on the grid reads the ThrowingModel. Its logic_error escapes HandleException
    // instead of the outer error, and the handler unhooks itself.
    EXPECT_THROW(log->HandleException(&grid, error), std::logic_error);
    EXPECT_FALSE(log->Hooked());

    // With the logger unhooked, the next exception takes the standard way: a box.
    QCoreApplication::postEvent(button, new QEvent(kBoom));
    QCoreApplication::processEvents();
    ASSERT_EQ(prompts.Count(), 1);
    EXPECT_EQ(prompts.Questions()[0].icon, QMessageBox::Critical);

    // Destroying the unhooked handler appends the disabled banner, so it must be the log's last
    // line.
    log.reset();
    const QStringList lines = LogLines(LogPath());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("*** Class ErrorHandler was disabled.  An error MAY have occured in it. ***"));
}

// The report runs on a worker thread. The form and system sections are still written, but no
// screenshot is taken, the form's cursor is left as set, and no box appears.
TEST_F(ErrorLog, ReportFromAWorkerThreadIsWrittenWithoutTouchingTheWindows)
{
    // The last-resort handler runs on whatever thread failed; windows belong to the GUI thread.
    ErrorHandler log;
    QWidget form;
    form.setObjectName(QStringLiteral("frmMainYelstro"));
    form.setCursor(Qt::CrossCursor);
    form.show();
    const std::runtime_error error("worker failed");
    // Captures by reference; join() finishes the report before the log is read and before the form
    // and error go out of scope.
    std::thread worker([&] { log.Report(static_cast<QObject*>(nullptr), &error, &form, 1); });
    worker.join();

    const QStringList lines = LogLines(LogPath());
    const int message = Find(lines, QStringLiteral("          ERROR: worker failed"));
    ASSERT_GE(message, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(Find(lines, QStringLiteral("           Form: frmMainYelstro"), message), message);
    EXPECT_GT(Find(lines, QStringLiteral("SYSTEM"), message), message);
    EXPECT_FALSE(QFileInfo::exists(ProgramData() + QStringLiteral("ScreenShot.jpg")));
    EXPECT_EQ(form.cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(prompts.Count(), 0);
}

TEST_F(ErrorLog, LoggerPutsBackTheHandlerItFound)
{
    int calls = 0;
    // A handler is installed before the logger exists. After the logger is destroyed, that same
    // callable must be back and still work, and a normal teardown writes no disabled banner.
    YelstroApplication::OnException = [&calls](QObject*, const std::exception&) { ++calls; };
    {
        ErrorHandler log;
        EXPECT_TRUE(log.Hooked());
    }
    ASSERT_TRUE(static_cast<bool>(YelstroApplication::OnException));
    YelstroApplication::OnException(nullptr, std::runtime_error("x"));
    EXPECT_EQ(calls, 1);
    const QStringList lines = LogLines(LogPath());
    EXPECT_EQ(Find(lines, QStringLiteral("*** Class ErrorHandler was disabled.  An error MAY have occured in it. ***")), -1);
}

TEST_F(ErrorLog, PathsFollowTheCompanyFolderButTheLogAndPictureStayTogether)
{
    ErrorHandler log;
    EXPECT_EQ(ErrorHandler::InstallLogName(), ProgramData() + QStringLiteral("update/install.log"));
    // The company folder changes after construction. LogFileName follows the new folder, but the
    // screenshot still lands beside the log opened at construction, under the original folder.
    CompanyFolder = QStringLiteral("Other Company");
    EXPECT_EQ(ErrorHandler::LogFileName(), ProgramData(QStringLiteral("Other Company")) + QStringLiteral("KR7700 Yelstro.log"));
    const std::runtime_error error("e");
    log.Report(static_cast<QObject*>(nullptr), &error, nullptr, 1);
    EXPECT_EQ(log.LastScreenShot(), ProgramData() + QStringLiteral("ScreenShot.jpg"));
}
