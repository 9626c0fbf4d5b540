// Script files: the format, the upgrade of the four-column form, refusals of bad input, the
// conversion of old command files, and the file handling of the script folder.
#include <QDateTime>
#include <QLocale>
#include <QThread>

#include "ScriptTestSupport.h"
#include "app/common/CsvTable.h"
#include "app/common/Prompter.h"
#include "app/terminal/ScriptFile.h"
#include "app/terminal/ScriptFiles.h"
#include "app/terminal/ScriptModel.h"

namespace {
// The exact seven-column header with CRLF ends. Tests compare whole files against it, so any
// script the code writes must start with these bytes.
const QByteArray kHeader = "CAPTION,COMMAND,CHECKED,TIME,PARAM,CONDITION,VALUE\r\n";

using ScriptFileTest = ScriptFolder;

// Reading and writing back keeps every value, whatever decimal mark the user's locale has;
// true read from the file is written as -1, true set by the program as 1.
TEST_F(ScriptFileTest, RoundTripUnderBothDecimalMarks)
{
    // Three rows that test quoting and numbers. The first is a caption with a quoted comma. The
    // second is a quoted caption holding a line feed, a quoted command, and every later field
    // empty. The third has a negative TIME and a VALUE with an exponent.
    const QByteArray text = kHeader + "\"Ping, then wait\",03,1,100,0,1,30.5\r\n"
                                      "\"two\nlines\",\"4B 1 0 1\",,,,,\r\n"
                                      "Cool,3C 0 250 300 5,0,-5,1,0,-1.25E-3\r\n";
    // Under de_DE the locale's decimal mark is a comma, yet "30.5" must still read as 30.5.
    // Parsing and writing must therefore ignore the default locale.
    for (const char* locale : {"de_DE", "en_US"}) {
        SCOPED_TRACE(locale);
        // QLocale::setDefault is process-wide, so the C locale is put back after the loop for the
        // tests that follow.
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        const TScriptLoad load = ParseScript(text);
        ASSERT_TRUE(load.Ok) << load.Error.toStdString();
        ASSERT_EQ(load.Rows.size(), 3u);
        EXPECT_EQ(load.Rows[0].Caption, QStringLiteral("Ping, then wait"));
        // A CHECKED of 1 read from the file becomes -1. That is why this row's CHECKED and
        // CONDITION are written back as -1.
        EXPECT_EQ(load.Rows[0].Checked, -1);
        EXPECT_EQ(load.Rows[0].Time, 100);
        EXPECT_EQ(load.Rows[0].Value, 30.5);
        EXPECT_EQ(load.Rows[1].Caption, QStringLiteral("two\nlines"));
        // An empty CHECKED stays without a value, while an empty TIME still gives TimeMs() of 0.
        EXPECT_FALSE(load.Rows[1].Checked.has_value());
        EXPECT_EQ(load.Rows[1].TimeMs(), 0);
        EXPECT_EQ(load.Rows[2].Value, -1.25e-3);
        // Writing quotes only the fields that need it. "4B 1 0 1" was quoted on input but comes
        // back bare, while the caption with a line feed stays quoted.
        const QByteArray written = ScriptBytes(load.Rows);
        EXPECT_TRUE(written.contains("\"Ping, then wait\",03,-1,100,0,-1,30.5\r\n")) << written.constData();
        EXPECT_TRUE(written.contains("\"two\nlines\",4B 1 0 1,,,,,\r\n")) << written.constData();
        // Reading the written bytes again must give rows equal to the first load, so the -1 form
        // of true reads back unchanged.
        const TScriptLoad again = ParseScript(written);
        ASSERT_TRUE(again.Ok);
        EXPECT_EQ(again.Rows, load.Rows);
    }
    QLocale::setDefault(QLocale::c());
}

// VALUE as a person writes it, in the file and in the grid: plain digits, the shortest text that
// reads back as the same number; an exponent only far beyond any threshold.
TEST_F(ScriptFileTest, ValuesAreWrittenInPlainDigits)
{
    // Each value paired with the exact text it must be written as. For example, -1.25e-3 becomes
    // "-0.00125", 1e-6 becomes "0.000001", and only 1e20 and -2.5e-9 keep an exponent.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1000000, "1000000"}, {0, "0"}, {30.5, "30.5"}, {-1.25e-3, "-0.00125"}, {0.1, "0.1"},
        {123456789012.5, "123456789012.5"}, {1e-6, "0.000001"}, {1e20, "1e+20"}, {-2.5e-9, "-2.5e-09"},
    };
    // Each value is checked three ways: the text ScriptNumber gives, that CsvToDouble reads that
    // text back to exactly the same double, and the last field of a written row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ScriptNumber(c.value), QString::fromLatin1(c.text));
        EXPECT_EQ(CsvToDouble(ScriptNumber(c.value)), c.value);
        // A default row with only VALUE set. VALUE is the last column, so the written line must
        // end with the number's text and CRLF.
        TScriptRow row;
        row.Value = c.value;
        EXPECT_TRUE(ScriptBytes({row}).endsWith("," + QByteArray(c.text) + "\r\n")) << ScriptBytes({row}).constData();
    }
    // The grid shows it so too, whatever the locale would make of a number.
    const QString path = Path(QStringLiteral("values.csv"));
    // The same number in plain and exponent form. Both rows must show "1000000" for display and
    // for editing.
    WriteBytes(path, kHeader + "a,03,1,100,0,1,1000000\r\nb,03,1,100,0,1,1e+06\r\n");
    TScriptModel model;
    QString error;
    ASSERT_TRUE(model.Open(path, &error)) << error.toStdString();
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(model.index(row, TScriptModel::colValue).data(Qt::DisplayRole).toString(), QStringLiteral("1000000"));
        EXPECT_EQ(model.index(row, TScriptModel::colValue).data(Qt::EditRole).toString(), QStringLiteral("1000000"));
    }
}

