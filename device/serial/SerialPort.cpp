/*
 * Opens ports through the comm layer and keeps the program-wide records. OpenCOM reads the port's
 * state into CurrentDcb/CurrentTimeouts, copies it to SavedDcb/SavedTimeouts, overlays the
 * caller's or default settings and applies them. CloseCOM writes the saved pair back before
 * closing. Both hold CommRecordsMutex while they touch the records. With one saved pair, each
 * OpenCOM replaces what any earlier port would be restored to. The other functions pass through to
 * the comm layer, refusing null out-pointers and copying DWORD results into uint32_t.
 */
#include "device/serial/SerialPort.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

DCB CurrentDcb{};
COMMTIMEOUTS CurrentTimeouts{};
DCB SavedDcb{};
COMMTIMEOUTS SavedTimeouts{};

namespace {
// Input and output queue sizes requested from SetupComm in OpenCOM.
constexpr DWORD kQueueSize = 512;
// Added to the computed line time, so DrainAndPurgeInput waits up to 1 s past the bytes'
// transmission time.
constexpr DWORD kDrainSlackMs = 1000;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// The caller's settings onto the port's own: the line parameters, limits, characters and the
// handshake flags come from the caller; the port keeps its parity checking and record length.
void applyCallerDcb(DCB& port, const DCB& caller)
{
    port.BaudRate = caller.BaudRate;
    port.ByteSize = caller.ByteSize;
    port.Parity = caller.Parity;
    port.StopBits = caller.StopBits;
    port.XonLim = caller.XonLim;
    port.XoffLim = caller.XoffLim;
    port.XonChar = caller.XonChar;
    port.XoffChar = caller.XoffChar;
    port.ErrorChar = caller.ErrorChar;
    port.EofChar = caller.EofChar;
    port.EvtChar = caller.EvtChar;
    port.fOutxCtsFlow = caller.fOutxCtsFlow;
    port.fOutxDsrFlow = caller.fOutxDsrFlow;
    port.fDtrControl = caller.fDtrControl;
    port.fDsrSensitivity = caller.fDsrSensitivity;
    port.fTXContinueOnXoff = caller.fTXContinueOnXoff;
    port.fOutX = caller.fOutX;
    port.fInX = caller.fInX;
    port.fErrorChar = caller.fErrorChar;
    port.fNull = caller.fNull;
    port.fRtsControl = caller.fRtsControl;
    port.fAbortOnError = caller.fAbortOnError;
    // Binary mode is forced on whatever the caller passed, and the reserved fields are zeroed.
    port.fBinary = 1;
    port.fDummy2 = 0;
    port.wReserved = 0;
}
} // namespace

