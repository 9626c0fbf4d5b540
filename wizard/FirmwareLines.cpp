#include "wizard/FirmwareLines.h"

#include "platform/text/HexDigit.h"

QString CheckHexRecord(const QByteArray& line, int* sum, int* type)
{
    if (line.size() > TFirmwareLines::MaxLineLength)
        return QStringLiteral("the line is longer than %1 characters").arg(TFirmwareLines::MaxLineLength);
    if (line.isEmpty() || line[0] != ':')
        return QStringLiteral("the line does not begin with \":\"");
    for (qsizetype i = 1; i < line.size(); ++i)
        if (HexDigitValue(line[i]) < 0)
            return QStringLiteral("character %1 is not a hexadecimal digit").arg(i + 1);
    if (line.size() < 11 || (line.size() - 11) % 2 != 0)
        return QStringLiteral("the record is cut short or too long");
    auto byteAt = [&](int index) { return HexDigitValue(line[1 + 2 * index]) * 16 + HexDigitValue(line[2 + 2 * index]); };
    const int length = byteAt(0);
    if (line.size() != 11 + 2 * length)
        return QStringLiteral("the record length %1 does not match the line").arg(length);
    int total = 0;
    for (int i = 0; i < length + 5; ++i)
        total += byteAt(i);
    total &= 0xFF;
    const int recordType = byteAt(3);
    if (sum)
        *sum = total;
    if (type)
        *type = recordType;
    if (total != 0)
        return QStringLiteral("does not match the checksum");
    const int address = byteAt(1) * 256 + byteAt(2);
    switch (recordType) {
    case 0x00:
        if (address + length > 0x10000)
            return QStringLiteral("the data run past address FFFF");
        return {};
    case 0x01:
        if (length != 0)
            return QStringLiteral("the end record carries data");
        return {};
    case 0x02:
    case 0x04:
        if (length != 2 || byteAt(4) != 0 || byteAt(5) != 0)
            return QStringLiteral("the data lie outside addresses 0000-FFFF");
        return {};
    default:
        return QStringLiteral("record type %1 is not supported").arg(QString::number(recordType, 16).rightJustified(2, u'0').toUpper());
    }
}

void TFirmwareLines::Clear()
{
    lines_.clear();
    bytes_ = 0;
    fileLine_ = 0;
    badLine_ = 0;
    error_.clear();
    endSeen_ = false;
}

bool TFirmwareLines::Fail(int line, const QString& why)
{
    if (error_.isEmpty()) {
        badLine_ = line;
        error_ = why;
    }
    return false;
}

bool TFirmwareLines::AddPart(const QByteArray& text)
{
    if (!Valid())
        return false;
    bytes_ += text.size();
    if (bytes_ > MaxTextBytes)
        return Fail(0, QStringLiteral("the firmware text is larger than %1 bytes").arg(MaxTextBytes));
    bool endInPart = false;
    bool anyInPart = false;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = text.indexOf('\n', from);
        if (to < 0)
            to = text.size();
        QByteArray line = text.mid(from, to - from);
        from = to + 1;
        ++fileLine_;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;   // blank lines are no records and are not sent
        if (endInPart)
            return Fail(fileLine_, QStringLiteral("a record follows the end record"));
        int sum = 0;
        int type = -1;
        const QString why = CheckHexRecord(line, &sum, &type);
        if (!why.isEmpty())
            return Fail(fileLine_, why);
        THexLine row;
        row.ID = static_cast<int>(lines_.size());
        row.FileLine = fileLine_;
        row.String = line;
        row.IsOk = sum;
        lines_.push_back(row);
        endInPart = type == 0x01;
        anyInPart = true;
    }
    if (anyInPart)
        endSeen_ = endInPart;
    return true;
}

bool TFirmwareLines::Finish()
{
    if (!Valid())
        return false;
    if (lines_.empty())
        return Fail(0, QStringLiteral("the file holds no records"));
    if (!endSeen_)
        return Fail(0, QStringLiteral("the file does not end with an end record"));
    return true;
}
