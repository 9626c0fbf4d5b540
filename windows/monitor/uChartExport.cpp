// TfrmChart: exporting a chart's points and the chart editor.
#include "windows/monitor/uChart.h"

#include <QDir>
#include <QFileInfo>
#include <qcustomplot.h>

#include "app/common/Opener.h"
#include "app/common/Prompter.h"
#include "windows/monitor/ChartEditor.h"
#include "windows/monitor/ChartTypes.h"
#include "windows/monitor/uChartShared.h"

// Copies the series' points into plain key and value pairs in the container's key order, ready to
// be written to a file.
std::vector<TSeriesPoint> TfrmChart::SeriesPoints(int k) const
{
    std::vector<TSeriesPoint> points;
    QCPGraph* series = Series(k);
    points.reserve(size_t(series->data()->size()));
    for (auto it = series->data()->constBegin(); it != series->data()->constEnd(); ++it)
        points.push_back({it->key, it->value});
    return points;
}

// Asks for a file name, writes series k under a title made of its plain name and unit, and opens
// the file only after the write succeeded; a cancelled dialog does nothing.
void TfrmChart::Export(int k)
{
    QString path = Prompter::Instance().SaveFileName(this, QStringLiteral("Save chart points"), QString(),
                                                     QStringLiteral("Excel workbook (*.xlsx);;CSV file (*.csv)"));
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // A name with neither known suffix gets ".xlsx", so "run" becomes "run.xlsx" and "run.txt"
    // becomes "run.txt.xlsx".
    if (suffix != QLatin1String("xlsx") && suffix != QLatin1String("csv"))
        path += QStringLiteral(".xlsx");
    const TChartType& type = ChartType(FTag[k]);
    // Temperature series take the unit the window shows now; other series take the chart type's
    // unit with its spaces trimmed.
    const QString unit = FSeriesTemperature[k] ? FUnitText : QString::fromLatin1(type.Unit).trimmed();
    const QString title = QString::fromLatin1(kPlainNames[FTag[k]]) + QStringLiteral(" [") + unit + QLatin1Char(']');
    QString error;
    if (!ExportSeries(path, title, SeriesPoints(k), &error)) {
        Prompter::Instance().Message(this, QStringLiteral("Error"),
                                     QStringLiteral("The points could not be saved to ") +
                                         QDir::toNativeSeparators(path) + QStringLiteral(":\n") + error,
                                     QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    Opener::Instance().Open(path);
}

void TfrmChart::BtnSaveClick() { Export(0); }
void TfrmChart::BtnSave1Click() { Export(1); }

void TfrmChart::btn1Click()
{
    // The editor works on the chart itself and runs modally until it is closed.
    TChartEditor editor(*Chart1, this);
    editor.exec();
}

void TfrmChart::btn2Click()
{
    TChartEditor editor(*Chart2, this);
    editor.exec();
}