struct BadScript {
    const char* name;
    QByteArray body;      // after the header
    const char* where;    // "Line L, column C"
};

TEST_F(ScriptFileTest, BadInputIsRefusedWithLineAndColumnAndTheFileStaysUntouched)
{
    const BadScript cases[] = {
        {"TIME not a number", "a,03,1,100,0,0,\r\nb,03,1,1s,0,0,\r\n", "Line 3, column 4"},
        {"VALUE not a number", "a,03,1,100,0,0,3O\r\n", "Line 2, column 7"},
        {"VALUE with a decimal comma", "a,03,1,100,0,0,\"3,5\"\r\n", "Line 2, column 7"},
        {"boolean not an integer", "a,03,yes,100,0,0,\r\n", "Line 2, column 3"},
        {"boolean with a fraction", "a,03,1,100,0.5,0,\r\n", "Line 2, column 5"},
        {"too few fields", "a,03,1,100\r\n", "Line 2, column 5"},
        {"too many fields", "a,03,1,100,0,0,1,9\r\n", "Line 2, column 8"},
        {"after a quoted line break", "\"x\ny\",03,1,100,0,0,\r\nb,03,1,x,0,0,\r\n", "Line 4, column 4"},
        {"invalid UTF-8", "a\xff\xfe,03,1,100,0,0,\r\n", "Line 2"},
        {"unterminated quote", "\"a,03,1,100,0,0,\r\n", "Line 2"},
    };
    for (const BadScript& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QStringLiteral("bad.csv"));
        WriteBytes(path, kHeader + c.body);
        TScriptModel model;
        QString error;
        // A refused file must not be opened and must not be rewritten. The bytes on disk and the
        // model's closed state are both checked.
        EXPECT_FALSE(model.Open(path, &error));
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.where))) << error.toStdString();
        EXPECT_EQ(ReadBytes(path), kHeader + c.body);
        EXPECT_FALSE(model.IsOpen());
    }
}

TEST_F(ScriptFileTest, RowLimitAndTextsCutToEightyCharacters)
{
    QByteArray many = kHeader;
    for (int i = 0; i < kScriptMaxRows; ++i)
        many += "r,03,0,0,0,0,\r\n";
    EXPECT_TRUE(ParseScript(many).Ok);
    const TScriptLoad over = ParseScript(many + "r,03,0,0,0,0,\r\n");
    EXPECT_FALSE(over.Ok);
    EXPECT_TRUE(over.Error.startsWith(QStringLiteral("Line 10002, column 1"))) << over.Error.toStdString();

    // An 81-character caption is cut to 80 and named in CutTexts. An 80-character command is kept
    // whole and not named. CutTexts uses a lower-case "line" and the column's header name.
    const TScriptLoad cut = ParseScript(kHeader + QByteArray(81, 'c') + "," + QByteArray(80, '1') + ",1,0,0,0,\r\n");
    ASSERT_TRUE(cut.Ok);
    EXPECT_EQ(cut.Rows[0].Caption.size(), 80);
    EXPECT_EQ(cut.Rows[0].Command.size(), 80);
    EXPECT_EQ(cut.CutTexts, QStringList{QStringLiteral("line 2, CAPTION")});
}

