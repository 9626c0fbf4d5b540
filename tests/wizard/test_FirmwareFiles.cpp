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
#include "tests/wizard/WizardTestApp.h"
#include "wizard/FirmwareArchive.h"
#include "wizard/FirmwareLines.h"
#include "wizard/Wizard.h"
#include "wizard/WizardSeams.h"

namespace {

const char kPassword[] = "Kr7#pw9Q";

bool RunTool(const QString& dir, const QString& program, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A HEX file made by objcopy from `size` pseudo-random bytes.
QByteArray MakeHex(const QString& dir, const QString& name, int size, int seed)
{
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
    EXPECT_TRUE(RunTool(dir, "objcopy", {"-I", "binary", "-O", "ihex", name + ".bin", name}));
    return ReadAll(dir + "/" + name);
}

void WritePasswordSetting(const QByteArray& password)
{
    const QString path = QString::fromStdString(SettingsFilePath());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[ProgramParams]\r\nFirmwareArchivePassword=" + password + "\r\n");
}

} // namespace

TEST(HexRecord, StrictCheckTable)
{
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

TEST(HexRecord, LoadNamesTheFirstBadLineCountingFromOne)
{
    const QByteArray good = ":0400000001020304F2\r\n";
    const struct { std::vector<QByteArray> parts; bool ok; int badLine; const char* why; size_t records; } cases[] = {
        {{good + ":00000001FF\r\n"}, true, 0, "", 2},
        {{good + "\r\n" + good + ":00000001FF\n\n"}, true, 0, "", 3},   // blank lines are skipped
        {{good + ":0400000001020304F3\n" + ":0400000001020304F4\n:00000001FF\n"}, false, 2, "checksum", 0},
        {{good + ":00000001FF\n" + good}, false, 3, "follows the end record", 0},
        {{good}, false, 0, "end record", 0},
        {{""}, false, 0, "no records", 0},
        {{"\n\n"}, false, 0, "no records", 0},
        // An archive split into entries: joined by a line break, the last ends the firmware.
        {{good.chopped(2), good + ":00000001FF"}, true, 0, "", 3},
        {{good + ":00000001FF", good + ":00000001FF"}, true, 0, "", 4},
        {{good + ":00000001FF", good}, false, 0, "end record", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts.front().constData());
        TFirmwareLines lines;
        for (const auto& part : c.parts)
            lines.AddPart(part);
        EXPECT_EQ(lines.Finish(), c.ok) << qPrintable(lines.Error());
        EXPECT_EQ(lines.BadLine(), c.badLine);
        EXPECT_TRUE(lines.Error().contains(QString::fromLatin1(c.why))) << qPrintable(lines.Error());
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

class ArchiveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        ASSERT_TRUE(dir.isValid());
        hexA = MakeHex(dir.path(), "a.hex", 2000, 1);
        hexB = MakeHex(dir.path(), "B.HEX", 700, 2);
    }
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

TEST_F(ArchiveFixture, BadArchivesAndPasswordsLoadNothing)
{
    const QByteArray good = Zip("g.dx", {"-P", kPassword, "-Z", "bzip2"}, {"a.hex"});
    const QByteArray noHex = Zip("n.dx", {"-P", kPassword}, {"a.hex.bin"});
    QByteArray crc = Zip("c.dx", {"-0"}, {"a.hex"});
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

TEST_F(ArchiveFixture, FilePageLoadsHexAndArchiveAndStaysOnABadFile)
{
    ScriptedWizardPrompter prompter;
    WizardPrompter::Install(&prompter);
    WritePasswordSetting(kPassword);
    Zip("fw.DX", {"-P", kPassword, "-Z", "bzip2"}, {"a.hex", "B.HEX"});
    QByteArray bad = hexA;
    qsizetype digit = bad.indexOf('\n', 200) - 1;   // the checksum's last digit on line 5
    if (bad[digit] == '\r')
        --digit;
    bad[digit] = bad[digit] == '0' ? '1' : '0';
    QFile badFile(dir.path() + "/bad.hex");
    badFile.open(QIODevice::WriteOnly);
    badFile.write(bad);
    badFile.close();

    const struct { const char* file; bool loads; size_t records; const char* message; } cases[] = {
        {"a.hex", true, static_cast<size_t>(hexA.count('\n')), ""},
        // Entries in archive order, each ending with its own end record.
        {"fw.DX", true, static_cast<size_t>(hexA.count('\n') + hexB.count('\n')), ""},
        {"bad.hex", false, 0, "Does not match the checksum in the line #5."},
        {"missing.hex", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        prompter.Texts.clear();
        TfrmWizard w(nullptr);
        w.SetOptions(false, false, {});
        w.show();
        w.findChild<QRadioButton*>("rb1File")->click();
        w.findChild<QLineEdit*>("File1")->setText(dir.path() + "/" + c.file);
        auto* next = w.findChild<QPushButton*>("btNext");
        next->click();
        EXPECT_EQ(w.CurrentPage(), c.loads ? TfrmWizard::ProgramPage : TfrmWizard::FilesPage);
        EXPECT_EQ(w.memImport.size(), c.records);
        if (*c.message) {
            ASSERT_EQ(prompter.Texts.size(), 1);
            EXPECT_TRUE(prompter.Texts[0].contains(c.message)) << qPrintable(prompter.Texts[0]);
        }
        if (QByteArray(c.file) == "missing.hex")
            EXPECT_FALSE(next->isEnabled());   // Next waits for a file that exists
    }
    WizardPrompter::Install(nullptr);
}
