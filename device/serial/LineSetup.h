#pragma once
// The plain serial line the controller's interface, its boot loader and the port probe talk over:
// 8 data bits, no parity, one stop bit, no flow control, DTR off, and RTS as the caller needs it.
// One set-up for every place that opens such a line, so a refused setting is seen the same way.
#include <string>

#include "platform/comm/Comm.h"

// The line's settings at `baud`; every other field zero. Parity checking stays on (it checks
// nothing without parity bits, as the controller's own tools set it).
DCB LineDcb(DWORD baud, DWORD rtsControl = RTS_CONTROL_DISABLE, DWORD dtrControl = DTR_CONTROL_DISABLE);

// What the port refused while a line was set up: the error of each call, ERROR_SUCCESS where it
// took what it was given.
struct TLineSetUp {
    DWORD StateError = ERROR_SUCCESS;
    DWORD TimeoutsError = ERROR_SUCCESS;
    bool Done() const { return StateError == ERROR_SUCCESS && TimeoutsError == ERROR_SUCCESS; }
};

// Applies `dcb` and `timeouts` (the time-outs also when the settings were refused, so a caller
// that goes on anyway reads with them).
TLineSetUp ApplyLineSettings(HANDLE port, const DCB& dcb, const COMMTIMEOUTS& timeouts);
// Drops what is waiting in both directions, unsent output included.
void PurgeLine(HANDLE port);
// A line opened afresh: purged, then the settings and time-outs applied.
TLineSetUp SetUpLine(HANDLE port, const DCB& dcb, const COMMTIMEOUTS& timeouts);
// A comm error in words, with its number: "the port does not take this setting (error 87)".
std::string LineErrorText(DWORD error);
