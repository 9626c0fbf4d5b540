/*
 * Writes a program's 50 records as a CSV file with a named header, and reads such files back with
 * every field checked before any record is returned. ReadProgramFile splits the file with the CSV
 * reader and passes the rows to ParseProgramRecords. The parser maps columns by header name,
 * requires exactly kProgramLines records for one program in line order, and range-checks every
 * field. Failures go through Fail, which fills the optional error with a 1-based file line and a
 * message.
 */
#include "app/pages/program/ProgramFile.h"

#include <QStringList>
#include <cfloat>
#include <cmath>

#include "app/common/CsvTable.h"

namespace {
// The column names in the order they are written; the enum below indexes both this list and the
// parser's column map.
const QStringList kFields = {QStringLiteral("PROGRAMNUM"), QStringLiteral("LINENUM"),     QStringLiteral("VAL"),
                             QStringLiteral("TIME"),       QStringLiteral("MODE"),        QStringLiteral("NEXTPROGNUM"),
                             QStringLiteral("NEXTPROGLINE"), QStringLiteral("STATEIMAGE"), QStringLiteral("ISCHANGED")};
enum { fProgram, fLine, fVal, fTime, fMode, fNextProg, fNextLine, fState, fChanged };

// Always returns false, so the integer check can return its result directly. The error may be
// null, and a line of 0 leaves the message without a line prefix.
bool Fail(TProgramFileError* error, int line, const QString& message)
{
    if (error) {
        error->Line = line;
        error->Message = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message;
    }
    return false;
}
} // namespace

bool WriteProgramFile(const QString& path, const std::vector<TProgramRecord>& records, QString* error)
{
    std::vector<QStringList> out;
    out.reserve(records.size() + 1);
    // The header row goes first because the reader finds every column by these names.
    out.push_back(kFields);
    for (const TProgramRecord& r : records) {
        const TProgramLine& l = r.Line;
        // NaN values are written as the text NAN, which the reader turns into kNanFileValue.
        out.push_back({QString::number(r.ProgramNum), QString::number(r.LineNum),
                       std::isnan(l.Val) ? QStringLiteral("NAN") : CsvSingle(l.Val), QString::number(l.Time),
                       QString::number(l.Mode), QString::number(l.NextProgNum), QString::number(l.NextProgLine),
                       QString::number(r.StateImage), r.IsChanged ? QStringLiteral("1") : QStringLiteral("0")});
    }
    return WriteCsvFile(path, out, error, "\r\n");
}

