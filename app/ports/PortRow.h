#pragma once
// One row of the port list and one port as the enumeration reports it.
#include <QString>
#include <cstdint>

#include "platform/comm/Comm.h"

// A port found by the enumeration, with the probe's verdict. Kept apart from the enumeration's
// own record so the list can be filled from a fake scan in tests.
struct TScannedPort {
    QString DevPath;          // "/dev/ttyUSB0"
    QString PortName;         // "ttyUSB0"
    QString FriendlyName;
    QString Description;
    QString ContainerId;      // "{...}", shared by the ports of one USB device; "" for none
    QString Location;         // interface description on its device ("USB Serial Converter A"), "" when unknown
    QString ProbeResult;      // "RS232", "RS485 (network)", "Unknown", "" for a busy port
    bool Busy = false;
    int AnsweringAddress = 0;
};

// Port states of the State column.
enum TPortState : int { psClosed = 0, psOpen = 1, psBusy = 2 };

// Handle column value of a closed port.
inline constexpr qint64 kNoHandle = -1;

struct TPortRow {
    int ID = 0;
    QString PortName;
    QString DevPath;
    QString FriendlyName;
    QString PortDesc;
    QString DeviceParent;
    QString DeviceLocation;
    bool Busy = false;
    int ID_Group = -1;
    bool bOpened = false;
    int State = psClosed;
    qint64 Handle = kNoHandle;
    int ID_Interface = -1;
    uint16_t DevAddress = 0;
    uint16_t DevAdvAddress = 0x0200;
    uint16_t CommandInterface = 0;
    uint16_t WakeMode = 0;
    QString Firmware;
    bool Selected1 = false;
    bool Selected2 = false;

    // The group the grouping gave this row; a pick of a command port puts every row back into
    // its home group. Kept in the row itself, so it holds for any row ID.
    int HomeGroup = -1;
    // The settings the port was opened with; stored for this port when it is closed.
    DCB OpenDcb{};
    COMMTIMEOUTS OpenTimeouts{};

    HANDLE PortHandle() const { return Handle == kNoHandle ? nullptr : reinterpret_cast<HANDLE>(Handle); }
    static qint64 HandleValue(HANDLE h) { return h ? static_cast<qint64>(reinterpret_cast<intptr_t>(h)) : kNoHandle; }
    bool IsOpen() const { return Handle != kNoHandle; }
};
