#pragma once
// The printable table of the described commands ("Table of Commands"): the records of
// memCommands, sorted by category and name, laid out as a document with a title, a column
// header and a framed, shaded header per category.
#include <QString>
#include <memory>
#include <vector>

class QTextDocument;
class TCommands;

struct TCommandRecord {
    QString Name;          // the code text
    QString Category;
    QString Description;
    QString In;
    QString Out;
};

// Fields hold up to 256 characters.
inline constexpr int kCommandFieldSize = 256;

// One record per described command, in list order, then sorted on "Category;Name" (case-sensitive).
std::vector<TCommandRecord> CommandRecords(const TCommands& commands);
std::unique_ptr<QTextDocument> BuildCommandReport(const std::vector<TCommandRecord>& records,
                                                  const QString& deviceName = QStringLiteral("KR7700"));
