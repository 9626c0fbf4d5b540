/*
 * Reads the controller's identity and status into the application's device object and renders them
 * as log lines. ReadDeviceInfo first clears the status records, the dumps and every identity
 * field. Then, under the object's lock, it requests information, firmware, identifier, status,
 * serial number, display settings and interface settings in that order. It keeps the first
 * failure's cause and lists each item left unread in a report. The firmware number parsed from the
 * firmware text decides which later items are requested, and NoReplyFrame decides whether a
 * failure was still an answer or ends the sequence. The remaining functions build single lines and
 * read every present channel's regulation.
 */
#include "app/ports/DeviceInfo.h"

#include "app/ports/CommandFailureText.h"

#include <cstring>

#include "device/serial/SerialPort.h"

namespace {
// Size of every raw reply buffer here; RawText reads at most this many bytes.
constexpr int kRawSize = 64;

// A slot counts as open only with a handle that is neither null nor -1.
bool SlotOpen(const TPortSlot& slot)
{
    return slot.Handle != nullptr && slot.Handle != reinterpret_cast<HANDLE>(intptr_t(-1));
}

// Low 16 bits as four upper-case, zero-padded hex digits: 0x3A gives "003A", 0x12345 gives "2345".
QString Hex4(unsigned value)
{
    return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}
} // namespace

// Text up to the first NUL byte, or all 64 bytes when there is none; Latin-1 maps each byte to one
// character.
QString RawText(const uint8_t* raw64)
{
    const auto* p = reinterpret_cast<const char*>(raw64);
    const void* nul = std::memchr(p, 0, kRawSize);
    const int n = nul ? static_cast<int>(static_cast<const char*>(nul) - p) : kRawSize;
    return QString::fromLatin1(p, n);
}

uint16_t FirmwareNumberOf(const QString& firmwareText)
{
    // The device layer's reading, so the command that refuses a cut text and the window agree.
    return FirmwareNumberFromText(firmwareText.toLatin1().toStdString());
}

// Takes the digits after "#S" up to the next '-' or the end: "#S1234-05" gives 1234. No "#S" gives
// nullopt, but digits that don't parse or exceed 0xFFFF give 0, so the caller still stores a zero
// serial.
std::optional<uint16_t> SerialFromInfo(const QString& infoText)
{
    const int at = infoText.indexOf(QLatin1String("#S"));
    if (at < 0)
        return std::nullopt;
    const int from = at + 2;
    const int dash = infoText.indexOf(QLatin1Char('-'), from);
    const QString digits = infoText.mid(from, dash < 0 ? -1 : dash - from);
    bool ok = false;
    const int n = digits.toInt(&ok, 10);
    if (!ok || n < 0 || n > 0xFFFF)
        return uint16_t(0);
    return static_cast<uint16_t>(n);
}

// Builds, for example, "command interface RS485 WAKE-BIN <speed> baud"; any nonzero flag picks
// RS485 or SYM.
QString ConnectionTextOf(uint8_t interfaceRs485, uint8_t wakeSymbolic, uint8_t baudIndex)
{
    return QStringLiteral("command interface ") + (interfaceRs485 ? QStringLiteral("RS485") : QStringLiteral("RS232")) +
           QStringLiteral(" WAKE-") + (wakeSymbolic ? QStringLiteral("SYM") : QStringLiteral("BIN")) +
           QLatin1Char(' ') + QString::number(BaudFromIndex(baudIndex)) + QStringLiteral(" baud");
}

// Units code 1 gives an offset of -273.15; any other code gives none.
double OffsetForUnits(uint8_t temperatureUnits)
{
    return temperatureUnits == 1 ? -273.15 : 0.0;
}

// Only the identity fields are copied from a default-built object; ports, lock and error state are
// left as they are.
void ResetDeviceInfo(TKR7700Adv& device)
{
    const TKR7700Adv fresh;
    device.InfoText = fresh.InfoText;
    device.FirmwareText = fresh.FirmwareText;
    device.IdText = fresh.IdText;
    device.ConnectionText = fresh.ConnectionText;
    device.DeviceId = fresh.DeviceId;
    device.InterfaceRs485 = fresh.InterfaceRs485;
    device.WakeSymbolic = fresh.WakeSymbolic;
    device.BaudIndex = fresh.BaudIndex;
    device.FirmwareNumber = fresh.FirmwareNumber.load();
    device.SerialNumber = fresh.SerialNumber;
    device.StartScreen = fresh.StartScreen;
    device.TemperatureUnits = fresh.TemperatureUnits;
}

