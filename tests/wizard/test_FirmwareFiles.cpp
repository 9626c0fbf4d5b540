// Firmware files: the strict record check, the line set of a load, password-protected archives
// made by Info-ZIP over objcopy output, and the file page's load as the user drives it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "device/enum/EnumSerial.h"
#include "tests/wizard/ArchiveTestKit.h"
#include "tests/wizard/WizardTestApp.h"
#include "wizard/FirmwareArchive.h"
#include "wizard/FirmwareLines.h"
#include "wizard/Wizard.h"
#include "wizard/WizardSeams.h"

namespace {

// The one password every archive here is made with and opened by; the file-page test also stores
// it as the program's setting.
const char kPassword[] = "Kr7#pw9Q";

// True only if the tool ran to a normal exit with code 0 within 30 seconds, so a crash, a hang or
// a failing exit code all count as failure.
bool RunTool(const QString& dir, const QString& program, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The result of open is not checked: a file that cannot be read gives an empty array here, and the
// comparison that uses it then fails instead.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A HEX file made by objcopy from `size` pseudo-random bytes placed at `address`.
QByteArray MakeHex(const QString& dir, const QString& name, int size, int seed, int address = 0)
{
    // The same generator and seeding as PseudoRandomBytes in the loader kit, so one seed gives the
    // same bytes in both; only the top byte of each step is kept.
    QByteArray bin;
    quint32 x = static_cast<quint32>(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bin.append(static_cast<char>(x >> 24));
    }
    QFile f(dir + "/" + name + ".bin");
    f.open(QIODevice::WriteOnly);
    f.write(bin);
    f.close();
    // objcopy puts raw binary input in a .data section, and moving that section moves where the
    // records start; the address is passed in decimal, so 0x1000 goes out as ".data=4096".
    EXPECT_TRUE(RunTool(dir, "objcopy", {"-I", "binary", "-O", "ihex", "--change-section-address",
                                         QString(".data=%1").arg(address), name + ".bin", name}));
    return ReadAll(dir + "/" + name);
}

} // namespace

// Each case must give an empty reason exactly when it is accepted, and a reason holding the
// expected words; an accepted case expects "", which every string contains.
TEST(HexRecord, StrictCheckTable)
{
    // The checksum makes all bytes sum to zero: 04+00+00+00+01+02+03+04 = 0x0E, and 0x100 - 0x0E =
    // F2, so the F3 line is refused. Two data bytes at FFFF would reach 10000 and are refused,
    // while one byte there ends exactly at FFFF and passes.
    const struct { const char* line; bool ok; const char* why; } cases[] = {
        {":00000001FF", true, ""},
        {":0400000001020304F2", true, ""},
        {":0400000001020304f2", true, ""},
        {":0400000001020304F3", false, "checksum"},
        {"#0400000001020304F2", false, "\":\""},
        {"", false, "\":\""},
        {":04000000010203G4F2", false, "hexadecimal"},
        {":0400000001020304F", false, "cut short"},
        {":0400000001020304F200", false, "length 4"},
        {":02000004000DED", false, "outside"},          // upper address 000D: data above FFFF
        {":020000040000FA", true, ""},
        {":020000021000EC", false, "outside"},
        {":020000020000FC", true, ""},
        {":0400000301020304EF", false, "type 03"},
        {":01000001AA54", false, "end record carries"},
        {":02FFFF00AABB9B", false, "past address FFFF"},
        {":01FFFF00AA57", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const QString why = CheckHexRecord(QByteArray(c.line));
        EXPECT_EQ(why.isEmpty(), c.ok) << qPrintable(why);
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.why))) << qPrintable(why);
    }
    // Over 255 characters is refused, not cut down to something that might pass.
    const QByteArray longLine = ":" + QByteArray(300, '0');
    EXPECT_TRUE(CheckHexRecord(longLine).contains("longer than 255"));
}

