#include "windows/monitor/SeriesExport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <xlsxwriter.h>

#include "app/common/AtomicFile.h"
#include "app/common/CsvTable.h"

namespace {
// The points come from the controller's single-precision values: the digits past what a float
// holds are noise of the unit shift and of the chart's doubles, and are left out.
double AsSingle(double value)
{
    if (!std::isfinite(value))
        return value;
    return CsvToDouble(CsvSingle(float(value))).value_or(value);
}

constexpr QFileDevice::Permissions kReadable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool ExportCsv(const QString& path, const QString& valueTitle, const std::vector<TSeriesPoint>& points,
               QString* error)
{
    std::vector<QStringList> records;
    records.reserve(points.size() + 1);
    records.push_back({QStringLiteral("Index"), valueTitle});
    for (const TSeriesPoint& p : points)
        records.push_back({CsvNumber(p.X), CsvSingle(float(p.Value))});
    return WriteCsvFile(path, records, error);
}

bool ExportXlsx(const QString& path, const QString& valueTitle, const std::vector<TSeriesPoint>& points,
                QString* error)
{
    // The library writes by file name; it builds the workbook in a private folder, and the
    // finished bytes then go to the target the same way every other file does.
    QTemporaryDir work;
    if (!work.isValid()) {
        if (error)
            *error = QStringLiteral("No temporary folder for the workbook: ") + work.errorString();
        return false;
    }
    const QByteArray built = QFile::encodeName(work.filePath(QStringLiteral("export.xlsx")));
    const QByteArray tmpdir = QFile::encodeName(work.path());
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = const_cast<char*>(tmpdir.constData());
    lxw_workbook* workbook = workbook_new_opt(built.constData(), &options);
    if (!workbook) {
        if (error)
            *error = QStringLiteral("The workbook could not be created.");
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    const QByteArray title = valueTitle.toUtf8();
    worksheet_write_string(sheet, 0, 0, "Index", nullptr);
    worksheet_write_string(sheet, 0, 1, title.constData(), nullptr);
    lxw_row_t row = 1;
    for (const TSeriesPoint& p : points) {
        worksheet_write_number(sheet, row, 0, p.X, nullptr);
        // A spreadsheet cell has no NaN or infinity; such a point is left empty.
        if (std::isfinite(p.Value))
            worksheet_write_number(sheet, row, 1, AsSingle(p.Value), nullptr);
        ++row;
    }
    const lxw_error closed = workbook_close(workbook);
    if (closed != LXW_NO_ERROR) {
        if (error)
            *error = QStringLiteral("The workbook could not be written: ") + QString::fromUtf8(lxw_strerror(closed));
        return false;
    }
    QFile file(QFile::decodeName(built));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return WriteFileAtomically(path, file.readAll(), kReadable, error);
}
} // namespace

bool ExportSeries(const QString& path, const QString& valueTitle, const std::vector<TSeriesPoint>& points,
                  QString* error)
{
    if (QFileInfo(path).suffix().compare(QStringLiteral("csv"), Qt::CaseInsensitive) == 0)
        return ExportCsv(path, valueTitle, points, error);
    return ExportXlsx(path, valueTitle, points, error);
}