bool NoReplyFrame(const CKr7700Device& device)
{
    // The transport bits above the status word: no frame, a frame for another command, a frame
    // too short for what was asked. A refusal comes back as the status word alone, which is too
    // short for a reader but is an answer: the controller is there.
    const uint32_t flags = device.GetErrorFlags();
    // A busy object, no reply, a gone port or a reply for another command all count as no answer.
    if (device.WasBusy() || (flags & (kErrNoReply | kErrPortGone | kErrWrongReplyCommand)))
        return true;
    // A transport bit in 0xF0000 with a zero status low byte is a short frame without a refusal; a
    // nonzero low byte means the controller refused, so it answered.
    return (flags & 0xF0000u) != 0 && (device.GetStatusWord() & 0xFF) == 0;
}

bool ReadDeviceInfo(TKR7700Adv& device, TDeviceStatusSet& status, const std::function<void()>& clearDumps,
                    TDeviceInfoReport* report)
{
    TDeviceInfoReport local;
    // The report is optional; it is reset first so nothing from an earlier call remains in it.
    TDeviceInfoReport& r = report ? *report : local;
    r = TDeviceInfoReport{};
    // The slot changes only under the object's lock; held for the whole read, so no worker's
    // transfer comes between its requests. Busy: nothing changes.
    auto lock = device.TryLock();
    if (!lock.owns_lock())
        return false;

    // Cleared before any request, so a sequence that stops early leaves no earlier values behind.
    status.Board = TDeviceStatus{};
    status.Channel[0] = TChannelStatus{};
    status.Channel[1] = TChannelStatus{};
    if (clearDumps)
        clearDumps();
    ResetDeviceInfo(device);

    TPortSlot& command = device.Ports[0];
    // Without an open command port the result is false, PortOpen stays false, and the fields stay
    // reset.
    if (!SlotOpen(command))
        return false;
    r.PortOpen = true;
    command.Settings = CurrentDcb;
    command.Timeouts = CurrentTimeouts;

    // The items in the order they are read; the serial number, display and interface items
    // depend on the firmware number, known once the firmware text is in.
    enum Item { Information, Firmware, Identifier, Status, Serial, Display, Interface };
    static const char* const kNames[] = {"information",   "firmware version", "identifier",        "status",
                                         "serial number", "display settings", "interface settings"};
    bool stopped = false;
    bool first = true;
    // Books the outcome of one request and passes its result on; `stopped` tells whether the
    // sequence ends here.
    auto outcome = [&](bool ok, Item item) {
        // Only the first request decides r.Answered, which is also the return value; later
        // failures never change it.
        const bool answered = !NoReplyFrame(device);
        if (first) {
            r.Answered = answered;
            first = false;
        }
        if (ok)
            return true;
        // Only the first failure's cause and error flags are kept.
        if (r.Cause.isEmpty()) {
            r.Cause = CommandFailureText(device);
            r.Flags = device.GetErrorFlags();
        }
        r.NotRead << QString::fromLatin1(kNames[item]);
        // A refusal marks the item unread and the sequence goes on; a failure without an answer
        // ends it.
        if (!answered)
            stopped = true;
        return false;
    };
    // What is left unread when the sequence stops after `item`.
    auto rest = [&](Item after) {
        // Follows the gating below: firmware 0 still lists the serial number, and below 340
        // display settings are never listed. For example, firmware 335 lists the serial number and
        // the interface settings but not the display settings.
        const uint16_t firmware = device.FirmwareNumber;
        for (int i = after + 1; i <= Interface; ++i) {
            if (i == Serial && firmware < 334 && firmware != 0)
                continue;   // taken from the information text
            if (i == Display && firmware < 340)
                continue;
            r.NotRead << QString::fromLatin1(kNames[i]);
        }
    };

    uint8_t raw[kRawSize];
    std::memset(raw, 0, sizeof raw);
    // An empty reply leaves the reset text even when the request succeeded.
    if (outcome(device.ReadInfo(raw), Information) && raw[0] != 0)
        device.InfoText = RawText(raw);
    if (stopped) {
        rest(Information);
        return r.Answered;
    }

    std::memset(raw, 0, sizeof raw);
    if (outcome(device.ReadFirmware(raw), Firmware) && raw[0] != 0) {
        device.FirmwareText = RawText(raw);
        device.FirmwareNumber = FirmwareNumberOf(device.FirmwareText);
    }
    if (stopped) {
        rest(Firmware);
        return r.Answered;
    }

    std::memset(raw, 0, sizeof raw);
    if (outcome(device.ReadId(raw), Identifier) && raw[0] != 0) {
        // The first byte is the high byte: {0x12, 0x34} gives 0x1234, shown as "1234".
        device.DeviceId = static_cast<uint16_t>(raw[0] * 256 + raw[1]);
        device.IdText = Hex4(device.DeviceId);
    }
    if (stopped) {
        rest(Identifier);
        return r.Answered;
    }

    command.Settings = CurrentDcb;
    command.Timeouts = CurrentTimeouts;
    outcome(device.ReadDeviceStatus(&status.Board, &status.Channel[0], &status.Channel[1]), Status);
    if (stopped) {
        // A failed read may have left part of a reply in the records.
        status.Board = TDeviceStatus{};
        status.Channel[0] = TChannelStatus{};
        status.Channel[1] = TChannelStatus{};
        rest(Status);
        return r.Answered;
    }

    // Below 334, including 0 when the firmware was not read, no serial request is sent; the number
    // comes from the information text.
    const uint16_t firmware = device.FirmwareNumber;
    if (firmware < 334) {
        if (const auto serial = SerialFromInfo(device.InfoText))
            device.SerialNumber = *serial;
    } else {
        uint16_t serial = 0;
        if (outcome(device.ReadSerialNumber(&serial), Serial))
            device.SerialNumber = serial;
        if (stopped) {
            rest(Serial);
            return r.Answered;
        }
        if (firmware >= 340) {
            uint8_t display = 0;
            // Only the outcome is booked; the display byte itself is not stored.
            outcome(device.ReadDisplaySettings(&display), Display);
            if (stopped) {
                rest(Display);
                return r.Answered;
            }
        }
    }

    bool interfaceKnown = true;
    // Below 333 no interface request is sent. The baud index comes from the command port's speed,
    // for example 57600 gives 3 and 19200 or any unlisted speed gives 1. WAKE is set to binary,
    // and InterfaceRs485 keeps its reset value.
    if (firmware < 333) {
        switch (command.Baud) {
        case 9600: device.BaudIndex = 0; break;
        case 38400: device.BaudIndex = 2; break;
        case 57600: device.BaudIndex = 3; break;
        case 115200: device.BaudIndex = 4; break;
        default: device.BaudIndex = 1; break;
        }
        device.WakeSymbolic = 0;
    } else {
        uint8_t iface = 0, baud = 0, wake = 0;
        interfaceKnown = outcome(device.ReadInterfaceSettings(&iface, &baud, &wake), Interface);
        if (interfaceKnown) {
            device.InterfaceRs485 = iface;
            device.BaudIndex = baud;
            device.WakeSymbolic = wake;
        }
    }
    // A failed interface read leaves the connection text at its reset value.
    if (interfaceKnown)
        device.ConnectionText = ConnectionTextOf(device.InterfaceRs485, device.WakeSymbolic, device.BaudIndex);
    // Complete only when no item was left unread.
    r.Complete = r.NotRead.isEmpty();
    return r.Answered;
}

