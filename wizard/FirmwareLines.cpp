/*
 * Validates Intel HEX text and builds the list of records to send. CheckHexRecord judges one
 * record on its own. AddPart runs it over each non-blank line of one part and adds the
 * cross-record rules: nothing after the end record, and no flash address written twice. Finish
 * applies the whole-load rules. Only the first failure is kept, through Fail, and afterwards
 * AddPart and Finish return false at once, so Clear must come before a new load. RefusalText turns
 * the kept failure into the user's message.
 */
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
    // A record is ':' plus 10 digits for the length, address, type and checksum, plus two digits
    // per data byte. For example, ":00000001FF" has size 11.
    if (line.size() < 11 || (line.size() - 11) % 2 != 0)
        return QStringLiteral("the record is cut short or too long");
    // byteAt(0) is the length, 1 and 2 are the address, 3 is the type, the data start at 4, and
    // the checksum is at length + 4.
    auto byteAt = [&](int index) { return HexDigitValue(line[1 + 2 * index]) * 16 + HexDigitValue(line[2 + 2 * index]); };
    const int length = byteAt(0);
    if (line.size() != 11 + 2 * length)
        return QStringLiteral("the record length %1 does not match the line").arg(length);
    // Sums all length + 5 bytes, checksum included, and a correct record totals 0 mod 256. For
    // example, :00000001FF gives 0+0+0+1+0xFF = 0x100, which masks to 0.
    int total = 0;
    for (int i = 0; i < length + 5; ++i)
        total += byteAt(i);
    total &= 0xFF;
    const int recordType = byteAt(3);
    // sum and type are reported even when the checksum is wrong, before the type-specific checks.
    if (sum)
        *sum = total;
    if (type)
        *type = recordType;
    if (total != 0)
        return QString::fromLatin1(TFirmwareLines::kChecksumError);
    const int address = byteAt(1) * 256 + byteAt(2);
    switch (recordType) {
    case 0x00:
        // For example, 16 bytes at FFF8 would end at 0x10008, past the 64 KiB that writer_ covers.
        if (address + length > 0x10000)
            return QStringLiteral("the data run past address FFFF");
        return {};
    case 0x01:
        if (length != 0)
            return QStringLiteral("the end record carries data");
        return {};
    case 0x02:
    case 0x04:
        // Extended address records are accepted only with a zero base, which keeps all data in
        // 0000-FFFF.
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
    writer_.clear();
    bytes_ = 0;
    fileLine_ = 0;
    badLine_ = 0;
    badSource_.clear();
    error_.clear();
    endLine_ = 0;
    endSource_.clear();
    endPart_ = -1;
    part_ = -1;
    anyData_ = false;
    lastLine_ = 0;
    lastSource_.clear();
}

bool TFirmwareLines::Fail(int line, const QString& source, const QString& why)
{
    if (error_.isEmpty()) {
        badLine_ = line;
        // A failure with no line keeps no source, so RefusalText takes its line-less form.
        badSource_ = line > 0 ? source : QString();
        error_ = why;
    }
    return false;
}

QString TFirmwareLines::LineName(int line, const QString& source) const
{
    QString name = QStringLiteral("the line #%1").arg(line);
    if (!source.isEmpty())
        name += QStringLiteral(" of %1").arg(source);
    return name;
}

namespace {

QString hex4(int value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper(); }

} // namespace

