/*
 * Reads, checks, writes and upgrades command script files in CSV form, and turns old ini command
 * files into script rows. ParseScript takes the bytes LoadScriptFile read and checks the header.
 * It then checks each record's field count and numbers, stopping at the first error with its line
 * and column. ScriptBytes produces the reverse, and SaveScriptFile writes that atomically.
 * UpgradeScriptFile works on raw bytes instead, adding three columns to a four-column file and
 * leaving every other byte as it was.
 */
#include "app/terminal/ScriptFile.h"

#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cmath>

#include "app/common/AtomicFile.h"
#include "app/common/CsvTable.h"
#include "app/common/IniFile.h"
#include "app/common/RegularFile.h"

namespace {
// Field positions in ScriptHeader order; cCount (7) is the number of fields each row must have.
enum Column { cCaption, cCommand, cChecked, cTime, cParam, cCondition, cValue, cCount };

QString Where(int line, int column)
{
    return QStringLiteral("Line %1, column %2: ").arg(line).arg(column);
}

bool SameHeader(const QStringList& fields, const QStringList& header)
{
    // Names are compared trimmed and case-insensitively, so " caption" matches CAPTION. The counts
    // must match exactly, so a four-field header never equals the seven-field one.
    if (fields.size() != header.size())
        return false;
    for (int i = 0; i < header.size(); ++i)
        if (fields[i].trimmed().compare(header[i], Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

// The line on which each record starts: records are one line each unless a quoted field holds
// line breaks.
std::vector<int> RecordLines(const std::vector<QStringList>& records)
{
    std::vector<int> lines;
    lines.reserve(records.size());
    int line = 1;
    for (const QStringList& record : records) {
        lines.push_back(line);
        line += 1;
        for (const QString& field : record)
            line += int(field.count(QLatin1Char('\n')));
    }
    return lines;
}

bool IsBlank(const QStringList& record)
{
    // A record of one empty field is treated as an empty line and skipped.
    return record.size() == 1 && record.front().isEmpty();
}

bool ReadBool(const QString& text, std::optional<int>& out)
{
    // The emptiness test is on the raw text, so " " is not empty: trimmed, it fails toInt and is
    // reported as not an integer.
    if (text.isEmpty()) {
        out.reset();
        return true;
    }
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return false;
    // Any non-zero integer becomes -1 and zero stays 0, so "1" and "5" both read as -1.
    out = v != 0 ? -1 : 0;
    return true;
}

QString BoolText(const std::optional<int>& v)
{
    return v ? QString::number(*v) : QString();
}

std::optional<QByteArray> ReadAll(const QString& path, qint64 maxBytes, QString* error)
{
    QFile file;
    if (!OpenRegularFile(file, path, error))
        return std::nullopt;
    // The size is checked before reading, so an oversized file is never loaded.
    if (file.size() > maxBytes) {
        *error = QStringLiteral("The file is larger than %1 bytes.").arg(maxBytes);
        return std::nullopt;
    }
    return file.readAll();
}
} // namespace

const QStringList& ScriptHeader()
{
    static const QStringList header{QStringLiteral("CAPTION"), QStringLiteral("COMMAND"), QStringLiteral("CHECKED"),
                                    QStringLiteral("TIME"),    QStringLiteral("PARAM"),   QStringLiteral("CONDITION"),
                                    QStringLiteral("VALUE")};
    return header;
}

const QStringList& OldScriptHeader()
{
    static const QStringList header = ScriptHeader().mid(0, 4);
    return header;
}

TScriptLoad ParseScript(const QByteArray& data)
{
    TScriptLoad result;
    // The first line's end is the file's: a script kept with LF line ends keeps them when saved.
    const qsizetype firstEnd = data.indexOf('\n');
    if (firstEnd >= 0)
        result.LineEnd = firstEnd > 0 && data[firstEnd - 1] == '\r' ? QByteArray("\r\n") : QByteArray("\n");
    CsvError csvError;
    const auto records = ParseCsv(data, QLatin1Char(','), &csvError);
    if (!records) {
        result.Error = Where(csvError.Line, csvError.Column) + csvError.Message;
        return result;
    }
    if (records->empty() || !SameHeader(records->front(), ScriptHeader())) {
        result.Error = Where(1, 1) + QStringLiteral("the header is not ") + ScriptHeader().join(QLatin1Char(','));
        return result;
    }
    const std::vector<int> lines = RecordLines(*records);
    for (size_t i = 1; i < records->size(); ++i) {
        const QStringList& f = (*records)[i];
        const int line = lines[i];
        if (IsBlank(f))
            continue;
        // The limit counts rows kept, not blank lines: the 10001st non-blank record is refused.
        if (int(result.Rows.size()) >= kScriptMaxRows) {
            result.Error = Where(line, 1) + QStringLiteral("a script holds at most %1 rows").arg(kScriptMaxRows);
            return result;
        }
        if (f.size() != cCount) {
            // The column points just past the last field or the expected count: 5 fields give
            // column 6, and 9 fields give column 8.
            result.Error = Where(line, qMin(int(f.size()), int(cCount)) + 1) +
                           QStringLiteral("%1 fields where %2 are expected").arg(f.size()).arg(int(cCount));
            return result;
        }
        TScriptRow row;
        row.Caption = f[cCaption];
        row.Command = f[cCommand];
        // Overlong CAPTION or COMMAND texts are cut to 80 characters and listed in CutTexts; they
        // do not fail the load.
        for (auto [column, text] : {std::pair{int(cCaption), &row.Caption}, std::pair{int(cCommand), &row.Command}})
            if (text->size() > kScriptTextSize) {
                text->truncate(kScriptTextSize);
                result.CutTexts << QStringLiteral("line %1, %2").arg(line).arg(ScriptHeader()[column]);
            }
        for (auto [column, target] : {std::pair{int(cChecked), &row.Checked}, std::pair{int(cParam), &row.Param},
                                      std::pair{int(cCondition), &row.Condition}})
            if (!ReadBool(f[column], *target)) {
                result.Error = Where(line, column + 1) + ScriptHeader()[column] + QStringLiteral(" is not an integer");
                return result;
            }
        // An empty TIME leaves Time unset, which TimeMs reads as 0.
        if (!f[cTime].isEmpty()) {
            bool ok = false;
            row.Time = f[cTime].trimmed().toInt(&ok);
            if (!ok) {
                result.Error = Where(line, cTime + 1) + QStringLiteral("TIME is not an integer");
                return result;
            }
        }
        if (!f[cValue].isEmpty()) {
            row.Value = CsvToDouble(f[cValue].trimmed());
            if (!row.Value) {
                result.Error = Where(line, cValue + 1) + QStringLiteral("VALUE is not a number");
                return result;
            }
        }
        result.Rows.push_back(std::move(row));
    }
    // Ok is set only after every record passes. After any earlier return, Rows may still hold the
    // rows read so far.
    result.Ok = true;
    return result;
}

QString ScriptNumber(double value)
{
    const double size = std::fabs(value);
    // Zero, and magnitudes from 1e-6 up to but not including 1e15, are written in fixed notation.
    // NaN, infinities and sizes outside that range go to CsvNumber.
    if (!std::isfinite(value) || (size != 0 && (size < 1e-6 || size >= 1e15)))
        return CsvNumber(value);
    char buffer[128];
    // to_chars with a format but no precision gives the shortest text that reads back exactly:
    // 0.25 gives "0.25" and 1e6 gives "1000000".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QByteArray ScriptBytes(const std::vector<TScriptRow>& rows, const QByteArray& lineEnd)
{
    std::vector<QStringList> records;
    records.reserve(rows.size() + 1);
    records.push_back(ScriptHeader());
    // Empty optionals become empty fields and -1 stays -1, so a loaded row writes back the same
    // field texts apart from VALUE's number format.
    for (const TScriptRow& r : rows)
        records.push_back({r.Caption, r.Command, BoolText(r.Checked), r.Time ? QString::number(*r.Time) : QString(),
                           BoolText(r.Param), BoolText(r.Condition), r.Value ? ScriptNumber(*r.Value) : QString()});
    return WriteCsv(records, QLatin1Char(','), lineEnd.constData());
}

TUpgradeResult UpgradeScriptFile(const QString& path)
{
    TUpgradeResult result;
    QString error;
    // 16 << 20 is 16,777,216 bytes, the same limit LoadScriptFile uses by default.
    const auto data = ReadAll(path, 16 << 20, &error);
    if (!data) {
        result.Error = error;
        return result;
    }
    CsvError csvError;
    const auto records = ParseCsv(*data, QLatin1Char(','), &csvError);
    if (!records) {
        result.Error = Where(csvError.Line, csvError.Column) + csvError.Message;
        return result;
    }
    // A file already in the current form is reported and left untouched.
    if (!records->empty() && SameHeader(records->front(), ScriptHeader())) {
        result.Kind = TUpgrade::Current;
        return result;
    }
    if (records->empty() || !SameHeader(records->front(), OldScriptHeader())) {
        result.Error = Where(1, 1) + QStringLiteral("the header is neither ") + ScriptHeader().join(QLatin1Char(',')) +
                       QStringLiteral(" nor ") + OldScriptHeader().join(QLatin1Char(','));
        return result;
    }
    const std::vector<int> lines = RecordLines(*records);
    size_t wanted = 0;
    // `wanted` counts the non-blank records, header included, and each must have exactly 4 fields.
    // The byte scan below must then find the same number.
    for (size_t i = 0; i < records->size(); ++i) {
        if (IsBlank((*records)[i]))
            continue;
        ++wanted;
        if ((*records)[i].size() != 4) {
            result.Error = Where(lines[i], qMin(int((*records)[i].size()), 4) + 1) +
                           QStringLiteral("%1 fields where 4 are expected").arg((*records)[i].size());
            return result;
        }
    }

    // Each record's text gets its new fields at its end, before its line end; the bytes of the
    // records and the line ends stay as they were. A line break inside quotes is part of a field.
    const QByteArray headerTail = ",PARAM,CONDITION,VALUE";
    const QByteArray rowTail = ",0,0,";
    QByteArray out;
    out.reserve(data->size() + int(records->size()) * 6 + 32);
    // `quoted` flips on every '"', so a doubled quote inside a quoted field flips it twice and
    // leaves the state unchanged.
    bool quoted = false;
    qsizetype start = 0;
    size_t done = 0;
    // `end` is where the record's text stops and `next` is where the following record starts. The
    // bytes between them, the line end, are copied after the new fields. A blank line adds nothing
    // and is not counted.
    auto endRecord = [&](qsizetype end, qsizetype next) {
        const QByteArray text = data->mid(start, end - start);
        out += text;
        if (!text.isEmpty()) {
            out += done == 0 ? headerTail : rowTail;
            ++done;
        }
        out += data->mid(end, next - end);
        start = next;
    };
    for (qsizetype i = 0; i < data->size(); ++i) {
        const char c = (*data)[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted)
            endRecord(i > start && (*data)[i - 1] == '\r' ? i - 1 : i, i + 1);
    }
    // A last record with no line end is closed at the end of the data.
    if (start < data->size())
        endRecord(data->size(), data->size());
    // A mismatch means the quote scan split records differently from ParseCsv, and the file is
    // then not written.
    if (done != wanted) {
        result.Error = Where(1, 1) + QStringLiteral("the records could not be told apart");
        return result;
    }
    if (!WriteFileAtomically(path, out, QFile::permissions(path), &error)) {
        result.Error = error;
        return result;
    }
    result.Kind = TUpgrade::Upgraded;
    return result;
}

TScriptLoad LoadScriptFile(const QString& path, qint64 maxBytes)
{
    QString error;
    // No upgrade happens here, so a four-column file fails ParseScript's header check.
    const auto data = ReadAll(path, maxBytes, &error);
    if (!data) {
        TScriptLoad result;
        result.Error = error;
        return result;
    }
    return ParseScript(*data);
}

bool SaveScriptFile(const QString& path, const std::vector<TScriptRow>& rows, QString* error, const QByteArray& lineEnd)
{
    // An existing file keeps its permissions; a new one gets read and write for the owner, and
    // read for group and others.
    const QFileDevice::Permissions permissions =
        QFile::exists(path) ? QFile::permissions(path)
                            : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ReadOther;
    return WriteFileAtomically(path, ScriptBytes(rows, lineEnd), permissions, error);
}

TConversion ConvertOldCommandFile(const QString& iniPath)
{
    TConversion result;
    // Set up front for every refusal, and left set on success too.
    result.Caption = QStringLiteral("Failure");
    // The file is opened first only so that an unreadable path gets its own message. The QFile
    // lives only inside the if.
    if (QFile chosen; !OpenRegularFile(chosen, iniPath, &result.Error)) {
        result.Error = QStringLiteral("The file cannot be read: %1.").arg(result.Error);
        return result;
    }
    IniFile ini(iniPath);
    // A missing FrameCount counts as 10. The section check comes before the range check, so a file
    // without "Send line" is refused as not a command whatever its count.
    const int frameCount = ini.ReadInteger(QStringLiteral("General"), QStringLiteral("FrameCount"), 10);
    if (!ini.SectionExists(QStringLiteral("Send line"))) {
        result.Error = QStringLiteral("This file is not a command.");
        return result;
    }
    if (frameCount < 1 || frameCount > kMaxFrameCount) {
        result.Error = QStringLiteral("FrameCount %1 is outside 1..%2.").arg(frameCount).arg(kMaxFrameCount);
        return result;
    }
    // Keys Edit1..EditN give the commands and Edit_Comm1..Edit_CommN the captions; a missing key
    // gives an empty text. In CutTexts the line number is the frame number n.
    for (int n = 1; n <= frameCount; ++n) {
        TScriptRow row;
        row.Command = ini.ReadString(QStringLiteral("Send line"), QStringLiteral("Edit%1").arg(n), QString());
        row.Caption = ini.ReadString(QStringLiteral("Send line"), QStringLiteral("Edit_Comm%1").arg(n), QString());
        for (auto [name, text] : {std::pair{"COMMAND", &row.Command}, std::pair{"CAPTION", &row.Caption}})
            if (text->size() > kScriptTextSize) {
                text->truncate(kScriptTextSize);
                result.CutTexts << QStringLiteral("line %1, %2").arg(n).arg(QLatin1String(name));
            }
        // Converted rows start unchecked; TIME, PARAM, CONDITION and VALUE stay unset.
        row.Checked = 0;
        result.Rows.push_back(std::move(row));
    }
    result.Ok = true;
    return result;
}

QString NewScriptFileName(const QString& typed)
{
    QString name = typed.trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    // Examples: " run " gives "run.csv" and "a.CSV" stays as is, while ".csv" and ".CSV" give "".
    if (!name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        name += QStringLiteral(".csv");
    if (name.startsWith(QLatin1Char('.')) && name.size() == 4)
        return QString();   // ".csv" alone is a hidden file with no name
    return name;
}
