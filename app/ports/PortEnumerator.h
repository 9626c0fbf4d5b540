#pragma once
// Where the port list gets its ports from. The program lists the machine's serial ports through
// the enumeration and probe of the device layer; tests hand the list a fixed set of ports.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/ports/PortRow.h"

class TPortEnumerator {
public:
    virtual ~TPortEnumerator() = default;
    // Every serial port of the machine, busy ones included, each free one probed at `baud` for a
    // controller at `address`. Throws (a std::exception or a text) when the system list fails.
    virtual std::vector<TScannedPort> List(int baud, uint8_t address) = 0;
};

// The machine's ports: udev plus the extra ports of KR7700_EXTRA_PORTS and the "ExtraPorts"
// setting. Null when the program was built without the enumeration.
std::unique_ptr<TPortEnumerator> MakeSystemPortEnumerator();

// The interface description of a port on its USB device, as the port list's grouping reads it:
// "USB Serial Converter A", "... B" and so on by the USB interface number for a device with more
// than one serial interface, "USB Serial Converter" for a device with one; "" when udev doesn't
// know the port or it isn't on USB.
QString UsbInterfaceLocation(const QString& portName);
