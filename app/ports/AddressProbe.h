#pragma once
// Asks the controller at one network address of a (RS-485) line for its interface settings
// (command 0x4B) straight through the frame layer, to learn whether it is there and through
// which interface it talks.
#include <QString>
#include <cstdint>

#include "platform/comm/Comm.h"

class CKr7700Device;

enum class TProbeOutcome {
    Found,
    NotFound,
    Busy,   // the controller object was in a transaction on the port; nothing was sent
    NoFormat,   // the command descriptions hold no request format for 0x4B; nothing was sent
};

struct TProbeResult {
    TProbeOutcome Outcome = TProbeOutcome::NotFound;
    int Address = 0;          // the address the reply came from
    uint8_t Interface = 0;    // first reply byte: 0 RS-232, else RS-485
    QString Firmware;         // "RS232" or "RS485 (network)"
};

struct TProbeRequest {
    HANDLE Handle = nullptr;      // the row's open port; nullptr: open `PortPath` for the probe only
    QString PortPath;             // "/dev/ttyUSB0"
    QString AddressText;          // "05-0200": network address in hex, "-", extended address text
    bool Binary = true;           // extended address through the command formats, else sent as text
    int ScanBaud = 19200;         // speed for a port the probe opens itself
    uint32_t TimeoutMs = 2000;
};

// Raw frames and the controller object's transactions never mix on one port: the probe enters the
// object's lock without waiting and reports Busy when it can't. Only a reply with command 0x4B,
// its three setting bytes, a zero status low byte and a text the command formats can render
// counts as found.
TProbeResult ProbeDeviceAddress(const TProbeRequest& request, CKr7700Device* lockOwner);
