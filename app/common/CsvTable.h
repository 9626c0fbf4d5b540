#pragma once
// Comma-separated files as RFC 4180 writes them: fields that hold the separator, a quote or a
// line break are quoted, quotes inside are doubled. Scripts, programs and chart exports all go
// through here, so one reader decides what a well-formed file is. Numbers are written and read
// in the C locale whatever the user's regional settings say, so a file moves between machines.
#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct CsvError {
    int Line = 0;     // 1-based line of the file where the fault is
    int Column = 0;   // 1-based field of that record
    QString Message;
};

// Records of the text, header included. Reads CRLF and LF line ends; a UTF-8 byte order mark is
// skipped; a final line end adds no empty record. Malformed input (invalid UTF-8, a quote inside
// an unquoted field, text after a closing quote, an unterminated quote) gives nullopt and the
// place of the fault.
std::optional<std::vector<QStringList>> ParseCsv(const QByteArray& data, QChar separator = u',',
                                                 CsvError* error = nullptr);

// The records as UTF-8 text, every record ended by lineEnd.
QByteArray WriteCsv(const std::vector<QStringList>& records, QChar separator = u',', const char* lineEnd = "\r\n");

// The shortest C-locale text that reads back the same double ("nan" and "inf" as Qt writes them).
QString CsvNumber(double value);
// The shortest C-locale text that reads back the same single-precision value.
QString CsvSingle(float value);
// The value of a C-locale number that fills the whole text (blanks around it allowed).
std::optional<double> CsvToDouble(const QString& text);

// Reads and parses a file of at most maxBytes; a missing, unreadable or oversized file fails with
// a message in error (Line 0).
bool ReadCsvFile(const QString& path, std::vector<QStringList>& records, CsvError* error,
                 qint64 maxBytes = 16 << 20);
// Writes the records through a temporary file renamed into place; the old file stays on failure.
bool WriteCsvFile(const QString& path, const std::vector<QStringList>& records, QString* error,
                  const char* lineEnd = "\r\n");
