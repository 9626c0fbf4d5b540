#pragma once
// Serial communications with the Win32 comm calls' shape, over POSIX termios.
// The layers above are written against DCB/COMMTIMEOUTS records and those calls; keeping their
// names and rules means a reader who knows the Win32 comm API knows what every call here does.
#include <cstdint>

using HANDLE = void*;   // a port opened here; nullptr is "no handle"
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int;

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Parity values of DCB::Parity
constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
// Stop bits values of DCB::StopBits
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
// fDtrControl / fRtsControl
constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3;
// PurgeComm flags
constexpr DWORD PURGE_TXABORT = 0x1, PURGE_RXABORT = 0x2, PURGE_TXCLEAR = 0x4, PURGE_RXCLEAR = 0x8;
// EscapeCommFunction codes
constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6, SETBREAK = 8, CLRBREAK = 9;
// GetCommModemStatus bits
constexpr DWORD MS_CTS_ON = 0x10, MS_DSR_ON = 0x20, MS_RING_ON = 0x40, MS_RLSD_ON = 0x80;
// Comm event mask bits
constexpr DWORD EV_RXCHAR = 0x1, EV_RXFLAG = 0x2, EV_TXEMPTY = 0x4, EV_CTS = 0x8, EV_DSR = 0x10, EV_RLSD = 0x20,
                EV_BREAK = 0x40, EV_ERR = 0x80, EV_RING = 0x100;

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

// Error codes left by the calls below (comm::GetLastError), with the Win32 values, so that a
// code in a log or a message box means what it means on Windows.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;       // held by another handle or program
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;      // e.g. modem lines of a pseudo-terminal
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_OPERATION_ABORTED = 995; // the handle was closed during the call
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167; // the line hung up (unplugged converter, closed pty)

// The comm calls themselves. Names follow Win32 so the layers above read like Win32 code; they
// live in their own namespace so they never meet a platform's own declarations.
//
// Rules kept from Win32:
// - CreateFile opens a character device for exclusive reading and writing ("no sharing"): a port
//   held by this process, by a TIOCEXCL holder or by an flock(2) holder is refused (ACCESS_DENIED).
// - Reads follow COMMTIMEOUTS exactly, including the MAXDWORD forms:
//   * interval MAXDWORD, multiplier 0, constant 0: return at once with what is buffered (maybe none);
//   * interval MAXDWORD, multiplier MAXDWORD, 0 < constant < MAXDWORD: return at once with what is
//     buffered, else wait up to the constant for the first byte and return with it;
//   * interval MAXDWORD, multiplier and constant neither MAXDWORD nor both 0: return at once with
//     what is buffered, else wait up to multiplier x count + constant for the whole count;
//   * otherwise total = multiplier x count + constant (none when both are 0), and the interval
//     (when not 0) ends the read once that long passes between two bytes after the first.
//   A time-out is not a failure: the call succeeds with fewer bytes. A hang-up (EIO, POLLHUP) is.
// - Writes: total = multiplier x count + constant (none when both 0); a time-out succeeds short.
// - Modem lines on a line without them (a pseudo-terminal): the call fails with NOT_SUPPORTED.
// Settings that termios cannot hold (XonLim, EvtChar, queue sizes, time-outs...) are kept per
// device for the life of the process, so reading the state back gives what was set, as on Windows
// where the driver keeps them across handles.
namespace comm {

HANDLE CreateFile(const char* path);
bool CloseHandle(HANDLE h);
bool GetCommState(HANDLE h, DCB* dcb);
bool SetCommState(HANDLE h, const DCB* dcb);
bool GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts);
bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts);
bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
bool GetCommQueueSizes(HANDLE h, DWORD* inQueue, DWORD* outQueue);   // what SetupComm recorded
bool PurgeComm(HANDLE h, DWORD flags);
bool EscapeCommFunction(HANDLE h, DWORD function);
bool GetCommModemStatus(HANDLE h, DWORD* status);
bool GetCommMask(HANDLE h, DWORD* mask);
bool SetCommMask(HANDLE h, DWORD mask);     // also ends a WaitCommEvent under way (events 0)
bool WaitCommEvent(HANDLE h, DWORD* events);
bool ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* read);
bool WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* written);
bool FlushFileBuffers(HANDLE h);
// ReadFile under the given time-outs instead of the port's own: threads that share a port's
// settings never have to change them to read with a time-out of their own.
bool ReadFileTimed(HANDLE h, void* buffer, DWORD count, DWORD* read, const COMMTIMEOUTS* timeouts);
// Speed and bits on the line per character (start, data, parity and stop bits) of the port.
bool GetLineTiming(HANDLE h, DWORD* baud, DWORD* bitsPerByte);
// Waits until everything written has left the port, at most timeoutMs (false when it has not).
bool WaitOutputDrained(HANDLE h, DWORD timeoutMs);
DWORD GetLastError();

// The descriptor under a handle, for callers that must poll it themselves (-1 when invalid).
int NativeHandle(HANDLE h);

} // namespace comm
