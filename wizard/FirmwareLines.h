#pragma once
// The firmware as Intel HEX lines, checked strictly before anything reaches the boot loader:
// a line the loader would take for something else must never be sent, and a file that would
// only erase the controller (no data, or data written twice over) is no firmware.
#include <QByteArray>
#include <QString>
#include <vector>

// One row of memImport.
struct THexLine {
    int ID = 0;            // 0-based index among the records
    int FileLine = 0;      // 1-based line of its file (or of its archive entry)
    QByteArray String;     // the record as it is sent
    int IsOk = 0;          // byte sum modulo 256 of the record's pairs; 0 when the checksum is right
    QString Source;        // the archive entry it came from; empty for a plain file
};

// Checks one record. Empty result: the record is good; else why it is not. `sum` receives the
// byte sum modulo 256 when the pairs could be read, `type` the record type.
QString CheckHexRecord(const QByteArray& line, int* sum = nullptr, int* type = nullptr);

class TFirmwareLines {
public:
    static constexpr int MaxLineLength = 255;
    static constexpr qsizetype MaxTextBytes = 4 << 20;

    // Starts a new load.
    void Clear();
    // Adds the text of one file or archive entry (`source` names the entry; empty for a plain
    // file). Lines are counted from 1 in each part. The parts make one firmware: no record may
    // follow an end record, in its own part or a later one. False once something failed (the
    // first failure is kept).
    bool AddPart(const QByteArray& text, const QString& source = {});
    // Ends the load: there must be records, the last one an end record, and data among them.
    bool Finish();

    bool Valid() const { return error_.isEmpty(); }
    // 1-based line of the first failure within its part (0 when the failure is not about a
    // line), the part it is in, and why.
    int BadLine() const { return badLine_; }
    QString BadSource() const { return badSource_; }
    QString Error() const { return error_; }
    const std::vector<THexLine>& Lines() const { return lines_; }
    // The refusal as the user reads it, naming the file (and entry) and the line.
    QString RefusalText(const QString& fileName) const;

    static constexpr const char* kChecksumError = "does not match the checksum";

private:
    bool Fail(int line, const QString& source, const QString& why);
    // Where a line is, for a message that names a second line: "line #3" or "line #3 of a.hex".
    QString LineName(int line, const QString& source) const;

    std::vector<THexLine> lines_;
    // Per flash address, the index in lines_ of the record that writes it (-1: none yet); made
    // on the first data record.
    std::vector<int> writer_;
    qsizetype bytes_ = 0;
    int fileLine_ = 0;
    int badLine_ = 0;
    QString badSource_;
    QString error_;
    // The end record that is the last record so far (0: the last record is no end record), and
    // the part it is in.
    int endLine_ = 0;
    QString endSource_;
    int endPart_ = -1;
    int part_ = -1;              // the index of the part being added
    bool anyData_ = false;
    int lastLine_ = 0;           // the last line of the last part that held records
    QString lastSource_;
};
