// The Device Monitor's plain parts: the state logs, the chart-type items, the export files
// (read back: the workbook through libzip, the CSV through the shared reader) and the chart
// editor.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <zip.h>

#include "app/common/CsvTable.h"
#include "app/common/ProgramGlobals.h"
#include "windows/monitor/ChannelStateLog.h"
#include "windows/monitor/ChartEditor.h"
#include "windows/monitor/ChartTypes.h"
#include "windows/monitor/SeriesExport.h"

namespace {
// Builds one QApplication on first call and keeps it for the whole run, because the chart editor
// test creates widgets and Qt needs an application object first. The argument count and array are
// static because QApplication keeps references to them for its lifetime.
QApplication& App()
{
    static int argc = 1;
    static char name[] = "kr7700-monitor-parts";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Builds a zeroed telemetry record with only the two status bytes and setpoints set. The default
// setpoint of 300 is what the mode texts below show as "setpoint 300.00 K".
TTelemetryData Record(uint8_t status1, uint8_t status2, float setpoint1 = 300.0f, float setpoint2 = 300.0f)
{
    TTelemetryData r{};
    r.Status1 = status1;
    r.Status2 = status2;
    r.Setpoint1 = setpoint1;
    r.Setpoint2 = setpoint2;
    return r;
}

// Reads one entry of a zip archive fully into memory, sized from the entry's stat. An empty array
// comes back when the archive cannot be opened or the entry is not found, so callers test isEmpty
// before looking inside.
QByteArray ZipEntry(const QString& path, const char* name)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(archive, name, 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen(archive, name, 0)) {
            out.resize(qsizetype(st.size));
            zip_fread(f, out.data(), st.size);
            zip_fclose(f);
        }
    }
    zip_close(archive);
    return out;
}
} // namespace