// One upgrade scenario. An empty after means the file must keep its before bytes exactly.
struct UpgradeCase {
    const char* name;
    QByteArray before;
    QByteArray after;     // empty: refused, untouched
    TUpgrade kind;
};

TEST_F(ScriptFileTest, ChoosingUpgradesOnlyTheFourColumnForm)
{
    // Already in the seven-column form, so choosing it must neither rewrite nor touch the file.
    const QByteArray current = kHeader + "Ping,03,1,100,0,0,\r\n";
    // Upgrading appends PARAM 0, CONDITION 0 and an empty VALUE to each row. It keeps LF line
    // ends, quoted commas and quoted CRLF as they were. A header-only file gets no line end added.
    // Mixing the old header with a five-field row is refused.
    const UpgradeCase cases[] = {
        {"old form", "CAPTION,COMMAND,CHECKED,TIME\r\nPing,03,1,100\r\n",
         "CAPTION,COMMAND,CHECKED,TIME,PARAM,CONDITION,VALUE\r\nPing,03,1,100,0,0,\r\n", TUpgrade::Upgraded},
        {"quoted comma and line break, LF ends, no final line end",
         "CAPTION,COMMAND,CHECKED,TIME\n\"Ping, now\",03,1,100\n\"a\r\nb\",\"4B 1,0\",0,\n",
         "CAPTION,COMMAND,CHECKED,TIME,PARAM,CONDITION,VALUE\n\"Ping, now\",03,1,100,0,0,\n\"a\r\nb\",\"4B 1,0\",0,,0,0,\n",
         TUpgrade::Upgraded},
        {"old header without rows", "CAPTION,COMMAND,CHECKED,TIME", "CAPTION,COMMAND,CHECKED,TIME,PARAM,CONDITION,VALUE",
         TUpgrade::Upgraded},
        {"seven columns already", current, current, TUpgrade::Current},
        {"old header, five fields in a row", "CAPTION,COMMAND,CHECKED,TIME\r\nPing,03,1,100,9\r\n", "", TUpgrade::Refused},
        {"neither form", "NAME,VALUE\r\nx,1\r\n", "", TUpgrade::Refused},
        {"malformed quotes", "CAPTION,COMMAND,CHECKED,TIME\r\n\"Ping,03,1,100\r\n", "", TUpgrade::Refused},
    };
    for (const UpgradeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QStringLiteral("s.csv"));
        WriteBytes(path, c.before);
        // The modification time is set an hour back so that any rewrite of a file that must stay
        // untouched changes it. The check compares whole UTC seconds.
        const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
        {
            // The QFile is closed at the end of this scope, before UpgradeScriptFile opens the
            // path.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        const TUpgradeResult result = UpgradeScriptFile(path);
        EXPECT_EQ(int(result.Kind), int(c.kind)) << result.Error.toStdString();
        EXPECT_EQ(ReadBytes(path), c.after.isEmpty() ? c.before : c.after);
        // Only an upgrade may write the file. Current and Refused must leave even its modification
        // time alone.
        if (c.kind != TUpgrade::Upgraded)
            EXPECT_EQ(QFileInfo(path).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());
        // A refusal explains itself with a line position. Otherwise the resulting file must load
        // as a script.
        if (c.kind == TUpgrade::Refused)
            EXPECT_TRUE(result.Error.startsWith(QStringLiteral("Line "))) << result.Error.toStdString();
        else
            EXPECT_TRUE(LoadScriptFile(path).Ok);
    }
}

