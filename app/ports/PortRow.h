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
    bool Missing = false;     // listed (an extra port of the settings) but its device node is gone
    int AnsweringAddress = 0;
};

// Port states of the State column. A port that is listed but whose device is gone is "missing":
// nobody holds it, it simply isn't there to be opened.
enum TPortState : int { psClosed = 0, psOpen = 1, psBusy = 2, psMissing = 3 };

// What an open command port's line is known to carry.
enum TLinkState : int {
    lkNone = 0,        // not a connected command port (closed, a stream port, no address)
    lkConnected = 1,   // the controller answered when the port was opened
    lkSilent = 2,      // open, but no controller answered at its address and speed
    lkLost = 3,        // the line hung up or stopped answering after it was connected
    lkChanged = 4,     // the controller was told to use other connection settings: reopen
};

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
    bool Missing = false;     // the scan listed the port but its device node is gone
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
    // The state of the line while the port is open, and why it is not connected ("no reply").
    int Link = lkNone;
    QString LinkNote;
    // The settings the port was opened with; stored for this port when it is closed.
    DCB OpenDcb{};
    COMMTIMEOUTS OpenTimeouts{};

    HANDLE PortHandle() const { return Handle == kNoHandle ? nullptr : reinterpret_cast<HANDLE>(Handle); }
    static qint64 HandleValue(HANDLE h) { return h ? static_cast<qint64>(reinterpret_cast<intptr_t>(h)) : kNoHandle; }
    bool IsOpen() const { return Handle != kNoHandle; }
    // An open command port whose controller answers: the device actions work on it.
    bool Connected() const { return IsOpen() && CommandInterface != 0 && Link == lkConnected; }
};
