/*
 * Converts between CSV bytes and lists of string records, and between floating-point values and
 * their C-locale text. ParseCsv strips a leading UTF-8 byte order mark, decodes the whole input,
 * then walks it one character at a time with a small quote state. WriteCsv quotes only the fields
 * NeedsQuotes flags, doubling any quote inside them. ReadCsvFile and WriteCsvFile wrap the two
 * with a size limit and a save through QSaveFile, both fixed to the comma separator. Parse errors
 * travel through an optional CsvError that Fail fills only when the caller passed one.
 */
#include "app/common/CsvTable.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <charconv>
#include <cmath>
#include <cstring>

#include "app/common/RegularFile.h"

namespace {

// A null error pointer is allowed; the failure then shows only in the calling function's return
// value.
void Fail(CsvError* error, int line, int column, const QString& message)
{
    if (error) {
        error->Line = line;
        error->Column = column;
        error->Message = message;
    }
}

// Only the separator, a quote, CR or LF force quotes; leading or trailing blanks alone do not.
bool NeedsQuotes(const QString& field, QChar separator)
{
    for (QChar c : field) {
        if (c == separator || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

} // namespace

std::optional<std::vector<QStringList>> ParseCsv(const QByteArray& data, QChar separator, CsvError* error)
{
    QByteArray bytes = data;
    // Only a mark at the very start is dropped; one further on decodes as a character of its
    // field.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    // Find the line of the first invalid sequence, so the message can point at it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        int line = 1;
        for (qsizetype start = 0; start < bytes.size();) {
            qsizetype end = bytes.indexOf('\n', start);
            if (end < 0)
                end = bytes.size();
            QStringDecoder probe(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = probe.decode(QByteArrayView(bytes.constData() + start, end - start));
            Q_UNUSED(decoded);
            if (probe.hasError())
                break;
            ++line;
            start = end + 1;
        }
        // Column 0 because a decoding fault belongs to no field.
        Fail(error, line, 0, QStringLiteral("the file is not valid UTF-8 text"));
        return std::nullopt;
    }

    std::vector<QStringList> records;
    QStringList record;
    QString field;
    int line = 1;
    // The line where the current record began; an unclosed quote is reported there, not at the end
    // of the file where line has run on.
    int recordLine = 1;
    bool inQuotes = false;
    bool wasQuoted = false;     // the current field was quoted and its closing quote seen
    bool fieldStarted = false;  // something of the current record has been read
    const qsizetype n = text.size();

    // Closing a field also clears wasQuoted, so the next field may open with its own quote.
    auto endField = [&]() {
        record.append(field);
        field.clear();
        wasQuoted = false;
    };
    // The last field is added first, so a record always has one more field than separators: "a,b"
    // gives two fields, an empty line one empty field.
    auto endRecord = [&]() {
        endField();
        records.push_back(record);
        record.clear();
        fieldStarted = false;
    };

    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == u'"') {
                // A doubled quote inside quotes is a literal quote; a single one closes the field,
                // and only a separator or a line end may follow.
                if (i + 1 < n && text.at(i + 1) == u'"') {
                    field.append(u'"');
                    ++i;
                } else {
                    inQuotes = false;
                    wasQuoted = true;
                }
            } else {
                // Line breaks inside quotes stay in the field but still advance the line used in
                // error messages.
                if (c == u'\n')
                    ++line;
                field.append(c);
            }
            continue;
        }
        if (c == separator) {
            fieldStarted = true;
            endField();
        } else if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') {
            continue;   // the LF that follows ends the record
        } else if (c == u'\n') {
            endRecord();
            ++line;
            recordLine = line;
        } else if (c == u'"') {
            // A quote opens a field only at its start; in x,ab"c the quote is refused as a fault
            // in field 2.
            if (!field.isEmpty() || wasQuoted) {
                Fail(error, line, static_cast<int>(record.size()) + 1,
                     QStringLiteral("a quote inside an unquoted field"));
                return std::nullopt;
            }
            inQuotes = true;
            fieldStarted = true;
        } else {
            if (wasQuoted) {
                Fail(error, line, static_cast<int>(record.size()) + 1,
                     QStringLiteral("text after the closing quote of a field"));
                return std::nullopt;
            }
            field.append(c);
            fieldStarted = true;
        }
    }
    // An unclosed quote is reported at the line where its record began.
    if (inQuotes) {
        Fail(error, recordLine, static_cast<int>(record.size()) + 1, QStringLiteral("a quoted field is not closed"));
        return std::nullopt;
    }
    // Text ending in "a," still yields ["a", ""]; an empty input yields no records at all.
    if (fieldStarted || !field.isEmpty() || wasQuoted || !record.isEmpty())
        endRecord();
    return records;
}

