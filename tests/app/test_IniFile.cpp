// The settings file store: Windows profile reading rules, garbage-tolerant loading, atomic writes.
#include <QFile>
#include <sys/stat.h>

#include "AppFixture.h"
#include "app/common/IniFile.h"

namespace {
// Writes the bytes exactly as given and drops any earlier content, since WriteOnly truncates. The
// file closes when f leaves scope, so the data is on disk before the next IniFile reads it. A
// failed ASSERT_TRUE here returns only from this helper, not from the calling test.
void WriteRaw(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

TEST_F(AppFixture, IniNamesIgnoreCaseAndSectionsKeepFileOrder)
{
    const QString path = home.path() + QStringLiteral("/a.ini");
    // The alpha line has spaces around the '=' and after the value, and a comma inside the value,
    // so one read checks trimming and inner text together.
    WriteRaw(path, "[Zeta]\nk=1\n[alpha]\nMacroPath = /x/y, z \n[Mid]\nk=2\n");
    IniFile ini(path);
    // Section and key lookups ignore case, so "ALPHA"/"macropath" find "alpha"/"MacroPath". The
    // value loses only its outer spaces and keeps the inner space and comma.
    EXPECT_EQ(ini.ReadString(QStringLiteral("ALPHA"), QStringLiteral("macropath"), QString()), QStringLiteral("/x/y, z"));
    // Sections are listed in file order, not sorted: "Zeta" stays ahead of "alpha".
    EXPECT_EQ(ini.Sections(), (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("Mid")}));
}

TEST_F(AppFixture, IniIntegerAndBooleanReadingRules)
{
    struct Row {
        const char* text;
        int expected;
    };
    // 99 is the default, so a row that expects 99 means the text was rejected. That covers
    // non-numeric, empty, trailing junk, out-of-int-range and inner-space values. "$" and "0x"
    // mark hex, so "$1F" gives 31, and "$FFFFFFFF" reads as the 32-bit pattern -1. A leading '+'
    // and outer spaces are accepted.
    const Row rows[] = {{"12", 12},     {"-3", -3},          {" 7 ", 7},  {"$1F", 31},  {"0x10", 16},
                        {"$FFFFFFFF", -1}, {"abc", 99},      {"", 99},    {"12abc", 99}, {"99999999999", 99},
                        {"1 2", 99},    {"+5", 5}};
    for (const Row& row : rows) {
        // Each row reuses the same path; WriteRaw truncates, so no earlier row's text can leak in.
        const QString path = home.path() + QStringLiteral("/n.ini");
        WriteRaw(path, QByteArray("[S]\nK=") + row.text + "\n");
        IniFile ini(path);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 99), row.expected) << row.text;
    }
    WriteRaw(home.path() + QStringLiteral("/b.ini"), "[S]\nT=1\nF=0\nN=2\nX=yes\n");
    IniFile ini(home.path() + QStringLiteral("/b.ini"));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("T"), false));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("F"), true));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("N"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("X"), true));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("X"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("Missing"), true));
}

TEST_F(AppFixture, GarbledOrBinaryFileReadsAsDefaults)
{
    const QString path = home.path() + QStringLiteral("/bad.ini");
    QByteArray binary;
    // The bytes come from a fixed formula, so the content is the same on every run.
    for (int i = 0; i < 4096; ++i)
        binary.append(static_cast<char>((i * 7919) & 0xFF));
    // The second case puts a well-formed section after three NUL bytes, and the test still expects
    // the default. So content that is not text is rejected as a whole rather than read past.
    for (const QByteArray& content : {binary, QByteArray(3, '\0') + "[ProgramParams]\nChart.x_point=5\n",
                                      QByteArray("[[[[\n====\n[ProgramParams\nChart.x_point\n")}) {
        WriteRaw(path, content);
        IniFile ini(path);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("ProgramParams"), QStringLiteral("Chart.x_point"), 200), 200);
    }
}

