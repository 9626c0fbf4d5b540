/*
 * Converts TChartLook to and from the JSON of PID.tee, and reads and writes that file. The writer
 * emits every key the reader demands. The reader checks format, version, title, background, both
 * axes, line width and palette in that order, and stops at the first failure. It puts a reason in
 * *error when an error pointer is given. LoadChartLook refuses a file over kMaxFileSize before
 * parsing, and SaveChartLook hands the whole text to WriteFileAtomically.
 */
#include "app/pages/pid/PidChartLook.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "app/common/AtomicFile.h"
#include "app/common/RegularFile.h"

namespace {
const QString kFormat = QStringLiteral("KR7700 Yelstro chart look");
constexpr int kVersion = 1;
// 1 << 20 bytes, that is 1048576.
constexpr qint64 kMaxFileSize = 1 << 20;
// Matches the 1 to 64 colours named in the reader's message.
constexpr int kMaxPalette = 64;

QJsonObject Axis(const QString& title, double min, double max)
{
    return QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("min"), min}, {QStringLiteral("max"), max}};
}

// Stores the text only when the caller passed an error pointer. It returns false every time, so
// readers can end with return Fail(...).
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool ReadColour(const QJsonValue& value, QColor& colour)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // Only the seven-character #rrggbb form passes. Shorter hex forms and colour names, which
    // QColor would also parse, are refused.
    if (text.size() != 7 || !text.startsWith(QLatin1Char('#')))
        return false;
    colour = QColor::fromString(text);
    return colour.isValid();
}

bool ReadAxis(const QJsonObject& root, const QString& key, QString& title, double& min, double& max, QString* error)
{
    const QJsonValue value = root.value(key);
    if (!value.isObject())
        return Fail(error, key + QStringLiteral(" missing"));
    const QJsonObject axis = value.toObject();
    const QJsonValue t = axis.value(QStringLiteral("title")), lo = axis.value(QStringLiteral("min")),
                     hi = axis.value(QStringLiteral("max"));
    // isDouble holds for any JSON number, integers included, so a min of 0 passes.
    if (!t.isString() || !lo.isDouble() || !hi.isDouble())
        return Fail(error, key + QStringLiteral(": title, min and max expected"));
    // Written as !(lo < hi), so equal bounds such as 5 and 5 are refused along with reversed ones.
    if (!std::isfinite(lo.toDouble()) || !std::isfinite(hi.toDouble()) || !(lo.toDouble() < hi.toDouble()))
        return Fail(error, key + QStringLiteral(": min must be below max"));
    title = t.toString();
    min = lo.toDouble();
    max = hi.toDouble();
    return true;
}
} // namespace

TChartLook TChartLook::Default()
{
    TChartLook look;
    look.Background = Qt::white;
    // Distinct on white, in the order the runs are added.
    for (const char* name : {"#e41a1c", "#377eb8", "#4daf4a", "#984ea3", "#ff7f00", "#a65628", "#f781bf", "#17becf",
                             "#808000", "#000080", "#800000", "#555555"})
        look.Palette.push_back(QColor::fromString(QLatin1String(name)));
    return look;
}

QColor TChartLook::SeriesColour(int position) const
{
    // An empty palette falls back to red, and a negative position counts as 0. With the default 12
    // colours, position 13 gives 13 % 12, which is entry 1.
    if (Palette.empty())
        return Qt::red;
    return Palette[size_t(std::max(position, 0)) % Palette.size()];
}

QByteArray ChartLookToJson(const TChartLook& look)
{
    QJsonArray palette;
    // HexRgb gives #rrggbb, the only form ReadColour accepts. Any alpha is dropped.
    for (const QColor& c : look.Palette)
        palette.append(c.name(QColor::HexRgb));
    QJsonObject root{
        {QStringLiteral("format"), kFormat},
        {QStringLiteral("version"), kVersion},
        {QStringLiteral("title"), look.Title},
        {QStringLiteral("background"), look.Background.name(QColor::HexRgb)},
        {QStringLiteral("bottomAxis"), Axis(look.BottomTitle, look.BottomMin, look.BottomMax)},
        {QStringLiteral("leftAxis"), Axis(look.LeftTitle, look.LeftMin, look.LeftMax)},
        {QStringLiteral("series"),
         QJsonObject{{QStringLiteral("lineWidth"), look.LineWidth}, {QStringLiteral("palette"), palette}}},
    };
    // Indented JSON with exactly the keys ChartLookFromJson checks, so a saved look reads back.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<TChartLook> ChartLookFromJson(const QByteArray& data, QString* error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parse);
    // Both a parse error and valid JSON that is not an object end here.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        Fail(error, QStringLiteral("not a JSON object (") + parse.errorString() + QLatin1Char(')'));
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != kFormat) {
        Fail(error, QStringLiteral("not a chart look file"));
        return std::nullopt;
    }
    // toInt(-1) turns a missing or non-integer version into -1, which never matches.
    if (root.value(QStringLiteral("version")).toInt(-1) != kVersion) {
        Fail(error, QStringLiteral("unknown version"));
        return std::nullopt;
    }
    TChartLook look;
    const QJsonValue title = root.value(QStringLiteral("title"));
    if (!title.isString() || !ReadColour(root.value(QStringLiteral("background")), look.Background)) {
        Fail(error, QStringLiteral("title or background missing"));
        return std::nullopt;
    }
    look.Title = title.toString();
    if (!ReadAxis(root, QStringLiteral("bottomAxis"), look.BottomTitle, look.BottomMin, look.BottomMax, error) ||
        !ReadAxis(root, QStringLiteral("leftAxis"), look.LeftTitle, look.LeftMin, look.LeftMax, error))
        return std::nullopt;
    // A missing series object becomes an empty one, so the width check below reports it.
    const QJsonObject series = root.value(QStringLiteral("series")).toObject();
    const QJsonValue width = series.value(QStringLiteral("lineWidth"));
    const QJsonArray palette = series.value(QStringLiteral("palette")).toArray();
    // The negated form also refuses NaN. A width of 20 passes and 0 does not.
    if (!width.isDouble() || !(width.toDouble() > 0 && width.toDouble() <= 20)) {
        Fail(error, QStringLiteral("series line width must lie in (0, 20]"));
        return std::nullopt;
    }
    // The count is checked first, then each entry. A single bad colour refuses the whole look.
    if (palette.isEmpty() || palette.size() > kMaxPalette) {
        Fail(error, QStringLiteral("1 to 64 palette colours expected"));
        return std::nullopt;
    }
    look.LineWidth = width.toDouble();
    for (const QJsonValue& v : palette) {
        QColor c;
        if (!ReadColour(v, c)) {
            Fail(error, QStringLiteral("palette colours are #rrggbb"));
            return std::nullopt;
        }
        look.Palette.push_back(c);
    }
    return look;
}

bool SaveChartLook(const QString& path, const TChartLook& look, QString* error)
{
    // Owner may read and write; group and others may only read.
    return WriteFileAtomically(path, ChartLookToJson(look),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ReadOther,
                               error);
}

std::optional<TChartLook> LoadChartLook(const QString& path, QString* error)
{
    QFile file;
    // OpenRegularFile's reason becomes the caller's error.
    if (QString why; !OpenRegularFile(file, path, &why)) {
        Fail(error, why);
        return std::nullopt;
    }
    // The size is checked before any read, so an oversized file is never parsed.
    if (file.size() > kMaxFileSize) {
        Fail(error, QStringLiteral("file too large"));
        return std::nullopt;
    }
    // Reads at most one byte beyond the limit.
    return ChartLookFromJson(file.read(kMaxFileSize + 1), error);
}