TEST_F(ScriptFileTest, ConversionOfOldCommandFiles)
{
    // rows of -1 means the conversion is refused and error is the expected Error. Otherwise error
    // is the expected CutTexts joined with semicolons, which is empty when nothing is cut.
    struct Case {
        const char* name;
        QByteArray ini;
        int rows;             // -1: refused
        const char* error;
    } cases[] = {
        {"three lines, second missing", "[General]\r\nFrameCount=3\r\n[Send line]\r\nEdit1=03\r\nEdit_Comm1=Ping\r\nEdit3=4B\r\n", 3, ""},
        {"default frame count", "[Send line]\r\nEdit2=46\r\n", 10, ""},
        {"text over 80 characters", "[General]\r\nFrameCount=1\r\n[Send line]\r\nEdit_Comm1=" + QByteArray(81, 'c') + "\r\n",
         1, "line 1, CAPTION"},
        {"not a command file", "[General]\r\nFrameCount=3\r\n", -1, "This file is not a command."},
        {"frame count 0", "[General]\r\nFrameCount=0\r\n[Send line]\r\n", -1, "FrameCount 0 is outside 1..1000."},
        {"frame count 1001", "[General]\r\nFrameCount=1001\r\n[Send line]\r\n", -1, "FrameCount 1001 is outside 1..1000."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QStringLiteral("old.ini"));
        WriteBytes(path, c.ini);
        const TConversion conversion = ConvertOldCommandFile(path);
        // A refused conversion carries the caption "Failure" and one exact message.
        EXPECT_EQ(conversion.Ok, c.rows >= 0);
        if (c.rows < 0) {
            EXPECT_EQ(conversion.Error, QString::fromLatin1(c.error));
            EXPECT_EQ(conversion.Caption, QStringLiteral("Failure"));
            continue;
        }
        ASSERT_EQ(int(conversion.Rows.size()), c.rows);
        // Every converted row comes out unchecked, with a caption no longer than kScriptTextSize.
        for (const TScriptRow& r : conversion.Rows) {
            EXPECT_EQ(r.Checked, 0);
            EXPECT_LE(r.Caption.size(), kScriptTextSize);
        }
        EXPECT_EQ(conversion.CutTexts.join(QLatin1Char(';')), QString::fromLatin1(c.error));
    }
    // The loop's last case left the 1001-frame file in place, so the first case's file is written
    // again.
    WriteBytes(Path(QStringLiteral("old.ini")), cases[0].ini);
    const TConversion three = ConvertOldCommandFile(Path(QStringLiteral("old.ini")));
    EXPECT_EQ(three.Rows[0].Command, QStringLiteral("03"));
    EXPECT_EQ(three.Rows[0].Caption, QStringLiteral("Ping"));
    EXPECT_TRUE(three.Rows[1].Command.isEmpty() && three.Rows[1].Caption.isEmpty());
    EXPECT_EQ(three.Rows[2].Command, QStringLiteral("4B"));
    // Converted rows get CHECKED 0 and empty TIME, PARAM, CONDITION and VALUE. The missing second
    // line becomes an all-empty row apart from CHECKED.
    EXPECT_EQ(ScriptBytes(three.Rows), kHeader + "Ping,03,0,,,,\r\n,,0,,,,\r\n,4B,0,,,,\r\n");
}

// model and prompts are declared before files, so both exist when files is built with references
// to them.
class ScriptFilesTest : public ScriptFolder {
protected:
    void SetUp() override
    {
        ScriptFolder::SetUp();
        // Points the file handling at the fixture's folder, so List, Path and the created files
        // all use the same directory.
        files.SetFolder(dir.path());
    }
    TScriptModel model;
    ScriptedPrompter prompts;
    TScriptFiles files{model, prompts};
};