// lineEnd is appended as Latin-1 text. With ',' the record [a"b, c] is written as "a""b",c.
QByteArray WriteCsv(const std::vector<QStringList>& records, QChar separator, const char* lineEnd)
{
    QString out;
    for (const QStringList& record : records) {
        for (qsizetype i = 0; i < record.size(); ++i) {
            if (i > 0)
                out.append(separator);
            const QString& field = record.at(i);
            if (NeedsQuotes(field, separator)) {
                QString quoted = field;
                quoted.replace(u'"', QStringLiteral("\"\""));
                out.append(u'"').append(quoted).append(u'"');
            } else {
                out.append(field);
            }
        }
        out.append(QLatin1String(lineEnd));
    }
    return out.toUtf8();
}

// to_chars without a format gives the shortest text that from_chars reads back to the same value,
// so 0.1 is written as 0.1 and CsvToDouble restores it exactly.
QString CsvNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// The float overload picks the shortest digits at float precision, so 0.1f gives 0.1 rather than
// the longer double expansion of the stored value.
QString CsvSingle(float value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Text with a character outside Latin-1, with trailing characters such as "5x", or out of double
// range such as "1e400" gives nullopt; from_chars accepts "nan" and "inf", so CsvNumber output
// reads back.
std::optional<double> CsvToDouble(const QString& text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    if (latin.isEmpty())
        return std::nullopt;
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    if (*begin == '+')
        ++begin;   // from_chars takes no plus sign; a written "+5" is still a number
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

bool ReadCsvFile(const QString& path, std::vector<QStringList>& records, CsvError* error, qint64 maxBytes)
{
    QFile file;
    const QFileInfo info(path);
    if (!info.exists()) {
        Fail(error, 0, 0, QStringLiteral("the file does not exist"));
        return false;
    }
    if (!info.isFile()) {
        Fail(error, 0, 0, QStringLiteral("not a regular file"));
        return false;
    }
    if (info.size() > maxBytes) {
        Fail(error, 0, 0, QStringLiteral("the file is larger than %1 bytes").arg(maxBytes));
        return false;
    }
    if (QString why; !OpenRegularFile(file, path, &why)) {
        Fail(error, 0, 0, why);
        return false;
    }
    // Reading one byte past the limit catches a file that grew after the size check above.
    const QByteArray data = file.read(maxBytes + 1);
    if (data.size() > maxBytes) {
        Fail(error, 0, 0, QStringLiteral("the file is larger than %1 bytes").arg(maxBytes));
        return false;
    }
    // records is assigned only on success and keeps its old contents on any failure.
    auto parsed = ParseCsv(data, u',', error);
    if (!parsed)
        return false;
    records = std::move(*parsed);
    return true;
}

bool WriteCsvFile(const QString& path, const std::vector<QStringList>& records, QString* error, const char* lineEnd)
{
    QSaveFile file(path);
    // Nothing reaches path until commit renames the temporary file into place.
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray data = WriteCsv(records, u',', lineEnd);
    // After a short write commit is never called; the error text is taken before cancelWriting
    // drops the temporary file.
    if (file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
