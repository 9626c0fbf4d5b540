#pragma once
// The look of the PID tuning chart and its file "PID.tee": titles, axis ranges, colours and line
// widths, never series or data.
//
// File format (UTF-8 JSON, one object):
//   {
//     "format": "KR7700 Yelstro chart look",   // fixed: tells the file from any other JSON
//     "version": 1,                             // readers refuse a version they don't know
//     "title": "",                              // chart title, "" for none
//     "background": "#ffffff",                  // #rrggbb
//     "bottomAxis": { "title": "", "min": 0, "max": 21 },
//     "leftAxis": { "title": "", "min": 157.5, "max": 512.5 },   // kelvin, whatever the unit shown
//     "series": { "lineWidth": 1, "palette": ["#ff0000", ...] }  // colour of the n-th series (cycled)
//   }
// Every key must be there with its type; numbers finite, each axis min < max, 1..64 palette
// colours, a line width in (0, 20]. A file that breaks any of this is refused as a whole.
#include <QColor>
#include <QString>
#include <optional>
#include <vector>

struct TChartLook {
    QString Title;
    QColor Background;
    QString BottomTitle;
    double BottomMin = 0, BottomMax = 21;
    QString LeftTitle;
    double LeftMin = 157.5, LeftMax = 512.5;   // kelvin
    double LineWidth = 1;
    std::vector<QColor> Palette;

    static TChartLook Default();
    QColor SeriesColour(int position) const;
};

QByteArray ChartLookToJson(const TChartLook& look);
std::optional<TChartLook> ChartLookFromJson(const QByteArray& data, QString* error);
// Written through a temporary file renamed into place.
bool SaveChartLook(const QString& path, const TChartLook& look, QString* error);
// nullopt with *error for a missing, unreadable, oversized or malformed file.
std::optional<TChartLook> LoadChartLook(const QString& path, QString* error);
