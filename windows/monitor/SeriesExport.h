#pragma once
// A chart's points as a spreadsheet: one header row ("Index" and the quantity), then one row
// per point with its index and value. The chosen name decides the format: ".csv" gives
// RFC 4180 text, anything else an Office Open XML workbook (.xlsx). The file appears whole or
// not at all (written beside the target and renamed into place).
#include <QString>
#include <vector>

struct TSeriesPoint {
    double X;
    double Value;
};

bool ExportSeries(const QString& path, const QString& valueTitle, const std::vector<TSeriesPoint>& points,
                  QString* error);