// Nothing is made when the dialog is cancelled, the name is empty, or the name holds a path part.
// Nothing is made when the name matches an existing file with or without .csv. "fresh" gains .csv,
// while "Other.CSV" is kept as typed.
TEST_F(ScriptFilesTest, CreatingTakesAPlainNameAndNeverOverwrites)
{
    WriteBytes(Path(QStringLiteral("keep.csv")), "mine");
    struct Case {
        const char* typed;     // nullptr: the dialog is cancelled
        const char* created;   // "" when nothing is made
    } cases[] = {
        {nullptr, ""}, {"", ""}, {"../up.csv", ""}, {"sub/x", ""}, {"keep.csv", ""}, {"keep", ""},
        {"fresh", "fresh.csv"}, {"Other.CSV", "Other.CSV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "(cancelled)");
        if (c.typed)
            prompts.AnswerText(QString::fromLatin1(c.typed));
        else
            prompts.CancelText();
        // Comparing the folder listing before and after shows that a refused name creates no file.
        const QStringList before = files.List();
        const QString made = files.CreateEmpty();
        EXPECT_EQ(made, QString::fromLatin1(c.created));
        if (made.isEmpty()) {
            EXPECT_EQ(files.List(), before);
            continue;
        }
        // A new script holds the header and one empty unchecked row, and it becomes the open
        // script.
        EXPECT_EQ(ReadBytes(Path(made)), kHeader + ",,0,,,,\r\n");
        EXPECT_EQ(model.FileName(), Path(made));
        EXPECT_EQ(model.rowCount(), 1);
    }
    // The existing file survives both attempts to reuse its name.
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("keep.csv"))), QByteArray("mine"));
    EXPECT_EQ(prompts.Questions().front().caption, QStringLiteral("Create a new file"));
    EXPECT_EQ(prompts.Questions().front().text, QStringLiteral("FileName"));
}

TEST_F(ScriptFilesTest, ChoosingDeletingAndConvertingInTheFolder)
{
    WriteBytes(Path(QStringLiteral("a.csv")), "CAPTION,COMMAND,CHECKED,TIME\r\nPing,03,1,100\r\n");
    WriteBytes(Path(QStringLiteral("bad.csv")), "what,ever\r\n");
    // Choosing an old-form file upgrades it on disk and opens it with all seven columns.
    ASSERT_TRUE(files.Choose(QStringLiteral("a.csv")));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), int(TScriptModel::colCount));
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("a.csv"))), kHeader + "Ping,03,1,100,0,0,\r\n");

    // A file in neither form is refused with a message; the open script stays.
    EXPECT_FALSE(files.Choose(QStringLiteral("bad.csv")));
    EXPECT_EQ(model.FileName(), Path(QStringLiteral("a.csv")));
    EXPECT_TRUE(prompts.Questions().back().text.contains(QStringLiteral("Line 1, column 1")));
    EXPECT_FALSE(files.Choose(QStringLiteral("gone.csv")));
    EXPECT_EQ(model.FileName(), Path(QStringLiteral("a.csv")));

    // Delete asks first; No keeps the file.
    prompts.AnswerButton(QMessageBox::No);
    // With No as the answer, Delete returns false and keeps the file. With Yes, it also closes the
    // model, because the deleted file was the open script.
    EXPECT_FALSE(files.Delete(QStringLiteral("a.csv")));
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("a.csv"))));
    EXPECT_EQ(prompts.Questions().back().caption, QStringLiteral("Confirm."));
    EXPECT_EQ(prompts.Questions().back().text,
              QStringLiteral("Delete file ") + Path(QStringLiteral("a.csv")) + QStringLiteral("?\nAre you sure?"));
    prompts.AnswerButton(QMessageBox::Yes);
    EXPECT_TRUE(files.Delete(QStringLiteral("a.csv")));
    EXPECT_FALSE(model.IsOpen());
    // old.csv is written only after this point, so the listing here holds just the refused file.
    EXPECT_EQ(files.List(), QStringList{QStringLiteral("bad.csv")});

    // Conversion appends to a script of the same name.
    WriteBytes(Path(QStringLiteral("old.csv")), kHeader + "Kept,03,1,0,0,0,\r\n");
    // ConvertOld asks for the ini path as text and names the result after its base name. Here the
    // result is old.csv, which already exists, so rows are added after the kept one. That rewrite
    // also turns the kept row's file-read CHECKED 1 into -1.
    WriteBytes(Path(QStringLiteral("old.ini")), "[General]\r\nFrameCount=1\r\n[Send line]\r\nEdit1=46\r\n");
    prompts.AnswerText(Path(QStringLiteral("old.ini")));
    EXPECT_EQ(files.ConvertOld(), QStringLiteral("old.csv"));
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("old.csv"))), kHeader + "Kept,03,-1,0,0,0,\r\n,46,0,,,,\r\n");
    // A cancelled path dialog converts nothing and returns an empty name.
    prompts.CancelText();
    EXPECT_TRUE(files.ConvertOld().isEmpty());
}