TMemoLine DeviceIdentifierLine(CKr7700Device& device)
{
    TWakePacket packet;
    InitPacket(packet);
    uint8_t raw[kRawSize];
    std::memset(raw, 0, sizeof raw);
    // The raw packet is kept so its busy state and error flags can be checked when the read fails.
    const bool answered = device.ReadIdRaw(packet, raw);
    // The four digits stay on the line whatever came (a reader of the log may rely on them); a
    // 0000 that was not read says so beside it. A reply with a device error still carries the
    // identifier (its status is the status bar's).
    const bool read = answered || (!packet.Busy && (packet.Flags & kErrMaskFatal) == 0);
    // Four hex digits from the first two bytes, "0000" when nothing was filled in.
    TMemoLine line{QStringLiteral("Device Identifier:       "), Hex4(raw[0] * 256u + raw[1]), QString()};
    if (!read)
        line.Note = QStringLiteral(" (not read: command 03h failed: %1)").arg(CommandFailureText(device));
    return line;
}

std::optional<TMemoLine> DeviceFirmwareLine(CKr7700Device& device)
{
    uint8_t raw[kRawSize];
    std::memset(raw, 0, sizeof raw);
    // The request's result is not checked; the line exists only when the first reply byte is
    // nonzero.
    device.ReadFirmware(raw);
    if (raw[0] == 0)
        return std::nullopt;
    return TMemoLine{QStringLiteral("Device Firmware Version: "), RawText(raw)};
}

