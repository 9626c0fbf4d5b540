/*
 * Adds to the protocol device the parameter-dump and thermistor-table transfers the windows use.
 * Dump reads and writes go through ReadDump and WriteDump, which pass DumpPort and FlashLimits to
 * the transfer layer. When DumpPort is the command port, they record the line's outcome through
 * NoteRawExchange. ParseFlashDump decodes a buffer into its parameter structure and reports faults
 * through FlashPrompter or the program's prompter. The table read only tries the object's lock,
 * and only a complete, fault-free 512-character text reaches the members through
 * SetThermistorTable.
 */
#include "app/common/TKR7700Adv.h"

#include <cstdio>

#include <QCoreApplication>
#include <cstring>

#include "app/common/Prompter.h"
#include "device/transfer/ThermistorTable.h"

TKR7700Adv::TKR7700Adv()
{
    // Skips processEvents when no application object exists, so the object also works in a run
    // without one.
    Application = [] {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    };
}

namespace {
// The decoder says each fault once per decoding.
void TellDecode(Prompter& prompts, QWidget* owner, const TFlashDecode& d)
{
    switch (d.Verdict) {
    case TFlashDecodeVerdict::Decoded:
        return;
    case TFlashDecodeVerdict::Empty:
        prompts.Message(owner, QString(), QStringLiteral("Структура парметров не заполнена."),
                        QMessageBox::Information, QMessageBox::Ok);
        return;
    case TFlashDecodeVerdict::WrongSize:
        prompts.Message(nullptr, QStringLiteral("Не совпадает размер!"),
                        QStringLiteral("Не совпадает размер структуры.\nОжидаемый размер для версий ниже 334 должен "
                                       "быть равен 548 байтам, для версии 334 и выше 552 байтам."),
                        QMessageBox::Warning, QMessageBox::Ok);
        return;
    case TFlashDecodeVerdict::BadDigit:
        // Position is counted from zero; adding 1 shows the first character as position 1.
        prompts.Message(nullptr, QStringLiteral("Memory dump"),
                        QStringLiteral("The memory dump holds a character that is not a hexadecimal digit at "
                                       "position %1.\nNo field was decoded.")
                            .arg(d.Position + 1),
                        QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
}
} // namespace


void TKR7700Adv::NoteRawExchange(uint8_t command, const TRawBlockResult& result)
{
    switch (result.Outcome) {
    case TRawBlockOutcome::Silent:
        NoteExchange(command, TExchangeOutcome::NoReply);
        break;
    case TRawBlockOutcome::LineFailed:
        NoteExchange(command, TExchangeOutcome::PortGone);
        break;
    case TRawBlockOutcome::Complete:
    case TRawBlockOutcome::Gap:
    case TRawBlockOutcome::Overtime:
        // Text began to come: something answers on the line, even if it was cut short.
        NoteExchange(command, TExchangeOutcome::Answered);
        break;
    default:
        // Nothing went out, or the user stopped it first: nothing was learnt of the line.
        break;
    }
}

int TKR7700Adv::ReadDump(int layout, char* buffer, const TFlashProgress& progress, const std::atomic<bool>* cancel,
                         TFlashDetail* detail)
{
    TFlashDetail own;
    // Without a caller's detail, a local one collects the raw result, so d.Raw is always there to
    // note.
    TFlashDetail& d = detail ? *detail : own;
    const int code = ReadFlashDumpText(layout, DumpPort, buffer, FlashLimits, progress, cancel, &d);
    // Only a transfer on the command port's own handle is noted; a dump on another port, or with
    // no handle at all, leaves the command port's record alone.
    if (DumpPort.Handle && DumpPort.Handle == Ports[0].Handle)
        NoteRawExchange(0x41, d.Raw);
    return code;
}

int TKR7700Adv::WriteDump(int layout, char* buffer, const TFlashProgress& progress, const std::atomic<bool>* cancel,
                          TFlashDetail* detail)
{
    TFlashDetail own;
    TFlashDetail& d = detail ? *detail : own;
    const int code = WriteFlashDumpText(layout, DumpPort, buffer, FlashLimits, progress, cancel, &d);
    // The read-back is the write's answer; a write that failed at the line leaves no read-back.
    if (DumpPort.Handle && DumpPort.Handle == Ports[0].Handle)
        NoteRawExchange(0x42, d.Raw);
    return code;
}

int TKR7700Adv::ReadFlashDump(TWakePacket& packet, const TFlashProgress& progress, const std::atomic<bool>* cancel,
                              TFlashDetail* detail)
{
    // The packet only gets its command set for the caller; the transfer itself works on DumpPort,
    // and the layout number 333 picks both the text format and the buffer.
    packet.Command = 0x41;
    return ReadDump(333, FlashDump333, progress, cancel, detail);
}

int TKR7700Adv::ReadFlashDumpEx(TWakePacket& packet, const TFlashProgress& progress, const std::atomic<bool>* cancel,
                                TFlashDetail* detail)
{
    packet.Command = 0x41;
    return ReadDump(334, FlashDump334, progress, cancel, detail);
}

int TKR7700Adv::WriteFlashDump(TWakePacket& packet, const TFlashProgress& progress, const std::atomic<bool>* cancel,
                               TFlashDetail* detail)
{
    packet.Command = 0x42;
    return WriteDump(333, FlashDump333, progress, cancel, detail);
}

int TKR7700Adv::WriteFlashDumpEx(TWakePacket& packet, const TFlashProgress& progress, const std::atomic<bool>* cancel,
                                 TFlashDetail* detail)
{
    packet.Command = 0x42;
    return WriteDump(334, FlashDump334, progress, cancel, detail);
}

int TKR7700Adv::ParseFlashDump(int firmwareNumber, bool silent)
{
    // firmwareNumber 333 or lower picks layout 333; 334 and every higher number pick layout 334.
    const TFlashDecode d = firmwareNumber <= 333
                               ? DecodeFlashDump333(FlashDump333, kFlashDump333Size, FlashParams333)
                               : DecodeFlashDump334(FlashDump334, kFlashDump334Size, FlashParams334);
    // Boxes go to FlashPrompter when one is set, else to the program's prompter.
    if (!silent)
        TellDecode(FlashPrompter ? *FlashPrompter : Prompter::Instance(), FlashOwner, d);
    return d.Result();
}

void TKR7700Adv::ConvertFlashDump(int from, int to)
{
    ::ConvertFlashDump(from, to, FlashDump333, FlashDump334);
}

void TKR7700Adv::ClearDumps()
{
    // Filled with '0' characters, not zero bytes, so the text is a full-length string of digit
    // zeros; the terminator just past the size keeps it a bounded C string.
    std::memset(FlashDump333, '0', kFlashDump333Size);
    FlashDump333[kFlashDump333Size] = 0;
    std::memset(FlashDump334, '0', kFlashDump334Size);
    FlashDump334[kFlashDump334Size] = 0;
    // Decoded silently so the parameter structures match the cleared texts without showing a box.
    ParseFlashDump(333, true);
    ParseFlashDump(334, true);
}

std::string TKR7700Adv::FlashDumpText(int layout) const
{
    const char* buffer = layout <= 333 ? FlashDump333 : FlashDump334;
    // strnlen is bounded by the layout's size, so a buffer with no zero within that bound is cut
    // at that length.
    return std::string(buffer, strnlen(buffer, FlashDumpSize(layout)));
}

void TKR7700Adv::ClearThermistorTable()
{
    ThermistorTable.clear();
    ThermistorLineValid.fill(0);
    // Reset together with the text and flags, so ThermistorTableRead is false exactly when nothing
    // is held.
    ThermistorTableRead = false;
}

void TKR7700Adv::SetThermistorTable(const QByteArray& table)
{
    // A text of the wrong size or with any fault is ignored, and the previous table, flags and
    // read state stay as they were.
    if (table.size() != kThermistorTableSize
        || !ThermistorTableFault(std::string_view(table.constData(), std::size_t(table.size()))).empty())
        return;
    ThermistorTable = table;
    ThermistorLineValid = ThermistorLineFlags(std::string_view(table.constData(), std::size_t(table.size())));
    ThermistorTableRead = true;
}

int TKR7700Adv::ReadThermistorTableText(std::string& text, const TRawProgress& progress, const std::atomic<bool>* cancel)
{
    text.clear();
    // Never waits: a lock held by another thread gives kTableBusy with nothing sent and text
    // empty. Being recursive, the lock is taken again by a thread that already holds it.
    std::unique_lock<std::recursive_mutex> lock(Lock, std::try_to_lock);
    if (!lock.owns_lock())
        return kTableBusy;
    const TPortSlot& port = Ports[0];
    // The command port must be both open and have a handle.
    if (!port.Open || !port.Handle)
        return kTableNoPort;
    // Only the low 16 bits of AdvAddress are sent: 0x12345 goes out as 0x2345.
    const TRawBlockResult r = ReadThermistorTableBlock(port.Handle, Address, static_cast<uint16_t>(AdvAddress & 0xFFFF),
                                                       WakeSymbolic != 0, ThermistorTableLimits, progress, cancel);
    // Every outcome is noted before it is mapped; cancelled or unsent reads fall to
    // NoteRawExchange's default and record nothing.
    NoteRawExchange(0x1E, r);
    // The caller gets whatever characters came, even on failure, so it can tell how far the read
    // got.
    text = r.Text;
    switch (r.Outcome) {
    case TRawBlockOutcome::Complete:
        // A 0x00 or 0xFF from a disturbed line fills a place as well as a character does; the line
        // flags would come from it, so it is no table.
        if (r.Text.size() != size_t(kThermistorTableSize))
            return kTableIncomplete;
        // For example, 511 characters give kTableIncomplete, and 512 with a fault give
        // kTableBadByte.
        return ThermistorTableFault(r.Text).empty() ? kTableComplete : kTableBadByte;
    case TRawBlockOutcome::NoPort:
    case TRawBlockOutcome::Refused:
        return kTableNoPort;
    case TRawBlockOutcome::NotSent:
        return kTableNotSent;
    case TRawBlockOutcome::Cancelled:
        return kTableCancelled;
    // Silent, failed-line, gap and overtime outcomes all count as an incomplete table.
    default:
        return kTableIncomplete;
    }
}

int TKR7700Adv::ReadThermistorTable(const TRawProgress& progress, const std::atomic<bool>* cancel, std::size_t* received)
{
    std::string text;
    const int result = ReadThermistorTableText(text, progress, cancel);
    // The count is set for every result: 0 when busy or without a port.
    if (received)
        *received = text.size();
    if (result == kTableComplete)
        SetThermistorTable(QByteArray::fromStdString(text));
    return result;
}