std::optional<std::vector<TProgramRecord>> ParseProgramRecords(const std::vector<QStringList>& records,
                                                               TProgramFileError* error)
{
    if (records.empty()) {
        Fail(error, 0, QStringLiteral("the file is empty"));
        return std::nullopt;
    }
    // Columns by the header's names, so a file with its columns in another order still reads.
    int column[9];
    const QStringList& header = records.front();
    for (int f = 0; f < kFields.size(); ++f) {
        column[f] = -1;
        for (int c = 0; c < header.size(); ++c)
            if (header[c].trimmed().compare(kFields[f], Qt::CaseInsensitive) == 0)
                column[f] = c;
        if (column[f] < 0) {
            Fail(error, 1, QStringLiteral("the header has no column %1").arg(kFields[f]));
            return std::nullopt;
        }
    }
    // The header is not a record, so a complete file has 51 rows and a count of 50.
    const int count = static_cast<int>(records.size()) - 1;
    if (count != kProgramLines) {
        if (error) {
            error->CountWrong = true;
            error->Count = count;
        }
        Fail(error, 0, QStringLiteral("records count in file must be equal %1.").arg(kProgramLines));
        return std::nullopt;
    }

    std::vector<TProgramRecord> out;
    out.reserve(kProgramLines);
    for (int i = 0; i < kProgramLines; ++i) {
        const QStringList& rec = records[static_cast<size_t>(i) + 1];
        const int line = i + 2;
        // A row shorter than the header gives empty text for its missing fields instead of reading
        // past its end.
        auto field = [&](int f) { return column[f] < rec.size() ? rec[column[f]].trimmed() : QString(); };
        auto integer = [&](int f, long long lo, long long hi, int* into) {
            const auto v = CsvToDouble(field(f));
            // Rejects non-numbers, infinities, fractions and values outside lo..hi. For example,
            // "3.5" fails the floor test, and 16 fails PROGRAMNUM's 0..15 range.
            if (!v || !std::isfinite(*v) || std::floor(*v) != *v || *v < double(lo) || *v > double(hi))
                return Fail(error, line, QStringLiteral("%1 \"%2\" is not a whole number from %3 to %4")
                                             .arg(kFields[f], field(f))
                                             .arg(lo)
                                             .arg(hi));
            *into = static_cast<int>(*v);
            return true;
        };
        TProgramRecord r;
        int changed = 0;
        // The checks stop at the first failure, so the error names the first bad field in this
        // order.
        if (!integer(fProgram, 0, 15, &r.ProgramNum) || !integer(fLine, 0, 49, &r.LineNum) ||
            !integer(fTime, 0, 65535, &r.Line.Time) || !integer(fMode, -8, 15, &r.Line.Mode) ||
            !integer(fNextProg, 0, 15, &r.Line.NextProgNum) || !integer(fNextLine, -128, 255, &r.Line.NextProgLine) ||
            !integer(fState, -1, 0x7FFFFFFF, &r.StateImage) || !integer(fChanged, -0x7FFFFFFF, 0x7FFFFFFF, &changed))
            return std::nullopt;
        r.IsChanged = changed != 0;
        // Records must stand in line order, so the tenth record must carry LINENUM 9.
        if (r.LineNum != i) {
            Fail(error, line, QStringLiteral("LINENUM is %1 where line %2 belongs").arg(r.LineNum).arg(i));
            return std::nullopt;
        }
        if (i > 0 && r.ProgramNum != out.front().ProgramNum) {
            Fail(error, line, QStringLiteral("PROGRAMNUM %1 differs from the first record's %2")
                                  .arg(r.ProgramNum)
                                  .arg(out.front().ProgramNum));
            return std::nullopt;
        }
        const QString val = field(fVal);
        if (val.compare(QLatin1String("NAN"), Qt::CaseInsensitive) == 0) {
            r.Line.Val = kNanFileValue;
        } else {
            const auto v = CsvToDouble(val);
            // The value must fit a float: 1e39 is finite as a double but above FLT_MAX, so it is
            // refused before the cast.
            if (!v || !std::isfinite(*v) || std::fabs(*v) > FLT_MAX) {
                Fail(error, line, QStringLiteral("VAL \"%1\" is neither a finite number nor NAN").arg(val));
                return std::nullopt;
            }
            r.Line.Val = static_cast<float>(*v);
        }
        r.Val = r.Line.Val;
        // A line the load takes must hold a mode the grid offers: any other would be written to
        // the controller as it came and the program marked valid. A NAN line is left alone by
        // the load, so its mode (an erased -1) does not matter.
        if (r.Line.Val != kNanFileValue && !IsProgramMode(r.Line.Mode)) {
            // The message lists the allowed keys, which for the list shown are "0, 2, 3, 4, 5, 6,
            // 7".
            QStringList keys;
            for (const TProgramMode& m : ProgramModes())
                keys << QString::number(m.Key);
            Fail(error, line, QStringLiteral("MODE %1 is not one of the modes of the list (%2)")
                                  .arg(r.Line.Mode)
                                  .arg(keys.join(QStringLiteral(", "))));
            return std::nullopt;
        }
        out.push_back(r);
    }
    return out;
}

std::optional<std::vector<TProgramRecord>> ReadProgramFile(const QString& path, TProgramFileError* error)
{
    std::vector<QStringList> records;
    CsvError csv;
    // A CSV error passes its own line and message through to the caller's error.
    if (!ReadCsvFile(path, records, &csv, 1 << 20)) {
        Fail(error, csv.Line, csv.Message);
        return std::nullopt;
    }
    return ParseProgramRecords(records, error);
}
