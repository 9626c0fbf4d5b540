// The command menu, the hint line and the printable table of commands, from a small table.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "app/terminal/CommandMenu.h"
#include "app/terminal/CommandReport.h"
#include "app/terminal/ReportViewer.h"
#include "device/commands/Commands.h"

namespace {
QApplication& ReportApp()
{
    static int argc = 1;
    static char name[] = "kr7700-report-tests";
    static char* argv[] = {name, nullptr};
    // One application for every test here, created on first call and kept; the menus and documents
    // below need it to exist.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Out and in default to a generic reply and request pattern, so only the commands that test those
// texts pass their own.
TCMD Command(const char* code, const char* category, const char* description, const char* out = "xxxx",
             const char* in = "x x")
{
    TCMD c;
    SetCmdText(c.Code, code);
    SetCmdText(c.Category, category);
    SetCmdText(c.Description, description);
    SetCmdText(c.Out, out);
    SetCmdText(c.In, in);
    return c;
}

class CommandTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReportApp();
        // Categories differ only in case ("b", "B", "a") and one description is 300 characters, so
        // sorting and cutting to kCommandFieldSize can both be checked.
        for (const TCMD& c : {Command("4B", "b", "Interface <b>settings</b> & speed", "xxxx c c c", "c c c x x"),
                              Command("03", "B", "Identifier"), Command("3D", "a", "Limits"), Command("0A", "b", "Ten"),
                              Command("46", "Tools & more", std::string(300, 'd').c_str())})
            commands.Add(c);
    }
    TCommands commands;
};

TEST_F(CommandTexts, RecordsSortByCategoryThenNameCaseSensitively)
{
    const auto records = CommandRecords(commands);
    QStringList order;
    for (const auto& r : records)
        order << r.Category + QLatin1Char('/') + r.Name;
    // Categories sort by character code, so "B" and "Tools" come before "a" and "b".
    EXPECT_EQ(order, (QStringList{"B/03", "Tools & more/46", "a/3D", "b/0A", "b/4B"}));
    EXPECT_EQ(records[1].Description.size(), kCommandFieldSize);
}

TEST_F(CommandTexts, ReportShowsTitleGroupsAndTextsAsText)
{
    const auto document = BuildCommandReport(CommandRecords(commands));
    const QString text = document->toPlainText();
    for (const char* expected : {"KR7700", "Table of Commands", "Name", "Out", "In", "Description",
                                 "Interface <b>settings</b> & speed", "Tools & more", "c c c x x"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(expected))) << expected;
    // Categories head their groups in sorted order.
    EXPECT_LT(text.indexOf(QStringLiteral("\na\n")), text.indexOf(QStringLiteral("\nb\n")));

    RecordingReportViewer viewer;
    // The recording viewer is installed only around Show and cleared after it, so no other test
    // sees it.
    ReportViewer::Install(&viewer);
    ReportViewer::Instance().Show(nullptr, *document, QStringLiteral("Table of Commands"));
    ReportViewer::Install(nullptr);
    EXPECT_EQ(viewer.Shown, 1);
    EXPECT_EQ(viewer.PlainText, text);
}

TEST_F(CommandTexts, PdfExportGoesThroughATemporaryFile)
{
    QTemporaryDir dir;
    const auto document = BuildCommandReport(CommandRecords(commands));
    QString error;
    ASSERT_TRUE(ExportReportPdf(*document, dir.filePath(QStringLiteral("table.pdf")), &error)) << error.toStdString();
    QFile pdf(dir.filePath(QStringLiteral("table.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF"));
    // A file in a folder that does not exist must fail and fill error.
    EXPECT_FALSE(ExportReportPdf(*document, dir.filePath(QStringLiteral("missing/table.pdf")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(CommandTexts, MenuGroupsByFirstAppearanceAndHintsFollowTheTypedCode)
{
    QMenu menu;
    int clicked = -1;
    BuildCommandMenu(menu, commands, [&](int index) { clicked = index; });
    QStringList groups;
    for (QAction* a : menu.actions())
        groups << a->text();
    // Groups follow the order in which each category first appears in the table, not sorted; Qt
    // menu text shows a literal & doubled.
    EXPECT_EQ(groups, (QStringList{"b", "B", "a", "Tools && more"}));
    QMenu* b = menu.actions()[0]->menu();
    ASSERT_EQ(b->actions().size(), 2);
    EXPECT_EQ(b->actions()[0]->text(), QStringLiteral("0x4B          Interface <b>settings</b> && speed"));
    // The tooltip writes the code over the first two characters of the Out pattern: "xxxx c c c"
    // becomes "4Bxx c c c".
    EXPECT_EQ(b->actions()[0]->toolTip(), QStringLiteral("4Bxx c c c"));
    b->actions()[1]->trigger();
    // The second entry in group b is 0A, which sits at index 3 in the table, so the callback
    // receives the table index.
    EXPECT_EQ(clicked, 3);

    // One character is not yet a code and gets no hint; "4b" matches 4B regardless of case, and an
    // unknown code gets none.
    EXPECT_TRUE(CommandHintFor(commands, QStringLiteral("4")).isEmpty());
    EXPECT_EQ(CommandHintFor(commands, QStringLiteral("4b 1 0 1")),
              QStringLiteral("cmd: 4B          Interface <b>settings</b> & speed          Send(Out): xxxx c c c"
                             "          Response(In): c c c x x"));
    EXPECT_TRUE(CommandHintFor(commands, QStringLiteral("7F")).isEmpty());
}
} // namespace