TEST_F(ScriptFilesTest, GridEditsReachTheFileOnlyWhenSomethingChanged)
{
    WriteBytes(Path(QStringLiteral("e.csv")), kHeader + "Ping,03,1,100,0,0,\r\n");
    ASSERT_TRUE(files.Choose(QStringLiteral("e.csv")));
    // The modification time is set an hour back. Setting COMMAND to the same "03" still returns
    // true but must not rewrite the file.
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    {
        QFile f(Path(QStringLiteral("e.csv")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    EXPECT_TRUE(model.setData(model.index(0, TScriptModel::colCommand), QStringLiteral("03"), Qt::EditRole));
    EXPECT_EQ(QFileInfo(Path(QStringLiteral("e.csv"))).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    // A TIME that is not a number is refused. A VALUE of "2,5" is taken from the grid and stored
    // as 2.5, unlike a decimal comma in the file, which is refused.
    EXPECT_FALSE(model.setData(model.index(0, TScriptModel::colTime), QStringLiteral("soon"), Qt::EditRole));
    EXPECT_TRUE(model.setData(model.index(0, TScriptModel::colValue), QStringLiteral("2,5"), Qt::EditRole));
    // The grid's text "Chart 2" is stored as PARAM 1, as the file check below expects.
    EXPECT_TRUE(model.setData(model.index(0, TScriptModel::colParam), QStringLiteral("Chart 2"), Qt::EditRole));
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("e.csv"))).toStdString(),
              (kHeader + "Ping,03,-1,100,1,0,2.5\r\n").toStdString());
    // The new empty row and the check on every row are saved together. True set by the program is
    // written as 1, so Ping's -1 becomes 1.
    model.InsertRowBefore(0);
    model.SetAllChecked(true);
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("e.csv"))).toStdString(),
              (kHeader + ",,1,,,,\r\nPing,03,1,100,1,0,2.5\r\n").toStdString());
    // A read-only model refuses every edit.
    model.SetReadOnly(true);
    EXPECT_FALSE(model.setData(model.index(0, TScriptModel::colCommand), QStringLiteral("46"), Qt::EditRole));
}

// An edit saves the script with the line ends the file came with; a new script gets CRLF.
TEST_F(ScriptFilesTest, AnEditedScriptKeepsTheFilesLineEnds)
{
    // Each case holds the file before and after TIME is edited. The LF file keeps the CRLF inside
    // its quoted caption. The old form is upgraded and keeps LF.
    const struct {
        const char* name;
        QByteArray before;
        QByteArray after;   // once row 1's TIME is 250
    } cases[] = {
        {"LF", "CAPTION,COMMAND,CHECKED,TIME,PARAM,CONDITION,VALUE\nPing,03,1,100,0,0,\n\"a\r\nb\",46,0,,0,0,\n",
         "CAPTION,COMMAND,CHECKED,TIME,PARAM,CONDITION,VALUE\nPing,03,-1,250,0,0,\n\"a\r\nb\",46,0,,0,0,\n"},
        {"CRLF", kHeader + "Ping,03,1,100,0,0,\r\n", kHeader + "Ping,03,-1,250,0,0,\r\n"},
        {"old form with LF", "CAPTION,COMMAND,CHECKED,TIME\nPing,03,1,100\n",
         "CAPTION,COMMAND,CHECKED,TIME,PARAM,CONDITION,VALUE\nPing,03,-1,250,0,0,\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass overwrites the same file and chooses it again, so the model reads the new
        // bytes.
        WriteBytes(Path(QStringLiteral("ends.csv")), c.before);
        ASSERT_TRUE(files.Choose(QStringLiteral("ends.csv")));
        ASSERT_TRUE(model.setData(model.index(0, TScriptModel::colTime), 250, Qt::EditRole));
        EXPECT_EQ(ReadBytes(Path(QStringLiteral("ends.csv"))).toStdString(), c.after.toStdString());
    }
    // A script made from nothing has no line ends to keep, so it gets CRLF.
    prompts.AnswerText(QStringLiteral("fresh"));
    ASSERT_EQ(files.CreateEmpty(), QStringLiteral("fresh.csv"));
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("fresh.csv"))), kHeader + ",,0,,,,\r\n");
}
} // namespace
