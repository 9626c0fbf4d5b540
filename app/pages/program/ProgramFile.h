#pragma once
// A stored program kept on disk ("PRG"): a CSV file with the header
// PROGRAMNUM,LINENUM,VAL,TIME,MODE,NEXTPROGNUM,NEXTPROGLINE,STATEIMAGE,ISCHANGED and one record
// per line (50), CRLF line ends, decimal points, the value as the shortest text that reads back
// the same single ("NAN" when it is not a number), booleans as 0 and 1. Reading takes "NAN" as
// 65535, the value a load leaves alone; every other record must hold a mode of the grid's list.
#include <QString>
#include <optional>
#include <vector>

#include "app/pages/program/ProgramLine.h"

struct TProgramRecord {
    int ProgramNum = 0;
    int LineNum = 0;
    float Val = 0;
    TProgramLine Line;       // Val, Time, Mode, NextProgNum, NextProgLine
    int StateImage = -1;
    bool IsChanged = true;
};

// The value a record read from a file carries where its text was "NAN".
constexpr float kNanFileValue = 65535.0f;

struct TProgramFileError {
    bool CountWrong = false;   // not 50 records: the "Bad prg file" case
    int Count = 0;             // records found
    int Line = 0;              // 1-based line of the file at fault (0: the file as a whole)
    QString Message;
};

bool WriteProgramFile(const QString& path, const std::vector<TProgramRecord>& records, QString* error);
std::optional<std::vector<TProgramRecord>> ReadProgramFile(const QString& path, TProgramFileError* error);
// The same checks on records already split into fields (header first).
std::optional<std::vector<TProgramRecord>> ParseProgramRecords(const std::vector<QStringList>& records,
                                                               TProgramFileError* error);
