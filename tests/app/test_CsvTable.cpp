/*
 * Tests the CSV reader and writer. ParseCsv turns bytes into records, or fills CsvError with the
 * place of the fault. WriteCsv and WriteCsvFile produce text that ParseCsv and ReadCsvFile read
 * back unchanged, and ReadCsvFile also refuses missing, unreadable or oversized files. The number
 * helpers must write and read a decimal point whatever locale the C library is set to.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <clocale>

#include "app/common/CsvTable.h"

namespace {

using Records = std::vector<QStringList>;

struct ParseCase {
    const char* name;
    QByteArray input;
    Records expected;
};

TEST(CsvTable, ReadsWhatRfc4180Allows)
{
    // Covers both line ends, a missing final line end, quoted separators and line breaks, doubled
    // quotes and empty fields. A leading UTF-8 byte order mark is dropped rather than kept in the
    // first field. Empty input gives no records at all, not one empty record.
    const ParseCase cases[] = {
        {"crlf", "A,B\r\n1,2\r\n", {{"A", "B"}, {"1", "2"}}},
        {"lf and no final line end", "A,B\n1,2", {{"A", "B"}, {"1", "2"}}},
        {"quoted separator", "\"a,b\",c\r\n", {{"a,b", "c"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
        {"line break inside quotes", "\"one\r\ntwo\",3\r\n", {{"one\r\ntwo", "3"}}},
        {"empty fields", ",,\n", {{"", "", ""}}},
        {"empty quoted field", "\"\",a\n", {{"", "a"}}},
        {"bom skipped", "\xEF\xBB\xBF" "A\n", {{"A"}}},
        {"utf-8 text", "\xC2\xB0" "C\n", {{QString::fromUtf8("\xC2\xB0" "C")}}},
        {"empty input", "", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        CsvError error;
        const auto parsed = ParseCsv(c.input, u',', &error);
        ASSERT_TRUE(parsed.has_value()) << error.Message.toStdString();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(CsvTable, RefusesMalformedTextWithItsPlace)
{
    struct Case {
        const char* name;
        QByteArray input;
        int line;
        int column;
    } cases[] = {
        {"quote inside unquoted field", "a,b\r\nc,d\"e\r\n", 2, 2},
        {"text after closing quote", "\"a\"b,c\n", 1, 1},
        {"unterminated quote", "a\n\"open,\nmore\n", 2, 1},
        {"invalid utf-8 on line 3", "a\nb\n\xFF\xFE\n", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CsvError error;
        EXPECT_FALSE(ParseCsv(c.input, u',', &error).has_value());
        EXPECT_EQ(error.Line, c.line);
        EXPECT_EQ(error.Column, c.column);
        EXPECT_FALSE(error.Message.isEmpty());
    }
}

TEST(CsvTable, WritesWhatItReadsBack)
{
    // The records hold a separator, quotes, a line break and an empty field, so every quoting rule
    // is written and read back. The prefix check shows that only fields needing it are quoted and
    // that rows end in CRLF.
    const Records records = {{"NAME", "TEXT"}, {"a,b", "say \"hi\""}, {"line\nbreak", ""}, {"plain", "1.5"}};
    const QByteArray text = WriteCsv(records);
    EXPECT_TRUE(text.startsWith("NAME,TEXT\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n"));
    // No separator is passed here, so the round trip relies on comma being ParseCsv's default.
    const auto parsed = ParseCsv(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, records);
}

TEST(CsvTable, NumbersIgnoreTheRegionalDecimalSeparator)
{
    // A decimal comma in the C library must not leak into the file.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The pointer from setlocale can be overwritten by the next setlocale call, so its text is
    // copied before the locale is changed and restored afterwards.
    const std::string saved = old ? old : "C";
    // If this locale isn't installed, setlocale fails and the checks below run under the previous
    // locale instead.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(CsvNumber(1.5), "1.5");
    // 0.1f is not exactly 0.1, yet CsvSingle writes "0.1", and 25.35f writes "25.35". The shortest
    // text that reads back as the same float is expected, not the double's long expansion.
    EXPECT_EQ(CsvSingle(0.1f), "0.1");
    EXPECT_EQ(CsvSingle(25.35f), "25.35");
    EXPECT_EQ(CsvToDouble("1.5"), 1.5);
    EXPECT_FALSE(CsvToDouble("1,5").has_value());
    std::setlocale(LC_ALL, saved.c_str());

    // Each value, including a tiny negative and one near the float maximum, must survive
    // CsvSingle, then CsvToDouble, then a cast back to float bit for bit.
    for (float v : {0.1f, 1.0f / 3.0f, 273.15f, -1e-20f, 3.4e38f}) {
        const auto back = CsvToDouble(CsvSingle(v));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(static_cast<float>(*back), v);
    }
    // Surrounding spaces and a leading plus sign are accepted. Empty text and trailing junk such
    // as "12abc" are refused instead of being read as a partial number.
    EXPECT_EQ(CsvToDouble(" -2e3 "), -2000.0);
    EXPECT_EQ(CsvToDouble("+5"), 5.0);
    EXPECT_FALSE(CsvToDouble("").has_value());
    EXPECT_FALSE(CsvToDouble("12abc").has_value());
}

TEST(CsvTable, FilesAreReplacedWholeOrNotAtAll)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prg.csv");
    QString error;
    ASSERT_TRUE(WriteCsvFile(path, {{"A"}, {"1"}}, &error));
    Records back;
    CsvError readError;
    ASSERT_TRUE(ReadCsvFile(path, back, &readError));
    EXPECT_EQ(back, (Records{{"A"}, {"1"}}));

    // A folder that can't take the temporary file leaves nothing behind and says why.
    EXPECT_FALSE(WriteCsvFile(dir.filePath("missing/prg.csv"), {{"A"}}, &error));
    EXPECT_FALSE(error.isEmpty());

    // A file that doesn't exist and a directory are both refused. The last call refuses even the
    // good file written above, because it passes a size limit that file exceeds.
    EXPECT_FALSE(ReadCsvFile(dir.filePath("none.csv"), back, &readError));
    EXPECT_FALSE(ReadCsvFile(dir.path(), back, &readError));
    EXPECT_FALSE(ReadCsvFile(path, back, &readError, 3));   // larger than allowed
}

} // namespace