// The mode is read from bits 5 to 7 of the status byte, written here as mode << 5, and 0x08 adds
// the "[PRG] " prefix. Only modes 2 and 3 show the setpoint, and modes 5 and 7 give an empty text.
TEST(MonitorStateLog, ModeTextsFollowTheStatusByte)
{
    const QString unit = QStringLiteral("K");
    struct Row {
        uint8_t status;
        const char* text;
    };
    const Row rows[] = {
        {0x10, "idle"},
        {0x10 | 0x08, "[PRG] idle"},
        {0x10 | (1 << 5) | 0x08, "[PRG] program"},
        {0x10 | (2 << 5), "T-regulation, (setpoint 300.00 K)"},
        {0x10 | (3 << 5) | 0x08, "[PRG] PID, (setpoint 300.00 K)"},
        {0x10 | (4 << 5), "constant voltage"},
        {0x10 | (5 << 5), ""},
        {0x10 | (7 << 5), ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TChannelStateLog::ModeText(row.status, 300.0, 0.0, unit).toStdString(), row.text) << int(row.status);
    // With the Celsius offset the 300 K setpoint is shown as 26.85 in the given unit, so ModeText
    // applies the offset to the setpoint before formatting it.
    EXPECT_EQ(TChannelStateLog::ModeText(0x10 | (2 << 5), 300.0, kCelsiusOffset, QStringLiteral("°C")),
              QStringLiteral("T-regulation, (setpoint 26.85 °C)"));
}

TEST(MonitorStateLog, AChangedStateIsLoggedOnceAndProgramsAreHeadings)
{
    TChannelStateLog log;
    log.SetShownPresent(0, true);
    log.SetShownPresent(1, true);
    const QTime t(10, 20, 30);
    // Each step calls BeginUpdate with the record before Update, which is the order every test
    // here keeps.
    auto step = [&](const TTelemetryData& r, int channel, int list) {
        log.BeginUpdate(r);
        return log.Update(channel, list, r, 0.0, QStringLiteral("K"), t);
    };
    // A newly seen state is returned with the time in front. A program state returns the same text
    // with "//" in front, which marks it as a heading.
    EXPECT_EQ(step(Record(0x10, 0x10), 0, 0).value_or(QString()), QStringLiteral("10:20:30 idle"));
    EXPECT_FALSE(step(Record(0x10, 0x10), 0, 0).has_value()) << "unchanged state is not logged again";
    // The status moves to mode 1 (program) from idle, so a new line is due.
    EXPECT_EQ(step(Record(0x10 | (1 << 5), 0x10), 0, 0).value_or(QString()), QStringLiteral("//10:20:30 program"));
    // Modes 5 to 7 keep the text: nothing new to log.
    EXPECT_FALSE(step(Record(0x10 | (6 << 5), 0x10), 0, 0).has_value());
    // The other list keeps its own last text.
    EXPECT_EQ(step(Record(0x10 | (1 << 5), 0x10), 0, 1).value_or(QString()), QStringLiteral("//10:20:30 program"));
}

// Channel 1's presence is taken from Status2: 0x10 is present, 0x00 is absent.
TEST(MonitorStateLog, AChannelThatDisappearsIsLoggedAbsentAfterTenUpdates)
{
    // One chart on the channel: the eleventh record logs it; both charts on it: the sixth,
    // because the count runs over both lists.
    struct Row {
        int lists;
        int loggedAtRecord;
    };
    // The absence count grows on each Update call, not on each record. With one list, ten absent
    // updates pass and the eleventh, on record 11, logs. With two lists each record gives two
    // updates, so the eleventh update falls in record 6.
    for (const Row row : {Row{1, 11}, Row{2, 6}}) {
        TChannelStateLog log;
        log.SetShownPresent(1, true);
        const QTime t(8, 0, 0);
        // One present record first, so the log has a shown-present state and a last text before
        // the absent run begins.
        log.BeginUpdate(Record(0x10, 0x10));
        for (int list = 0; list < row.lists; ++list)
            log.Update(1, list, Record(0x10, 0x10), 0.0, QStringLiteral("K"), t);
        int loggedAt = 0;
        // The loop stops on the record that logs, and gives up after 12 records, so loggedAt stays
        // 0 if nothing is ever logged.
        for (int record = 1; record <= 12 && !loggedAt; ++record) {
            const TTelemetryData absent = Record(0x10, 0x00);
            log.BeginUpdate(absent);
            for (int list = 0; list < row.lists; ++list) {
                const auto line = log.Update(1, list, absent, 0.0, QStringLiteral("K"), t);
                if (line) {
                    EXPECT_EQ(*line, QStringLiteral("//08:00:00 NO PRESENT"));
                    loggedAt = record;
                }
            }
        }
        EXPECT_EQ(loggedAt, row.loggedAtRecord) << row.lists << " list(s)";
        // Once absence has been logged, the channel is no longer shown as present.
        EXPECT_FALSE(log.ShownPresent(1));
    }
    // Absent from the start: at once.
    TChannelStateLog log;
    log.BeginUpdate(Record(0x10, 0x00));
    EXPECT_EQ(log.Update(1, 0, Record(0x10, 0x00), 0.0, QStringLiteral("K"), QTime(1, 2, 3)).value_or(QString()),
              QStringLiteral("//01:02:03 NO PRESENT"));
}

// Item 0, the supply voltage, carries no icon and no grey. Channel items are wrapped in a #808080
// font when their channel is absent.
TEST(MonitorChartTypes, ItemsOfAnAbsentChannelAreGreyAndValuesCarryTheOffset)
{
    EXPECT_EQ(ChartTypeItemText(0, false), QStringLiteral("<b>Supply Voltage</b>"));
    EXPECT_EQ(ChartTypeItemText(4, true), QStringLiteral("<IMG src=\"idx:113\">  <b>Voltage </b>TEC2</b>"));
    EXPECT_EQ(ChartTypeItemText(1, false),
              QStringLiteral("<FONT color=\"#808080\"><IMG src=\"idx:113\">  <b>Voltage </b>TEC1</b></FONT>"));
    TTelemetryData r{};
    r.SupplyVoltage = 12.0f, r.TecVoltage1 = 1.0f, r.TecCurrent1 = 0.5f, r.Temperature1 = 300.0f;
    r.TecVoltage2 = -2.0f, r.TecCurrent2 = 0.25f, r.Temperature2 = 280.0f;
    // Only the two temperature types, 3 and 6, get the offset added. Voltages and currents pass
    // through unchanged.
    const double expected[kChartTypeCount] = {12.0, 1.0, 0.5, 300.0 + kCelsiusOffset, -2.0, 0.25, 280.0 + kCelsiusOffset};
    for (int i = 0; i < kChartTypeCount; ++i)
        EXPECT_NEAR(ChartValue(r, i, kCelsiusOffset), expected[i], 1e-9) << i;
}

TEST(MonitorExport, WorkbookAndCsvHoldIndexHeaderAndValues)
{
    QTemporaryDir dir;
    // Three points with indexes 0 to 2; the third index shows up in the sheet as <v>2</v>.
    const std::vector<TSeriesPoint> points = {{0, 21.5}, {1, -0.125}, {2, 1e-3}};
    QString error;

    const QString xlsx = dir.filePath(QStringLiteral("points.xlsx"));
    ASSERT_TRUE(ExportSeries(xlsx, QStringLiteral("Temperature TEC1 [°C]"), points, &error)) << error.toStdString();
    // The sheet part holds the numbers as <v> cells, and the header texts go to the shared-strings
    // part.
    const QByteArray sheet = ZipEntry(xlsx, "xl/worksheets/sheet1.xml");
    const QByteArray strings = ZipEntry(xlsx, "xl/sharedStrings.xml");
    ASSERT_FALSE(sheet.isEmpty()) << "a real Office Open XML workbook";
    EXPECT_TRUE(strings.contains("Index"));
    EXPECT_TRUE(strings.contains(QStringLiteral("Temperature TEC1 [°C]").toUtf8()));
    for (const char* value : {"<v>21.5</v>", "<v>-0.125</v>", "<v>0.001</v>", "<v>2</v>"})
        EXPECT_TRUE(sheet.contains(value)) << value;

    // The upper-case extension still gives a file that the CSV reader reads back.
    const QString csv = dir.filePath(QStringLiteral("points.CSV"));
    ASSERT_TRUE(ExportSeries(csv, QStringLiteral("Voltage TEC1 [V]"), points, &error));
    std::vector<QStringList> records;
    ASSERT_TRUE(ReadCsvFile(csv, records, nullptr));
    // One header row plus the three points gives 4 records.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (QStringList{QStringLiteral("Index"), QStringLiteral("Voltage TEC1 [V]")}));
    EXPECT_EQ(records[2], (QStringList{QStringLiteral("1"), QStringLiteral("-0.125")}));
    EXPECT_EQ(records[3], (QStringList{QStringLiteral("2"), QStringLiteral("0.001")}));
    // Nothing else is left beside the files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // A folder that does not exist: reported, no file.
    for (const char* name : {"missing/points.xlsx", "missing/points.csv"}) {
        error.clear();
        // Exporting into a directory that does not exist must fail and fill the error text, for
        // both formats.
        EXPECT_FALSE(ExportSeries(dir.filePath(QString::fromLatin1(name)), QStringLiteral("V"), points, &error));
        EXPECT_FALSE(error.isEmpty()) << name;
    }
}

TEST(MonitorExport, ValuesAreTheShortestTextOfTheirSingleValue)
{
    // Chart values are doubles made from the controller's floats, often shifted by the unit.
    struct Case {
        double value;
        const char* text;
    };
    // Each value is a float widened to double, sometimes shifted by 273.15. For example, 296.73f
    // minus 273.15 is 23.580011 at the shortest digits that still give back the same float.
    const Case cases[] = {
        {24.58001098632815, "24.580011"},
        {-0.5049999952316284, "-0.505"},
        {double(296.73f) - 273.15, "23.580011"},
        {double(0.1f), "0.1"},
        {double(1e-7f), "1e-07"},
        {double(-123456.79f), "-123456.79"},
        {21.5, "21.5"},
    };
    std::vector<TSeriesPoint> points;
    // The index of each point is the vector's size before the push, so the points run 0 to 6.
    for (const Case& c : cases)
        points.push_back({double(points.size()), c.value});
    QTemporaryDir dir;
    QString error;
    const QString csv = dir.filePath(QStringLiteral("points.csv"));
    ASSERT_TRUE(ExportSeries(csv, QStringLiteral("T [°C]"), points, &error)) << error.toStdString();
    std::vector<QStringList> records;
    ASSERT_TRUE(ReadCsvFile(csv, records, nullptr));
    // Seven cases plus the header row.
    ASSERT_EQ(records.size(), std::size(cases) + 1);
    const QString xlsx = dir.filePath(QStringLiteral("points.xlsx"));
    ASSERT_TRUE(ExportSeries(xlsx, QStringLiteral("T [°C]"), points, &error)) << error.toStdString();
    const QByteArray sheet = ZipEntry(xlsx, "xl/worksheets/sheet1.xml");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text);
        const QString written = records[i + 1].value(1);
        // Reads back to the same single-precision value; one digit fewer would not.
        EXPECT_EQ(written, QString::fromLatin1(c.text));
        EXPECT_EQ(float(written.toDouble()), float(c.value));
        // Counts the significant digits of the mantissa: the part before 'e', with non-digits and
        // leading zeros removed. For example, "-0.505" gives "0505", then "505", which is 3
        // digits; with 2 digits it becomes "-0.5", which is a different float. A single digit such
        // as "1e-07" skips the check.
        QString mantissa = written.section(QLatin1Char('e'), 0, 0).remove(QRegularExpression(QStringLiteral("[^0-9]")));
        const int digits = int(mantissa.remove(QRegularExpression(QStringLiteral("^0+"))).size());
        if (digits > 1) {
            const QString fewer = QString::number(double(float(c.value)), 'g', digits - 1);
            EXPECT_NE(float(fewer.toDouble()), float(c.value)) << fewer.toStdString();
        }
        // The workbook holds the same number (written as %G).
        EXPECT_TRUE(sheet.toLower().contains(QByteArray("<v>") + c.text + "</v>")) << sheet.toStdString();
    }
}

