/*
 * Builds the fixed serial line settings and applies them to a port, recording each refused call on
 * its own. SetUpLine purges the port and then calls ApplyLineSettings, which tries the state and
 * the time-outs independently, so a refused state does not skip the time-outs. LineErrorText turns
 * the recorded codes into words.
 */
#include "device/serial/LineSetup.h"

namespace {
// A failed call always has a cause; a layer that left none still failed.
DWORD errorOfFailedCall()
{
    const DWORD error = comm::GetLastError();
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}
} // namespace

DCB LineDcb(DWORD baud, DWORD rtsControl, DWORD dtrControl)
{
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Both are two-bit fields, so the value is masked to its low two bits: 5 becomes 1.
    dcb.fDtrControl = dtrControl & 3;
    dcb.fRtsControl = rtsControl & 3;
    return dcb;
}

void PurgeLine(HANDLE port) { comm::PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR); }

TLineSetUp SetUpLine(HANDLE port, const DCB& dcb, const COMMTIMEOUTS& timeouts)
{
    PurgeLine(port);
    return ApplyLineSettings(port, dcb, timeouts);
}

TLineSetUp ApplyLineSettings(HANDLE port, const DCB& dcb, const COMMTIMEOUTS& timeouts)
{
    TLineSetUp result;
    if (!comm::SetCommState(port, &dcb))
        result.StateError = errorOfFailedCall();
    if (!comm::SetCommTimeouts(port, &timeouts))
        result.TimeoutsError = errorOfFailedCall();
    return result;
}

std::string LineErrorText(DWORD error)
{
    const std::string number = " (error " + std::to_string(error) + ")";
    switch (error) {
    case ERROR_INVALID_PARAMETER: return "the port does not take this setting" + number;
    case ERROR_NOT_SUPPORTED: return "the port does not support this setting" + number;
    case ERROR_DEVICE_NOT_CONNECTED: return "the line hung up" + number;
    case ERROR_INVALID_HANDLE: return "the port is not open" + number;
    case ERROR_ACCESS_DENIED: return "the port is in use" + number;
    // A code without a wording gives only the number, with no parentheses: "error 31".
    default: return "error " + std::to_string(error);
    }
}