// The line count starts at 1 and restarts in each part; a bad line of 0 means the fault lies with
// the whole load (empty or no records) rather than one line.
TEST(HexRecord, LoadNamesTheFirstBadLineCountingFromOne)
{
    const QByteArray good = ":0400000001020304F2\r\n";    // 0000-0003
    const QByteArray good2 = ":0400100001020304E2\r\n";   // 0010-0013
    // records is the number of non-blank lines kept, end record included.
    const struct { std::vector<QByteArray> parts; bool ok; int badLine; const char* why; size_t records; } cases[] = {
        {{good + ":00000001FF\r\n"}, true, 0, "", 2},
        {{good + "\r\n" + good2 + ":00000001FF\n\n"}, true, 0, "", 3},   // blank lines are skipped
        {{good + ":0400000001020304F3\n" + ":0400000001020304F4\n:00000001FF\n"}, false, 2, "checksum", 0},
        {{good + ":00000001FF\n" + good2}, false, 3, "follows the end record", 0},
        {{good}, false, 1, "not an end record", 0},
        {{""}, false, 0, "empty", 0},
        {{"\n\n"}, false, 0, "no records", 0},
        // An archive split into entries: each counts its own lines, and together they are one
        // firmware, which the first end record ends.
        {{good.chopped(2), good2 + ":00000001FF"}, true, 0, "", 3},
        {{good + ":00000001FF", good2 + ":00000001FF"}, false, 1, "a record follows the end record in the line #2", 0},
        {{good + ":00000001FF", "\n\n", "\r\n" + good2 + ":00000001FF"}, false, 2, "follows the end record in the line #2", 0},
        {{good, good2 + "\n"}, false, 1, "not an end record", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts.front().constData());
        TFirmwareLines lines;
        for (const auto& part : c.parts)
            lines.AddPart(part);
        EXPECT_EQ(lines.Finish(), c.ok) << qPrintable(lines.Error());
        EXPECT_EQ(lines.BadLine(), c.badLine);
        EXPECT_TRUE(lines.Error().contains(QString::fromLatin1(c.why))) << qPrintable(lines.Error());
        // An accepted load numbers its records from 0 in file order, strips the CR of CR LF
        // endings, and starts every record as not yet confirmed (IsOk 0).
        if (c.ok) {
            ASSERT_EQ(lines.Lines().size(), c.records);
            for (size_t i = 0; i < c.records; ++i) {
                EXPECT_EQ(lines.Lines()[i].ID, static_cast<int>(i));
                EXPECT_FALSE(lines.Lines()[i].String.endsWith('\r'));
                EXPECT_EQ(lines.Lines()[i].IsOk, 0);
            }
        }
    }
}