bool TFirmwareLines::AddPart(const QByteArray& text, const QString& source)
{
    if (!Valid())
        return false;
    bytes_ += text.size();
    if (bytes_ > MaxTextBytes)
        return Fail(0, source, QStringLiteral("the firmware text is larger than %1 bytes").arg(MaxTextBytes));
    ++part_;
    bool anyInPart = false;
    int lastInPart = 0;
    fileLine_ = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = text.indexOf('\n', from);
        if (to < 0)
            to = text.size();
        QByteArray line = text.mid(from, to - from);
        // A final line without a newline is still read. A trailing newline adds no empty line,
        // because the loop stops at text.size().
        from = to + 1;
        ++fileLine_;
        // For CRLF text, the CR is dropped so it is neither taken for a bad hex digit nor sent.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;   // blank lines are no records and are not sent
        if (endLine_ > 0) {
            // An archive's entries are one firmware: the loader takes an end record as the end
            // of the whole run, whichever entry it sits in, and would not answer what follows.
            if (endPart_ == part_)
                return Fail(fileLine_, source, QStringLiteral("a record follows the end record"));
            return Fail(fileLine_, source,
                        QStringLiteral("a record follows the end record in %1").arg(LineName(endLine_, endSource_)));
        }
        int sum = 0;
        int type = -1;
        const QString why = CheckHexRecord(line, &sum, &type);
        if (!why.isEmpty())
            return Fail(fileLine_, source, why);
        THexLine row;
        row.ID = static_cast<int>(lines_.size());
        row.FileLine = fileLine_;
        row.String = line;
        // The record passed CheckHexRecord, so the sum stored here is always 0.
        row.IsOk = sum;
        row.Source = source;
        if (type == 0x00) {
            // Two records writing one address: whichever the loader takes last wins, and
            // neither file nor flash says which was meant.
            const int length = HexDigitValue(line[1]) * 16 + HexDigitValue(line[2]);
            // These digits were already checked, so address + length stays within the 0x10000
            // entries of writer_.
            const int address = (HexDigitValue(line[3]) << 12) + (HexDigitValue(line[4]) << 8)
                                + (HexDigitValue(line[5]) << 4) + HexDigitValue(line[6]);
            if (length > 0) {
                if (writer_.empty())
                    writer_.assign(0x10000, -1);
                // Every address is checked before any is claimed, so a refused record leaves
                // writer_ unchanged, and the first overlapping address is the one named.
                for (int a = address; a < address + length; ++a) {
                    const int earlier = writer_[size_t(a)];
                    if (earlier < 0)
                        continue;
                    const THexLine& other = lines_[size_t(earlier)];
                    return Fail(fileLine_, source,
                                QStringLiteral("its data at addresses %1-%2 overlap the data of %3 (address %4 "
                                               "would be written twice)")
                                    .arg(hex4(address), hex4(address + length - 1),
                                         LineName(other.FileLine, other.Source), hex4(a)));
                }
                for (int a = address; a < address + length; ++a)
                    writer_[size_t(a)] = row.ID;
                anyData_ = true;
            }
        }
        lines_.push_back(row);
        if (type == 0x01) {
            endLine_ = fileLine_;
            endSource_ = source;
            endPart_ = part_;
        }
        anyInPart = true;
        lastInPart = fileLine_;
    }
    // A part holding only blank lines leaves lastLine_ at an earlier part, so Finish points at the
    // last real record.
    if (anyInPart) {
        lastLine_ = lastInPart;
        lastSource_ = source;
    }
    return true;
}

bool TFirmwareLines::Finish()
{
    if (!Valid())
        return false;
    // bytes_ tells an empty text apart from one holding only blank lines.
    if (lines_.empty())
        return Fail(0, {}, bytes_ == 0 ? QStringLiteral("the file is empty")
                                       : QStringLiteral("the file holds no records, only blank lines"));
    if (endLine_ == 0)
        return Fail(lastLine_, lastSource_,
                    QStringLiteral("the last record is not an end record (:00000001FF): the file may be cut short"));
    // Zero-length data records never set anyData_, so a file made only of those still fails here.
    if (!anyData_)
        return Fail(lastLine_, lastSource_,
                    QStringLiteral("the file holds no data: no record up to this end record carries any, so "
                                   "programming it would only erase the controller"));
    return true;
}

QString TFirmwareLines::RefusalText(const QString& fileName) const
{
    if (Valid())
        return {};
    if (badLine_ <= 0)
        return QStringLiteral("An error in the file %1: %2.").arg(fileName, error_);
    // A checksum failure is recognised by its exact text and gets its own wording.
    if (error_ == QLatin1String(kChecksumError))
        return QStringLiteral("An error in the file %1. Does not match the checksum in %2.")
            .arg(fileName, LineName(badLine_, badSource_));
    return QStringLiteral("An error in the file %1 in %2: %3.").arg(fileName, LineName(badLine_, badSource_), error_);
}
