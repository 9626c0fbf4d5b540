#pragma once
// The firmware as Intel HEX lines, checked strictly before anything reaches the boot loader:
// a line the loader would take for something else must never be sent.
#include <QByteArray>
#include <QString>
#include <vector>

// One row of memImport.
struct THexLine {
    int ID = 0;            // 0-based index among the records
    int FileLine = 0;      // 1-based line of the file (or joined archive text) it came from
    QByteArray String;     // the record as it is sent
    int IsOk = 0;          // byte sum modulo 256 of the record's pairs; 0 when the checksum is right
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
    // Adds the text of one file or archive entry. Records of one part may not follow its end
    // record. False once something failed (the first failure is kept).
    bool AddPart(const QByteArray& text);
    // Ends the load: the last record must be an end record and there must be at least one.
    bool Finish();

    bool Valid() const { return error_.isEmpty(); }
    // 1-based line of the first failure (0 when the failure is not about a line) and why.
    int BadLine() const { return badLine_; }
    QString Error() const { return error_; }
    const std::vector<THexLine>& Lines() const { return lines_; }

private:
    bool Fail(int line, const QString& why);

    std::vector<THexLine> lines_;
    qsizetype bytes_ = 0;
    int fileLine_ = 0;
    int badLine_ = 0;
    QString error_;
    bool endSeen_ = false;
};