// A file that would only erase the controller, or that writes an address twice, is refused
// before anything is sent; the refusal names the file, the line and, for an overlap, both lines.
TEST(HexRecord, FilesThatAreNoFirmwareAreRefusedNamingTheLine)
{
    // Addresses in these comments are the bytes each record covers, as length and start address
    // give them.
    const QByteArray end = ":00000001FF\r\n";
    const QByteArray a = ":0400000001020304F2\r\n";       // 0000-0003
    const QByteArray b = ":0400100001020304E2\r\n";       // 0010-0013
    const QByteArray overA = ":0400020001020304F0\r\n";   // 0002-0005, over a's last two bytes
    const QByteArray empty = ":0000000000\r\n";           // a data record with no data
    const QByteArray upper = ":020000040000FA\r\n";       // extended address 0000: no data
    const struct {
        const char* what;
        std::vector<QByteArray> parts;
        std::vector<QString> sources;
        const char* says;   // the whole refusal for the file fw.hex (or the archive fw.dx)
    } cases[] = {
        {"only an end record", {end}, {},
         "An error in the file fw.hex in the line #1: the file holds no data: no record up to this end record carries "
         "any, so programming it would only erase the controller."},
        {"zero-length data only", {upper + "\r\n" + empty + empty + end}, {},
         "An error in the file fw.hex in the line #5: the file holds no data"},
        {"overlap", {a + b + "\r\n" + overA + end}, {},
         "An error in the file fw.hex in the line #4: its data at addresses 0002-0005 overlap the data of the line #1 "
         "(address 0002 would be written twice)."},
        {"the same record twice", {b + a + a + end}, {}, "in the line #3: its data at addresses 0000-0003 overlap the "
                                                         "data of the line #2"},
        {"overlap across entries", {a + b, "\n" + overA + end}, {"A.HEX", "b.hex"},
         "An error in the file fw.dx in the line #2 of b.hex: its data at addresses 0002-0005 overlap the data of the "
         "line #1 of A.HEX"},
        {"no end record", {a + b + "\r\n\r\n"}, {},
         "An error in the file fw.hex in the line #2: the last record is not an end record (:00000001FF)"},
        {"no end record in the last entry", {a, b}, {"A.HEX", "b.hex"}, "in the line #1 of b.hex: the last record"},
        // The loader takes the first end record as the end of the run and would answer nothing after it.
        {"a record after the end record of an earlier entry", {a + "\r\n" + end, ":0400300001020304C2\r\n" + end},
         {"x1.hex", "x2.hex"},
         "An error in the file fw.dx in the line #1 of x2.hex: a record follows the end record in the line #3 of "
         "x1.hex."},
        {"checksum in an entry", {a, b + ":0400200001020304D3\n" + end}, {"A.HEX", "b.hex"},
         "An error in the file fw.dx. Does not match the checksum in the line #2 of b.hex."},
        {"empty", {""}, {}, "An error in the file fw.hex: the file is empty."},
    };
    // Parts with no source name get an empty one; the refusal then speaks of fw.hex, and of fw.dx
    // with per-entry line numbers once entries are named.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFirmwareLines lines;
        lines.Clear();
        for (size_t i = 0; i < c.parts.size(); ++i)
            lines.AddPart(c.parts[i], i < c.sources.size() ? c.sources[i] : QString());
        EXPECT_FALSE(lines.Finish());
        EXPECT_FALSE(lines.Valid());
        const QString text = lines.RefusalText(c.sources.empty() ? "fw.hex" : "fw.dx");
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.says))) << qPrintable(text);
    }
    // Records that touch without overlapping, in any order, and zero-length ones among data, pass.
    TFirmwareLines lines;
    lines.AddPart(b + empty + ":0C0004000102030405060708090A0B0CA2\r\n" + a + end);
    EXPECT_TRUE(lines.Finish()) << qPrintable(lines.RefusalText("fw.hex"));
    EXPECT_EQ(lines.Lines().size(), 5u);
}

// Each test gets its own temporary folder with two fresh objcopy files; the application object is
// made first because one test builds wizard windows.
class ArchiveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        hexA = MakeHex(dir.path(), "a.hex", 2000, 1);
        // a.hex holds 2000 bytes at 0000-07CF and B.HEX 700 bytes at 1000-12BB, so the two never
        // share an address.
        hexB = MakeHex(dir.path(), "B.HEX", 700, 2, 0x1000);   // beside a.hex, not over it
    }
    // Options come before the archive name as zip expects; file names are relative to the test
    // folder, which is the tool's working folder.
    QByteArray Zip(const QString& name, const QStringList& options, const QStringList& files)
    {
        QStringList args = options;
        args << "-q" << name << files;
        EXPECT_TRUE(RunTool(dir.path(), "zip", args));
        return ReadAll(dir.path() + "/" + name);
    }
    QTemporaryDir dir;
    QByteArray hexA;
    QByteArray hexB;
};