std::optional<TMemoLine> DeviceInformationLine(CKr7700Device& device)
{
    uint8_t raw[kRawSize];
    std::memset(raw, 0, sizeof raw);
    device.ReadInfo(raw);
    if (raw[0] == 0)
        return std::nullopt;
    return TMemoLine{QStringLiteral("Device Information: "), RawText(raw)};
}

QString LastErrorText(uint32_t errorFlags, uint16_t statusWord)
{
    // The flags are padded to at least four hex digits and wider values show all their digits; the
    // status word goes on a second line.
    return QStringLiteral("Last errror (0x") + QStringLiteral("%1").arg(errorFlags, 4, 16, QLatin1Char('0')).toUpper() +
           QStringLiteral(")\n") + Hex4(statusWord);
}

QStringList GetAllDevicesStatus(CKr7700Device& device, TDeviceStatusSet& status, bool print)
{
    QStringList lines;
    status.Board = TDeviceStatus{};
    status.Channel[0] = TChannelStatus{};
    status.Channel[1] = TChannelStatus{};
    const bool ok = device.ReadDeviceStatus(&status.Board, &status.Channel[0], &status.Channel[1]);
    // After a failed read the records stay reset, so no channel counts as present below.
    status.Read = ok;
    if (print) {
        if (ok) {
            auto flag = [&](const char* format, int value) { lines << QString::asprintf(format, value); };
            lines << QStringLiteral("-------------------------------------------------")
                  << QStringLiteral("Presence of devices on bus I2C:");
            flag("\t\tisEEPROM \t\t\t= %d", status.Board.isEEPROM);
            flag("\t\tisPCF8574DataLcd \t\t= %d", status.Board.isPCF8574DataLcd);
            flag("\t\tisPCF8574CntrlLcd \t\t= %d", status.Board.isPCF8574CntrlLcd);
            flag("\t\tisRTCDS1307 \t\t\t= %d", status.Board.isRTCDS1307);
            flag("\t\tisKR7707 \t\t\t= %d", status.Board.isKR7707);
            for (int ch = 0; ch < 2; ++ch) {
                const TChannelStatus& c = status.Channel[ch];
                lines << (ch == 0 ? QStringLiteral("TEC1 channel status:") : QStringLiteral("TEC2 channel status:"));
                flag("\t\tRunning \t\t\t= %d", c.Running);
                flag("\t\tTempInRange \t\t\t= %d", c.TempInRange);
                flag("\t\tHeating \t\t\t= %d", c.Heating);
                flag("\t\tChlPresent \t\t\t= %d", c.ChlPresent);
                flag("\t\tRunPRG \t\t\t= %d", c.RunPRG);
                flag("\t\tMode \t\t\t\t= %d", c.Mode);
            }
        } else {
            lines << QStringLiteral("---------------------ERROR-----------------------");
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        if (!status.Channel[ch].ChlPresent)
            continue;
        // The reply fills the setpoint whenever it may be read, also with a device error.
        float setpoint = status.Setpoint[ch], deviation = 0;
        uint8_t d1 = 0, d2 = 0;
        const bool read = device.ReadRegulation(static_cast<uint8_t>(ch), &setpoint, &deviation, &d1, &d2);
        status.Setpoint[ch] = setpoint;
        // Values are printed only when the regulation read succeeds; d1 and d2 are shown as signed
        // bytes, so 0xFF prints as -1.
        if (read && print)
            lines << QString::asprintf("ChN:%d; TSet:%10.2f; dTSet:%10.2f; d1:%d; d2:%d", ch, double(setpoint),
                                       double(deviation), int(int8_t(d1)), int(int8_t(d2)));
    }
    return lines;
}
