#pragma once
// What the main window reads about a controller right after it connects (identity, firmware,
// serial number, status, interface settings), and the small device actions: the identifier,
// firmware and information printouts, the last error, the status printout and the reset.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/common/TKR7700Adv.h"

// The device status the controller reported last: the board record and one record per channel.
struct TDeviceStatusSet {
    TDeviceStatus Board{};
    TChannelStatus Channel[2]{};
    float Setpoint[2] = {0, 0};   // the setpoints the status printout read last, kelvin
    bool Read = false;            // the last status printout's read (0x4A) was answered
};

// What the identity read found out about the line and the controller.
struct TDeviceInfoReport {
    bool PortOpen = false;      // the object had an open command port
    bool Answered = false;      // the controller replied to the first request
    bool Complete = false;      // every item of the sequence was read
    QStringList NotRead;        // what could not be read ("firmware version", "interface settings", ...)
    QString Cause;              // why the first item that failed failed ("no reply", ...)
    uint32_t Flags = 0;         // the error flags of that request
};

// Reads the controller's identity and settings into the object and the status records. Every
// connection starts from the members' start values, so nothing of an earlier controller is ever
// shown for this one. The sequence stops at the first request that gets no reply frame (a silent
// controller, a broken line): what follows would only wait for nothing again. A request that is
// answered with a device error leaves its item unread and the sequence goes on. True when the
// controller answered the first request. Nothing is sent when the object has no open command
// port. `clearDumps` empties the memory and thermistor dumps the object keeps.
bool ReadDeviceInfo(TKR7700Adv& device, TDeviceStatusSet& status, const std::function<void()>& clearDumps = {},
                    TDeviceInfoReport* report = nullptr);
// Puts the members ReadDeviceInfo sets back to the object's start values.
void ResetDeviceInfo(TKR7700Adv& device);
// The last call on the object got no reply frame at all (nothing, noise, a broken frame, a reply
// to another command, a short reply, a port that is gone) or could not run because the object
// was busy.
bool NoReplyFrame(const CKr7700Device& device);

// The controller's firmware number from its firmware text: the part after the last "." as a
// decimal number of three or more digits; when that isn't one, its first three characters;
// else 0 (no version: the command reading it fails on such a text).
uint16_t FirmwareNumberOf(const QString& firmwareText);
// The serial number an information text carries: the digits after "#S" up to the next "-" (or
// the end); 0 when they aren't a number; nullopt without "#S".
std::optional<uint16_t> SerialFromInfo(const QString& infoText);
// A raw reply of a text command: the bytes up to the first NUL within the 64.
QString RawText(const uint8_t* raw64);
// "command interface RS232 WAKE-BIN 19200 baud"
QString ConnectionTextOf(uint8_t interfaceRs485, uint8_t wakeSymbolic, uint8_t baudIndex);
// The temperature offset for the controller's display units: -273.15 for degrees Celsius (1),
// 0 for kelvin and anything else.
double OffsetForUnits(uint8_t temperatureUnits);

// ---- device actions
struct TMemoLine {
    QString Prefix;
    QString Value;
    QString Note;   // said after the value on the same line ("" none)
};
// "Get Device Identifier": always a line, "0000" when nothing came back; then the note says
// that the identifier was not read, with the command and why.
TMemoLine DeviceIdentifierLine(CKr7700Device& device);
// "Get Device Firmware Version" / "Get Information of Device": no line when nothing came back.
std::optional<TMemoLine> DeviceFirmwareLine(CKr7700Device& device);
std::optional<TMemoLine> DeviceInformationLine(CKr7700Device& device);
// "Get Last Error": "Last errror (0x80000)\n0000"
QString LastErrorText(uint32_t errorFlags, uint16_t statusWord);
// "Get All Devices Status": refreshes the records and the setpoints; the printed lines (none when
// print is false).
QStringList GetAllDevicesStatus(CKr7700Device& device, TDeviceStatusSet& status, bool print);