// B.HEX is stored first although a.hex sorts first by name, and the .bin entry must be dropped, so
// two entries in stored order prove the order is the archive's own.
TEST_F(ArchiveFixture, EntriesComeOutInArchiveOrderForEveryMethod)
{
    const QStringList methods[] = {{"-Z", "bzip2"}, {"-Z", "deflate"}, {"-0"}};
    int n = 0;
    for (const auto& method : methods) {
        SCOPED_TRACE(method.join(' ').toStdString());
        const QByteArray zip = Zip(QString("m%1.dx").arg(n++), QStringList{"-P", kPassword} + method,
                                   {"B.HEX", "a.hex", "a.hex.bin"});
        const TArchiveResult r = TFirmwareArchive::Extract(zip, kPassword);
        ASSERT_TRUE(r.Error.isEmpty()) << qPrintable(r.Error);
        ASSERT_EQ(r.Entries.size(), 2u);
        EXPECT_EQ(r.Entries[0], hexB);
        EXPECT_EQ(r.Entries[1], hexA);
    }
}

// Every bad archive or password must yield no entries at all, never a partial set, plus an error
// naming the cause.
TEST_F(ArchiveFixture, BadArchivesAndPasswordsLoadNothing)
{
    const QByteArray good = Zip("g.dx", {"-P", kPassword, "-Z", "bzip2"}, {"a.hex"});
    const QByteArray noHex = Zip("n.dx", {"-P", kPassword}, {"a.hex.bin"});
    // Stored without compression or password, so the text of a.hex appears in the archive as it
    // is.
    QByteArray crc = Zip("c.dx", {"-0"}, {"a.hex"});
    // Twenty bytes from offset 100 of a.hex locate its stored copy; flipping the low bit of one of
    // them leaves the archive readable but its CRC wrong.
    crc[crc.indexOf(hexA.mid(100, 20)) + 5] ^= 0x01;   // one stored byte changed
    const struct { const char* what; QByteArray archive; QString password; const char* why; } cases[] = {
        {"wrong password", good, "Kr7#pw9X", "wrong password"},
        {"unset password", good, "", "FirmwareArchivePassword"},
        {"truncated", good.left(good.size() / 2), kPassword, "cannot be read"},
        {"empty", QByteArray(), kPassword, "empty"},
        {"not a zip", hexA, kPassword, "cannot be read"},
        {"no hex entry", noHex, kPassword, "no *.hex"},
        {"CRC error", crc, kPassword, "CRC"},
        {"oversize", QByteArray(TFirmwareArchive::MaxArchiveBytes + 1, 'P'), kPassword, "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TArchiveResult r = TFirmwareArchive::Extract(c.archive, c.password);
        EXPECT_TRUE(r.Entries.empty());
        EXPECT_TRUE(r.Error.contains(QString::fromLatin1(c.why))) << qPrintable(r.Error);
    }
}

// The scripted prompter collects each message the page would show, so a refusal can be checked
// without a dialog waiting for a click.
TEST_F(ArchiveFixture, FilePageLoadsHexAndArchiveAndStaysOnABadFile)
{
    ScriptedWizardPrompter prompter;
    WizardPrompter::Install(&prompter);
    WritePasswordSetting(kPassword);
    // The firmware in two entries: the first without an end record, the second ends both.
    QFile open(dir.path() + "/head.hex");
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    // Everything before the end record, so this entry needs a later entry to end the firmware.
    open.write(hexA.left(hexA.lastIndexOf(":00000001FF")));
    open.close();
    Zip("fw.DX", {"-P", kPassword, "-Z", "bzip2"}, {"head.hex", "B.HEX"});
    Zip("ends.dx", {"-P", kPassword, "-Z", "bzip2"}, {"a.hex", "B.HEX"});
    QByteArray bad = hexA;
    // The character before a line's newline is the checksum's last digit, unless the line ends in
    // CR LF, where it is the CR and one more step back is needed.
    qsizetype digit = bad.indexOf('\n', 200) - 1;   // the checksum's last digit on line 5
    if (bad[digit] == '\r')
        --digit;
    // Changing that digit between 0 and 1 always changes it, so the line's sum no longer comes to
    // zero.
    bad[digit] = bad[digit] == '0' ? '1' : '0';
    QFile badFile(dir.path() + "/bad.hex");
    badFile.open(QIODevice::WriteOnly);
    badFile.write(bad);
    badFile.close();
    auto write = [&](const char* name, const QByteArray& text) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("end.hex", ":00000001FF\r\n");
    write("again.hex", hexA);
    write("gone.hex", hexA);
    Zip("twice.dx", {"-P", kPassword}, {"head.hex", "again.hex"});
    Zip("endonly.dx", {"-P", kPassword}, {"end.hex"});

    // Both counts rely on objcopy ending each line with a newline: a.hex is 125 data records of 16
    // bytes plus its end record, which is why that end record is line #126, and fw.DX drops
    // head.hex's missing end record while keeping B.HEX's.
    const struct { const char* file; bool loads; size_t records; const char* message; } cases[] = {
        {"a.hex", true, static_cast<size_t>(hexA.count('\n')), ""},
        // Entries in archive order, one firmware that the last entry's end record ends.
        {"fw.DX", true, static_cast<size_t>(hexA.count('\n') - 1 + hexB.count('\n')), ""},
        // An end record in each entry: the first ends the firmware, and the second entry's records
        // would reach no loader that listens.
        {"ends.dx", false, 0, "ends.dx in the line #1 of B.HEX: a record follows the end record in the line #126 of "
                              "a.hex."},
        {"bad.hex", false, 0, "Does not match the checksum in the line #5."},
        {"missing.hex", false, 0, ""},
        {"end.hex", false, 0, "end.hex in the line #1: the file holds no data"},
        {"endonly.dx", false, 0, "endonly.dx in the line #1 of end.hex: the file holds no data"},
        {"twice.dx", false, 0, "twice.dx in the line #1 of again.hex: its data at addresses 0000-000F overlap the data "
                               "of the line #1 of head.hex"},
        // Chosen while it was there, then deleted before Next.
        {"gone.hex", false, 0, "gone.hex is missing: it was deleted or moved after it was chosen."},
    };
    // A new window per case, so no file or page is left over from the case before; the second
    // option set to false leaves out the instructions page, so the wizard opens on the file page.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        prompter.Texts.clear();
        TfrmWizard w(nullptr);
        w.SetOptions(false, false, {});
        w.show();
        w.findChild<QRadioButton*>("rb1File")->click();
        w.findChild<QLineEdit*>("File1")->setText(dir.path() + "/" + c.file);
        auto* next = w.findChild<QPushButton*>("btNext");
        // Next is checked while the file still exists; deleting it only then makes the page meet a
        // file that vanished between choosing and loading.
        if (QByteArray(c.file) == "gone.hex") {
            ASSERT_TRUE(next->isEnabled());
            ASSERT_TRUE(QFile::remove(dir.path() + "/gone.hex"));
        }
        next->click();
        EXPECT_EQ(w.CurrentPage(), c.loads ? TfrmWizard::ProgramPage : TfrmWizard::FilesPage);
        // A refused file must leave no lines behind, not even the ones read before the bad line.
        EXPECT_EQ(w.memImport.size(), c.records);
        // An empty message means no prompt is checked: a missing file never gets as far as a
        // refusal, since its Next stays disabled.
        if (*c.message) {
            ASSERT_EQ(prompter.Texts.size(), 1);
            EXPECT_TRUE(prompter.Texts[0].contains(c.message)) << qPrintable(prompter.Texts[0]);
        }
        if (QByteArray(c.file) == "missing.hex")
            EXPECT_FALSE(next->isEnabled());   // Next waits for a file that exists
    }
    // The prompter is a local of this test, so it is taken out again before it goes out of scope.
    WizardPrompter::Install(nullptr);
}
