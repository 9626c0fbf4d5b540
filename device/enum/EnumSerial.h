#pragma once
// Lists the serial ports of the computer and probes each for a KR7700 controller.
// Linked into the program and, as its own copy, into the firmware-update library: it depends on
// the comm layer only (not on the program's frame layer).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/comm/Comm.h"

// One serial port found by the scan.
struct SSerInfo {
    char strDevPath[260];           // path that opens the port ("/dev/" + port name)
    char strPortName[260];          // e.g. ttyUSB0
    char strFriendlyName[260];      // "<model> (<port name>)"; the port name when there is none
    char strPortDesc[260];          // device description
    char strContainerId[260];       // "{...}": shared by the ports of one USB device
    char strLocation[260];          // not filled here: the port list writes its own text
    char strContainerIdCopy[260];   // the same identifier again
    char strProbe[64];              // "RS232", "RS485 (network)", "Unknown", or empty for a busy port
    uint8_t bBusy;                  // 1 when the port could not be opened
    int16_t nAddress;               // the probed address when the probe found a controller, else 0

    SSerInfo();                     // clears the record
};

// Fills `list`; throws std::string on a failure of the system's device list (the partial list stays).
// Each port that opens is probed at `baud` for a controller at `address`; one that does not open
// is flagged busy, or taken out of the list when removeBusy is set.
void ListSerialPorts(std::vector<SSerInfo>& list, bool removeBusy, int baud, uint8_t address);

// The same listing for a caller that must not talk to the ports: each port is only opened and
// closed once to learn whether it is busy; busy ports stay in the list. Throws like ListSerialPorts.
void ListSerialPortsUnprobed(std::vector<SSerInfo>& list);

// Sends the interface query to `address` on an open port and reads the reply:
// "RS232", "RS485 (network)" or "Unknown". The text lives in a buffer the next probe overwrites.
// A port that refuses the speed (or the time-outs) is not asked at all: "Unknown", and stderr
// says which speed and why.
const char* ProbePort(HANDLE handle, int baud, uint8_t address);

// Purges the port and applies the probe's line settings and time-outs; true if the time-outs were applied.
bool SetProbePortState(HANDLE handle, int baud, int dtrControl, int rtsControl);

// ---- The pieces of the scan, public so they can be tested on their own. ----

// The description a port gets when the scan found none: the friendly name, cut before its "("
// when that name ends in its first ")" and does not start with "(" ("USB Serial Port (COM3)" gives
// "USB Serial Port ").
std::string DescriptionFromFriendlyName(const std::string& friendlyName);

// What udev tells about one tty device (properties and attributes of it and its parents).
struct UdevPortFacts {
    std::string sysName;            // ttyUSB0
    std::string devNode;            // /dev/ttyUSB0
    std::string parentDriver;       // driver of the nearest parent that has one; empty: no hardware
    std::string subsystemOfParent;  // e.g. usb-serial, usb, pnp, platform, pci
    std::string uartType;           // sysfs "type" of serial-core ports: "0" is a port without a UART
    std::map<std::string, std::string> properties;   // ID_MODEL_FROM_DATABASE, ID_MODEL_ENC, ...
    std::string usbDevicePath;      // sysfs path of the USB device the port belongs to
    std::string usbSerial;          // its serial number, when it has one
    std::string usbVendorProduct;   // "vvvv:pppp"
};

// The record for one device, or false when it is no hardware serial port (virtual tty, console,
// a serial-core port without a UART behind it).
bool RecordFromUdev(const UdevPortFacts& facts, SSerInfo& out);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" for a USB device; ports of one device share it.
// Ports built into the computer share the computer's own container.
std::string ContainerIdFor(const UdevPortFacts& facts);

// Ports udev does not list (pseudo-terminals, virtual ports): from the environment variable
// KR7700_EXTRA_PORTS and the setting ExtraPorts of section "ProgramParams" of the settings file,
// both ":"-separated paths under /dev. Duplicates are dropped. ListSerialPorts takes only those
// that are terminals and says on stderr which it left out and why.
std::vector<std::string> ExtraPortPaths();
// The settings file ExtraPorts is read from: the one set by SetSettingsFilePath (the program sets
// its own, which follows the company folder of "install.log"), else the default one under
// $XDG_DATA_HOME (or ~/.local/share).
std::string SettingsFilePath();
void SetSettingsFilePath(const std::string& path);   // empty: back to the default

// Whether an extra port may be listed: a character device that answers as a terminal. False
// with the reason ("missing", "not a character device", "not a terminal", ...) otherwise; a
// port that exists but is held by someone is listed (the probe marks it busy).
bool ExtraPortIsTerminal(const std::string& path, std::string* reason);

// The udev scan on its own (no probing); throws std::string like ListSerialPorts.
std::vector<SSerInfo> ScanUdevPorts();

// Steps after the scan, on a given list: probe or flag busy, then fill empty names.
void ProbeListedPorts(std::vector<SSerInfo>& list, bool removeBusy, int baud, uint8_t address);