TEST_F(AppFixture, WrittenValuesReadBackFromDiskOwnerOnly)
{
    const QString path = home.path() + QStringLiteral("/w.ini");
    WriteRaw(path, "; kept comment\n[Other]\nA=1\n");
    {
        IniFile ini(path);
        ini.WriteString(QStringLiteral("ProgramParams"), QStringLiteral("MacroPath"), QStringLiteral("/a b/c,d\nInjected=1"));
        ini.WriteBool(QStringLiteral("ProgramParams"), QStringLiteral("ToolBar.Visible"), false);
        ini.WriteInteger(QStringLiteral("other"), QStringLiteral("a"), 7);
        // Nothing reaches the disk until UpdateFile. The inner scope then destroys ini before the
        // file is read back.
        ASSERT_TRUE(ini.UpdateFile());
    }
    IniFile back(path);
    EXPECT_EQ(back.ReadString(QStringLiteral("ProgramParams"), QStringLiteral("MacroPath"), QString()),
              QStringLiteral("/a b/c,d Injected=1"));
    EXPECT_FALSE(back.ValueExists(QStringLiteral("ProgramParams"), QStringLiteral("Injected")));
    EXPECT_FALSE(back.ReadBool(QStringLiteral("ProgramParams"), QStringLiteral("ToolBar.Visible"), true));
    EXPECT_EQ(back.ReadInteger(QStringLiteral("Other"), QStringLiteral("A"), 0), 7);
    EXPECT_EQ(back.Sections().first(), QStringLiteral("Other"));
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray text = raw.readAll();
    EXPECT_TRUE(text.contains("; kept comment"));
    EXPECT_TRUE(text.contains("ToolBar.Visible=0"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masking with 0777 keeps only the permission bits; 0600 means only the owner can read and
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppFixture, WhatTheUserWritesIntoTheFileWhileTheProgramRunsIsKept)
{
    const QString path = home.path() + QStringLiteral("/hand.ini");
    WriteRaw(path, "[ProgramParams]\nChart.x_point=200\nGroupBox.Height=100\nOld=1\n");
    // This instance loads the file before the hand edit below. Its one write and one deletion are
    // the only changes it may impose later.
    IniFile ini(path);
    ini.WriteInteger(QStringLiteral("ProgramParams"), QStringLiteral("Chart.x_point"), 300);
    ini.DeleteKey(QStringLiteral("ProgramParams"), QStringLiteral("Old"));

    // Meanwhile, by hand: a new key, a changed key the program did not touch, a new section.
    WriteRaw(path, "[ProgramParams]\nChart.x_point=250\nGroupBox.Height=150\nOld=1\nAccessCode=k3y!\n"
                   "[Hand]\nNote=kept\n");
    // ReadFromFile reads the disk at call time, not the loaded copy. AccessCode was never in
    // memory, yet it is found.
    EXPECT_EQ(ini.ReadFromFile(QStringLiteral("ProgramParams"), QStringLiteral("AccessCode"), QString()),
              QStringLiteral("k3y!")) << "read at use: no restart needed";
    EXPECT_EQ(ini.ReadFromFile(QStringLiteral("ProgramParams"), QStringLiteral("Missing"), QStringLiteral("d")),
              QStringLiteral("d"));

    // UpdateFile reads the file again and applies only this instance's own changes on top of it.
    // So hand edits to untouched keys (GroupBox.Height 150), new keys and new sections survive,
    // while Chart.x_point and the deletion of Old follow the program.
    ASSERT_TRUE(ini.UpdateFile());
    IniFile back(path);
    const QString p = QStringLiteral("ProgramParams");
    EXPECT_EQ(back.ReadString(p, QStringLiteral("AccessCode"), QString()), QStringLiteral("k3y!"));
    EXPECT_EQ(back.ReadInteger(p, QStringLiteral("GroupBox.Height"), 0), 150);
    EXPECT_EQ(back.ReadInteger(p, QStringLiteral("Chart.x_point"), 0), 300) << "the program's own key wins";
    EXPECT_FALSE(back.ValueExists(p, QStringLiteral("Old"))) << "and its deletion too";
    EXPECT_EQ(back.ReadString(QStringLiteral("Hand"), QStringLiteral("Note"), QString()), QStringLiteral("kept"));
    EXPECT_EQ(ini.ReadString(p, QStringLiteral("AccessCode"), QString()), QStringLiteral("k3y!"))
        << "the copy in memory is what was written";

    // A second write reads the file again too.
    WriteRaw(path, QByteArray(back.Text()) + "[Later]\nX=1\n");
    // A second UpdateFile must merge again. The hand-added [Later] section, written after the
    // first update, has to survive.
    ini.WriteInteger(p, QStringLiteral("Chart.x_point"), 400);
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_TRUE(IniFile(path).ValueExists(QStringLiteral("Later"), QStringLiteral("X")));
}