extern "C" {

// Opens and closes the path at once: no settings are read or changed.
bool AccessCOM(const char* path)
{
    HANDLE h = comm::CreateFile(path);
    if (!h)
        return false;
    comm::CloseHandle(h);
    return true;
}

HANDLE OpenCOM(const char* path, int baud, const DCB* dcb, const COMMTIMEOUTS* timeouts)
{
    std::lock_guard<std::mutex> records(CommRecordsMutex());
    HANDLE h = comm::CreateFile(path);
    if (!h)
        return nullptr;
    // Each failure after the open closes the handle, so a failed OpenCOM leaves no port open.
    auto failed = [h]() -> HANDLE {
        comm::CloseHandle(h);
        return nullptr;
    };
    if (!comm::GetCommState(h, &CurrentDcb) || !comm::GetCommTimeouts(h, &CurrentTimeouts))
        return failed();
    // Taken before any change, so CloseCOM can put back the port's own state; the saved pair is
    // replaced even when a later step fails.
    SavedDcb = CurrentDcb;
    SavedTimeouts = CurrentTimeouts;

    // Read through the pointers only now: a caller passing CurrentDcb/CurrentTimeouts hands back
    // the state just read from the port.
    if (dcb) {
        const DCB caller = *dcb;
        applyCallerDcb(CurrentDcb, caller);
    } else {
        // Default line: 8 data bits, no parity, one stop bit at `baud`, DTR off, RTS raised.
        CurrentDcb.BaudRate = static_cast<DWORD>(baud);
        CurrentDcb.ByteSize = 8;
        CurrentDcb.Parity = NOPARITY;
        CurrentDcb.StopBits = ONESTOPBIT;
        CurrentDcb.fBinary = 1;
        CurrentDcb.fDtrControl = DTR_CONTROL_DISABLE;
        CurrentDcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    if (!comm::SetCommState(h, &CurrentDcb) || !comm::SetupComm(h, kQueueSize, kQueueSize))
        return failed();

    if (timeouts) {
        const COMMTIMEOUTS caller = *timeouts;
        CurrentTimeouts = caller;
    } else {
        // Under Win32 read semantics, a read returns at once with what is buffered and otherwise
        // waits up to 1000 ms for the first byte.
        CurrentTimeouts.ReadIntervalTimeout = MAXDWORD;
        CurrentTimeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        CurrentTimeouts.ReadTotalTimeoutConstant = 1000;
        CurrentTimeouts.WriteTotalTimeoutMultiplier = 0;
        CurrentTimeouts.WriteTotalTimeoutConstant = 1000;
    }
    // The purge comes last, so bytes that arrived under the old settings are dropped.
    if (!comm::SetCommTimeouts(h, &CurrentTimeouts) || !PurgeCOM(h))
        return failed();
    return h;
}

bool CloseCOM(HANDLE handle)
{
    // A handle without a native descriptor is refused before the lock, and the records are not
    // touched.
    if (comm::NativeHandle(handle) < 0)
        return false;
    std::lock_guard<std::mutex> records(CommRecordsMutex());
    const bool state = comm::SetCommState(handle, &SavedDcb);
    const bool times = comm::SetCommTimeouts(handle, &SavedTimeouts);
    // All three steps run even when one fails; the result is true only when each of them
    // succeeded.
    const bool closed = comm::CloseHandle(handle);
    return state && times && closed;
}

bool SetModLns(HANDLE handle, int function)
{
    return comm::EscapeCommFunction(handle, static_cast<DWORD>(function));
}

bool GetModLns(HANDLE handle, uint32_t* status)
{
    if (!status)
        return false;
    DWORD s = 0;
    if (!comm::GetCommModemStatus(handle, &s))
        return false;
    *status = s;
    return true;
}

bool PurgeCOM(HANDLE handle)
{
    return comm::PurgeComm(handle, kPurgeAll);
}

bool FlushCOM(HANDLE handle)
{
    return comm::FlushFileBuffers(handle);
}

bool GetMaskCOM(HANDLE handle, uint32_t* mask)
{
    if (!mask)
        return false;
    DWORD m = 0;
    if (!comm::GetCommMask(handle, &m))
        return false;
    *mask = m;
    return true;
}

bool SetMaskCOM(HANDLE handle, int mask)
{
    return comm::SetCommMask(handle, static_cast<DWORD>(mask));
}

bool WaitEventCOM(HANDLE handle, uint32_t* events)
{
    if (!events)
        return false;
    DWORD e = 0;
    if (!comm::WaitCommEvent(handle, &e))
        return false;
    *events = e;
    return true;
}

} // extern "C"

bool RxByte(HANDLE handle, uint8_t* byte)
{
    DWORD n = 0;
    // False on null `byte`, a failed read, or a time-out that returned no byte.
    return byte && comm::ReadFile(handle, byte, 1, &n) && n == 1;
}

std::mutex& CommRecordsMutex()
{
    // Function-local static, so the mutex exists the first time any caller asks for it.
    static std::mutex m;
    return m;
}

bool PortGoneError(DWORD code)
{
    return code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_FILE_NOT_FOUND || code == ERROR_OPERATION_ABORTED;
}

bool PortHungUp(HANDLE handle)
{
    if (!handle)
        return false;
    const int fd = comm::NativeHandle(handle);
    if (fd < 0)
        return true;
    // With no events requested, poll still reports POLLHUP, POLLERR and POLLNVAL without taking
    // input; timeout 0 keeps the check from blocking.
    pollfd p{fd, 0, 0};
    int n;
    // Repeats only when a signal interrupted poll.
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool DrainAndPurgeInput(HANDLE handle, uint32_t bytesWritten)
{
    // When the timing is unknown or the baud is zero, 9600 baud with 10 bits a byte is assumed,
    // which gives a long wait.
    DWORD baud = 0, bits = 10;
    if (!comm::GetLineTiming(handle, &baud, &bits) || baud == 0)
        baud = 9600, bits = 10;
    // Milliseconds rounded up: 100 bytes at 9600 baud and 10 bits gives (1,000,000 + 9599) / 9600
    // = 105.
    const uint64_t lineMs = (uint64_t(bytesWritten) * bits * 1000 + baud - 1) / baud;
    const bool drained = comm::WaitOutputDrained(handle, DWORD(std::min<uint64_t>(lineMs + kDrainSlackMs, 0xFFFFFFFFu)));
    // The input is purged even when the wait ran out; in that case the result is false.
    return comm::PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR) && drained;
}