TEST(MonitorChartEditor, AppliesTitlesRangeColourAndWidth)
{
    // The QApplication must exist before any widget below is created.
    App();
    QCustomPlot chart;
    QCPGraph* graph = chart.addGraph();
    graph->setPen(QPen(Qt::red, 2));
    graph->addData(0, 1.0);
    graph->addData(1, 3.0);
    chart.yAxis->setRange(200, 450);
    // The editor starts from the chart as it is now: the red pen of width 2 shows as "Red" and 2.
    TChartEditor editor(chart);
    EXPECT_EQ(editor.LineColour()->currentText(), QStringLiteral("Red"));
    EXPECT_EQ(editor.LineWidth()->value(), 2);
    editor.Title()->setText(QStringLiteral("Run 7"));
    editor.LeftTitle()->setText(QStringLiteral("T [K]"));
    editor.BottomTitle()->setText(QStringLiteral("samples"));
    editor.LeftMin()->setValue(10);
    // A minimum above the maximum is swapped when applied, so the range becomes -5 to 10.
    editor.LeftMax()->setValue(-5);   // reversed: taken in order
    editor.LineColour()->setCurrentText(QStringLiteral("Blue"));
    editor.LineWidth()->setValue(4);
    editor.BottomLabels()->setChecked(true);
    editor.Apply();
    EXPECT_EQ(TChartEditor::ChartTitle(chart), QStringLiteral("Run 7"));
    EXPECT_EQ(chart.yAxis->label(), QStringLiteral("T [K]"));
    EXPECT_EQ(chart.xAxis->label(), QStringLiteral("samples"));
    EXPECT_DOUBLE_EQ(chart.yAxis->range().lower, -5);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, 10);
    EXPECT_EQ(graph->pen().color(), QColor(Qt::blue));
    EXPECT_EQ(graph->pen().width(), 4);
    EXPECT_TRUE(chart.xAxis->tickLabels());

    // A second editor on the same chart reads back what the first one applied.
    TChartEditor again(chart);
    EXPECT_EQ(again.Title()->text(), QStringLiteral("Run 7"));
    // Automatic scaling fits the axis to the graph's data, which holds the values 1 and 3.
    again.LeftAutomatic()->setChecked(true);
    again.Apply();
    EXPECT_DOUBLE_EQ(chart.yAxis->range().lower, 1.0);
    EXPECT_DOUBLE_EQ(chart.yAxis->range().upper, 3.0);
}
