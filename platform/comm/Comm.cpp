#include "platform/comm/Comm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace comm {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

thread_local DWORD t_lastError = ERROR_SUCCESS;

bool fail(DWORD code)
{
    t_lastError = code;
    return false;
}

DWORD errorFromErrno(int e)
{
    switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOTTY:
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EIO:
    case EPIPE:
        return ERROR_DEVICE_NOT_CONNECTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool failErrno() { return fail(errorFromErrno(errno)); }

// What this process keeps about a device beyond its termios, for as long as it runs.
struct DeviceState {
    bool haveDcb = false;
    DCB dcb{};
    termios applied{};     // the termios SetCommState made from dcb
    COMMTIMEOUTS timeouts{};
    DWORD inQueue = 0, outQueue = 0;
};

struct Port {
    int fd = -1;
    int cancelFd = -1;      // eventfd: written when the handle is closed or the mask changes
    dev_t key = 0;
    std::atomic<bool> closed{false};
    std::atomic<unsigned> maskGeneration{0};
    std::atomic<bool> txPending{false};
    DWORD mask = 0;         // guarded by g_mutex
    // Bytes taken from the kernel but not yet handed out: a read pulls everything that is there in
    // one call, so a frame read byte by byte costs one system call instead of one per byte.
    std::mutex rxMutex;
    uint8_t rx[4096];
    size_t rxHead = 0, rxTail = 0;
    size_t buffered()
    {
        std::lock_guard lk(rxMutex);
        return rxTail - rxHead;
    }
    ~Port();
};

// Declared in this order so that handles still open at exit are destroyed while the set of open
// devices and the mutex are still there.
std::mutex g_mutex;                                          // guards everything below
std::set<dev_t> g_openDevices;
std::map<uintptr_t, std::shared_ptr<Port>> g_handles;
std::map<dev_t, DeviceState> g_devices;
uintptr_t g_nextHandle = 0x1000;

Port::~Port()
{
    if (fd >= 0) {
        ioctl(fd, TIOCNXCL);   // the exclusive flag outlives the descriptor otherwise
        flock(fd, LOCK_UN);
        ::close(fd);
    }
    if (cancelFd >= 0)
        ::close(cancelFd);
    std::lock_guard lk(g_mutex);
    g_openDevices.erase(key);
}

std::shared_ptr<Port> lookup(HANDLE h)
{
    if (!h)
        return nullptr;
    std::lock_guard lk(g_mutex);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_handles.end() || it->second->closed)
        return nullptr;
    return it->second;
}

#define KR_PORT_OR_FAIL(h)                      \
    auto port = lookup(h);                      \
    if (!port)                                  \
        return fail(ERROR_INVALID_HANDLE)

struct BaudPair { DWORD baud; speed_t speed; };
constexpr BaudPair kBauds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> speedOf(DWORD baud)
{
    for (const auto& p : kBauds)
        if (p.baud == baud)
            return p.speed;
    return std::nullopt;
}

DWORD baudOf(speed_t speed)
{
    for (const auto& p : kBauds)
        if (p.speed == speed)
            return p.baud;
    return 0;
}

// The part of a termios that a DCB describes; two termios equal here mean the same DCB.
bool sameDcbPart(const termios& a, const termios& b)
{
    constexpr tcflag_t cmask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    constexpr tcflag_t imask = INPCK | IXON | IXOFF;
    return (a.c_cflag & cmask) == (b.c_cflag & cmask) && (a.c_iflag & imask) == (b.c_iflag & imask) &&
           cfgetospeed(&a) == cfgetospeed(&b) && cfgetispeed(&a) == cfgetispeed(&b) &&
           a.c_cc[VSTART] == b.c_cc[VSTART] && a.c_cc[VSTOP] == b.c_cc[VSTOP];
}

DCB dcbFromTermios(const termios& t, int fd, const DeviceState* known)
{
    DCB d{};
    if (known && known->haveDcb)
        d = known->dcb;   // keeps what termios cannot say (XonLim, EvtChar, ...)
    else {
        d.XonLim = 2048;
        d.XoffLim = 512;
        d.fTXContinueOnXoff = 0;
    }
    d.DCBlength = sizeof(DCB);
    d.BaudRate = baudOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        d.Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        d.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        d.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    d.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    d.fBinary = 1;
    d.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    d.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    // A tty still in terminal mode (line editing on) was never set up as a serial line: its
    // XON/XOFF is the terminal default, not a setting of the port, and a port that nobody set up
    // has no software flow control (otherwise 0x11 and 0x13 would vanish from binary frames).
    const bool configured = !(t.c_lflag & ICANON);
    d.fOutX = (configured && (t.c_iflag & IXON)) ? 1 : 0;
    d.fInX = (configured && (t.c_iflag & IXOFF)) ? 1 : 0;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) {
        d.fDtrControl = (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        d.fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE
                        : (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE
                                              : RTS_CONTROL_DISABLE;
    } else if (!(known && known->haveDcb)) {
        // No modem lines (pseudo-terminal): report what a freshly opened port drives.
        d.fDtrControl = DTR_CONTROL_ENABLE;
        d.fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    }
    return d;
}

void setLine(int fd, int bit, bool on)
{
    // Lines a device does not have (pseudo-terminals) are simply not driven.
    (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

// A deadline that far (a century) is as good as none; anything longer would wrap the clock.
constexpr uint64_t kFarMs = 100ull * 365 * 24 * 3600 * 1000;

Clock::time_point deadlineAfter(Clock::time_point start, uint64_t ms)
{
    return start + Ms(static_cast<int64_t>(std::min(ms, kFarMs)));
}

int64_t msLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
}

void drainEventFd(int fd)
{
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
}

// Waits for the descriptor to become readable/writable, the deadline, or a cancel.
// Returns revents of the port (0 on time-out), or -1 when cancelled or poll failed.
int waitFor(const Port& port, short events, int timeoutMs)
{
    pollfd pfd[2] = {{port.fd, events, 0}, {port.cancelFd, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(pfd, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;   // the caller recomputes the time left on its next round
        if (r < 0)
            return -1;
        if (port.closed)
            return -1;
        if (pfd[1].revents & POLLIN)
            drainEventFd(port.cancelFd);   // a mask change: the caller decides whether it matters
        return pfd[0].revents;
    }
}

} // namespace

DWORD GetLastError() { return t_lastError; }

HANDLE CreateFile(const char* path)
{
    if (!path || !*path) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failErrno();
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        // Only devices are ports: a path from a setting must never open an ordinary file.
        ::close(fd);
        fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    {
        std::lock_guard lk(g_mutex);
        if (!g_openDevices.insert(st.st_rdev).second) {
            // Root passes TIOCEXCL, and flock is per open file: this process's own holds count too.
            ::close(fd);
            fail(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    // From here on the Port owns the descriptor and the device's entry and releases both.
    auto port = std::make_shared<Port>();
    port->key = st.st_rdev;
    port->fd = fd;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        port->fd = -1;   // not ours: leave another holder's exclusive flag alone
        ::close(fd);
        port.reset();
        fail(errorFromErrno(e == EWOULDBLOCK ? EBUSY : e));
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        failErrno();
        return nullptr;   // the Port destructor releases what was taken
    }
    port->cancelFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (port->cancelFd < 0) {
        failErrno();
        return nullptr;
    }
    std::lock_guard lk(g_mutex);
    const uintptr_t id = g_nextHandle;
    g_nextHandle += 4;
    g_handles[id] = std::move(port);
    t_lastError = ERROR_SUCCESS;
    return reinterpret_cast<HANDLE>(id);
}

bool CloseHandle(HANDLE h)
{
    std::shared_ptr<Port> port;
    {
        std::lock_guard lk(g_mutex);
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
        if (!h || it == g_handles.end())
            return fail(ERROR_INVALID_HANDLE);
        port = std::move(it->second);
        g_handles.erase(it);
    }
    port->closed = true;
    const uint64_t one = 1;
    (void)!::write(port->cancelFd, &one, sizeof one);   // ends a read or wait under way on another thread
    return true;   // the descriptor goes with the last reference
}

int NativeHandle(HANDLE h)
{
    auto port = lookup(h);
    return port ? port->fd : -1;
}

bool GetCommState(HANDLE h, DCB* dcb)
{
    KR_PORT_OR_FAIL(h);
    if (!dcb)
        return fail(ERROR_INVALID_PARAMETER);
    termios t{};
    if (tcgetattr(port->fd, &t) != 0)
        return failErrno();
    std::lock_guard lk(g_mutex);
    auto it = g_devices.find(port->key);
    if (it != g_devices.end() && it->second.haveDcb && sameDcbPart(t, it->second.applied))
        *dcb = it->second.dcb;
    else
        *dcb = dcbFromTermios(t, port->fd, it != g_devices.end() ? &it->second : nullptr);
    return true;
}

bool SetCommState(HANDLE h, const DCB* dcb)
{
    KR_PORT_OR_FAIL(h);
    if (!dcb)
        return fail(ERROR_INVALID_PARAMETER);
    const auto speed = speedOf(dcb->BaudRate);
    if (!speed || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY || dcb->StopBits > TWOSTOPBITS)
        return fail(ERROR_INVALID_PARAMETER);
    termios t{};
    if (tcgetattr(port->fd, &t) != 0)
        return failErrno();
    // Always a binary line: no echo, no line editing, no character translation.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[dcb->ByteSize - 5];
    switch (dcb->Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (dcb->StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    if (dcb->fOutxCtsFlow || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    if (dcb->fParity)
        t.c_iflag |= INPCK;
    if (dcb->fOutX)
        t.c_iflag |= IXON;
    if (dcb->fInX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    if (tcsetattr(port->fd, TCSANOW, &t) != 0)
        return failErrno();
    termios applied{};
    if (tcgetattr(port->fd, &applied) != 0)
        applied = t;
    setLine(port->fd, TIOCM_DTR, dcb->fDtrControl != DTR_CONTROL_DISABLE);
    if (dcb->fRtsControl != RTS_CONTROL_HANDSHAKE)
        setLine(port->fd, TIOCM_RTS, dcb->fRtsControl != RTS_CONTROL_DISABLE);
    std::lock_guard lk(g_mutex);
    auto& dev = g_devices[port->key];
    dev.haveDcb = true;
    dev.dcb = *dcb;
    dev.applied = applied;
    return true;
}

bool GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts)
{
    KR_PORT_OR_FAIL(h);
    if (!timeouts)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lk(g_mutex);
    *timeouts = g_devices[port->key].timeouts;
    return true;
}

bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts)
{
    KR_PORT_OR_FAIL(h);
    if (!timeouts)
        return fail(ERROR_INVALID_PARAMETER);
    // Win32 refuses interval and multiplier MAXDWORD together with a constant of MAXDWORD.
    if (timeouts->ReadIntervalTimeout == MAXDWORD && timeouts->ReadTotalTimeoutMultiplier == MAXDWORD &&
        timeouts->ReadTotalTimeoutConstant == MAXDWORD)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lk(g_mutex);
    g_devices[port->key].timeouts = *timeouts;
    return true;
}

bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue)
{
    KR_PORT_OR_FAIL(h);
    // The kernel sizes tty queues itself; the request is kept so it can be read back.
    std::lock_guard lk(g_mutex);
    auto& dev = g_devices[port->key];
    dev.inQueue = inQueue;
    dev.outQueue = outQueue;
    return true;
}

bool GetCommQueueSizes(HANDLE h, DWORD* inQueue, DWORD* outQueue)
{
    KR_PORT_OR_FAIL(h);
    std::lock_guard lk(g_mutex);
    const auto& dev = g_devices[port->key];
    if (inQueue)
        *inQueue = dev.inQueue;
    if (outQueue)
        *outQueue = dev.outQueue;
    return true;
}

bool PurgeComm(HANDLE h, DWORD flags)
{
    KR_PORT_OR_FAIL(h);
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return fail(ERROR_INVALID_PARAMETER);
    const bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
    const bool tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
    if (rx && tx) {
        if (tcflush(port->fd, TCIOFLUSH) != 0)
            return failErrno();
    } else if (rx) {
        if (tcflush(port->fd, TCIFLUSH) != 0)
            return failErrno();
    } else if (tx) {
        if (tcflush(port->fd, TCOFLUSH) != 0)
            return failErrno();
    }
    if (tx)
        port->txPending = false;
    if (rx) {
        std::lock_guard lk(port->rxMutex);
        port->rxHead = port->rxTail = 0;
    }
    return true;
}

bool EscapeCommFunction(HANDLE h, DWORD function)
{
    KR_PORT_OR_FAIL(h);
    int bit = 0;
    int r = 0;
    switch (function) {
    case SETRTS: bit = TIOCM_RTS; r = ioctl(port->fd, TIOCMBIS, &bit); break;
    case CLRRTS: bit = TIOCM_RTS; r = ioctl(port->fd, TIOCMBIC, &bit); break;
    case SETDTR: bit = TIOCM_DTR; r = ioctl(port->fd, TIOCMBIS, &bit); break;
    case CLRDTR: bit = TIOCM_DTR; r = ioctl(port->fd, TIOCMBIC, &bit); break;
    case SETBREAK: r = ioctl(port->fd, TIOCSBRK); break;
    case CLRBREAK: r = ioctl(port->fd, TIOCCBRK); break;
    case SETXOFF: r = tcflow(port->fd, TCOOFF); break;
    case SETXON: r = tcflow(port->fd, TCOON); break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    return r == 0 ? true : failErrno();
}

bool GetCommModemStatus(HANDLE h, DWORD* status)
{
    KR_PORT_OR_FAIL(h);
    if (!status)
        return fail(ERROR_INVALID_PARAMETER);
    int lines = 0;
    if (ioctl(port->fd, TIOCMGET, &lines) != 0)
        return failErrno();
    DWORD s = 0;
    if (lines & TIOCM_CTS)
        s |= MS_CTS_ON;
    if (lines & TIOCM_DSR)
        s |= MS_DSR_ON;
    if (lines & TIOCM_RNG)
        s |= MS_RING_ON;
    if (lines & TIOCM_CAR)
        s |= MS_RLSD_ON;
    *status = s;
    return true;
}

bool GetCommMask(HANDLE h, DWORD* mask)
{
    KR_PORT_OR_FAIL(h);
    if (!mask)
        return fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lk(g_mutex);
    *mask = port->mask;
    return true;
}

bool SetCommMask(HANDLE h, DWORD mask)
{
    KR_PORT_OR_FAIL(h);
    constexpr DWORD known = EV_RXCHAR | EV_RXFLAG | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_BREAK | EV_ERR | EV_RING;
    if (mask & ~known)
        return fail(ERROR_INVALID_PARAMETER);
    {
        std::lock_guard lk(g_mutex);
        port->mask = mask;
    }
    ++port->maskGeneration;
    const uint64_t one = 1;
    (void)!::write(port->cancelFd, &one, sizeof one);
    return true;
}

bool WaitCommEvent(HANDLE h, DWORD* events)
{
    KR_PORT_OR_FAIL(h);
    if (!events)
        return fail(ERROR_INVALID_PARAMETER);
    DWORD mask;
    {
        std::lock_guard lk(g_mutex);
        mask = port->mask;
    }
    if (mask == 0)
        return fail(ERROR_INVALID_PARAMETER);
    drainEventFd(port->cancelFd);
    if (port->closed)
        return fail(ERROR_OPERATION_ABORTED);
    const unsigned generation = port->maskGeneration;

    const bool wantLines = mask & (EV_CTS | EV_DSR | EV_RLSD | EV_RING);
    const bool wantCounts = mask & (EV_BREAK | EV_ERR);
    int lines0 = 0;
    const bool haveLines = wantLines && ioctl(port->fd, TIOCMGET, &lines0) == 0;
    serial_icounter_struct count0{};
    const bool haveCounts = wantCounts && ioctl(port->fd, TIOCGICOUNT, &count0) == 0;
    // Line and error changes and the end of transmission have no descriptor to poll: look again
    // every few milliseconds while they are asked for.
    const bool ticking = haveLines || haveCounts || ((mask & EV_TXEMPTY) && port->txPending);

    for (;;) {
        DWORD got = 0;
        int avail = 0;
        if ((mask & EV_RXCHAR) && (port->buffered() > 0 || (ioctl(port->fd, FIONREAD, &avail) == 0 && avail > 0)))
            got |= EV_RXCHAR;
        if ((mask & EV_TXEMPTY) && port->txPending) {
            int queued = 0;
            if (ioctl(port->fd, TIOCOUTQ, &queued) != 0 || queued == 0) {
                got |= EV_TXEMPTY;
                port->txPending = false;
            }
        }
        if (haveLines) {
            int lines = 0;
            if (ioctl(port->fd, TIOCMGET, &lines) == 0) {
                const int diff = lines ^ lines0;
                if ((mask & EV_CTS) && (diff & TIOCM_CTS))
                    got |= EV_CTS;
                if ((mask & EV_DSR) && (diff & TIOCM_DSR))
                    got |= EV_DSR;
                if ((mask & EV_RLSD) && (diff & TIOCM_CAR))
                    got |= EV_RLSD;
                if ((mask & EV_RING) && (diff & TIOCM_RNG))
                    got |= EV_RING;
            }
        }
        if (haveCounts) {
            serial_icounter_struct c{};
            if (ioctl(port->fd, TIOCGICOUNT, &c) == 0) {
                if ((mask & EV_BREAK) && c.brk != count0.brk)
                    got |= EV_BREAK;
                if ((mask & EV_ERR) && (c.frame != count0.frame || c.overrun != count0.overrun ||
                                        c.parity != count0.parity || c.buf_overrun != count0.buf_overrun))
                    got |= EV_ERR;
            }
        }
        if (got) {
            *events = got;
            return true;
        }
        const int rev = waitFor(*port, (mask & EV_RXCHAR) ? POLLIN : 0, ticking ? 5 : -1);
        if (rev < 0) {
            if (port->closed)
                return fail(ERROR_OPERATION_ABORTED);
            if (port->maskGeneration != generation) {
                *events = 0;   // the mask was changed under the wait
                return true;
            }
            return failErrno();
        }
        if (rev & (POLLHUP | POLLERR | POLLNVAL)) {
            if (!(rev & POLLIN) || ioctl(port->fd, FIONREAD, &avail) != 0 || avail == 0)
                return fail(ERROR_DEVICE_NOT_CONNECTED);
        }
        if (port->maskGeneration != generation) {
            *events = 0;
            return true;
        }
    }
}

namespace {
bool readWith(const std::shared_ptr<Port>& port, void* buffer, DWORD count, DWORD* read, const COMMTIMEOUTS& to);
}

bool ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* read)
{
    if (read)
        *read = 0;
    KR_PORT_OR_FAIL(h);
    if (!buffer && count)
        return fail(ERROR_INVALID_PARAMETER);
    if (count == 0)
        return true;
    COMMTIMEOUTS to;
    {
        std::lock_guard lk(g_mutex);
        to = g_devices[port->key].timeouts;
    }
    return readWith(port, buffer, count, read, to);
}

bool ReadFileTimed(HANDLE h, void* buffer, DWORD count, DWORD* read, const COMMTIMEOUTS* timeouts)
{
    if (read)
        *read = 0;
    KR_PORT_OR_FAIL(h);
    if ((!buffer && count) || !timeouts)
        return fail(ERROR_INVALID_PARAMETER);
    if (timeouts->ReadIntervalTimeout == MAXDWORD && timeouts->ReadTotalTimeoutMultiplier == MAXDWORD &&
        timeouts->ReadTotalTimeoutConstant == MAXDWORD)
        return fail(ERROR_INVALID_PARAMETER);
    if (count == 0)
        return true;
    return readWith(port, buffer, count, read, *timeouts);
}

bool GetLineTiming(HANDLE h, DWORD* baud, DWORD* bitsPerByte)
{
    KR_PORT_OR_FAIL(h);
    DCB d{};
    bool known = false;
    {
        std::lock_guard lk(g_mutex);
        const auto it = g_devices.find(port->key);
        if (it != g_devices.end() && it->second.haveDcb) {
            d = it->second.dcb;
            known = true;
        }
    }
    if (!known) {
        termios t{};
        if (tcgetattr(port->fd, &t) != 0)
            return failErrno();
        d = dcbFromTermios(t, port->fd, nullptr);
    }
    if (baud)
        *baud = d.BaudRate;
    if (bitsPerByte) {
        const DWORD size = d.ByteSize >= 5 && d.ByteSize <= 8 ? d.ByteSize : 8;
        *bitsPerByte = 1 + size + (d.Parity != NOPARITY ? 1 : 0) + (d.StopBits == ONESTOPBIT ? 1 : 2);
    }
    return true;
}

bool WaitOutputDrained(HANDLE h, DWORD timeoutMs)
{
    KR_PORT_OR_FAIL(h);
    const auto deadline = deadlineAfter(Clock::now(), timeoutMs);
    for (;;) {
        int queued = 0;
        if (ioctl(port->fd, TIOCOUTQ, &queued) != 0)
            return failErrno();
        if (queued == 0)
            return true;
        if (port->closed)
            return fail(ERROR_OPERATION_ABORTED);
        if (Clock::now() >= deadline)
            return fail(ERROR_GEN_FAILURE);
        usleep(1000);
    }
}

namespace {
bool readWith(const std::shared_ptr<Port>& port, void* buffer, DWORD count, DWORD* read, const COMMTIMEOUTS& to)
{
    auto* out = static_cast<uint8_t*>(buffer);
    DWORD got = 0;

    bool returnWithWhatsPresent = false, returnAtOnceIfAny = false, firstByteEnds = false;
    bool useTotal = false, useInterval = false;
    uint64_t totalMs = 0;
    if (to.ReadIntervalTimeout == MAXDWORD) {
        if (to.ReadTotalTimeoutConstant == 0 && to.ReadTotalTimeoutMultiplier == 0) {
            returnWithWhatsPresent = true;
        } else if (to.ReadTotalTimeoutConstant != MAXDWORD && to.ReadTotalTimeoutMultiplier != MAXDWORD) {
            returnAtOnceIfAny = useTotal = true;
            totalMs = uint64_t(to.ReadTotalTimeoutMultiplier) * count + to.ReadTotalTimeoutConstant;
        } else if (to.ReadTotalTimeoutConstant != MAXDWORD) {
            returnAtOnceIfAny = useTotal = firstByteEnds = true;
            totalMs = to.ReadTotalTimeoutConstant;
        }
    } else {
        if (to.ReadTotalTimeoutMultiplier || to.ReadTotalTimeoutConstant) {
            useTotal = true;
            totalMs = uint64_t(to.ReadTotalTimeoutMultiplier) * count + to.ReadTotalTimeoutConstant;
        }
        useInterval = to.ReadIntervalTimeout != 0;
    }

    const auto start = Clock::now();
    const auto totalDeadline = deadlineAfter(start, totalMs);
    auto lastByte = start;

    // Hands out what is buffered, refilling the buffer once from the kernel when it is empty;
    // -1 on a hang-up or error, else the bytes taken.
    auto take = [&]() -> ssize_t {
        std::lock_guard lk(port->rxMutex);
        if (port->rxHead == port->rxTail) {
            port->rxHead = port->rxTail = 0;
            ssize_t n;
            do
                n = ::read(port->fd, port->rx, sizeof port->rx);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return errno == EAGAIN ? 0 : -1;
            if (n == 0) {
                // A raw tty with nothing queued reads 0 bytes, and so does one that was hung up;
                // only the hang-up shows in poll.
                pollfd p{port->fd, POLLIN, 0};
                if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                    return 0;
                errno = EIO;
                return -1;
            }
            port->rxTail = static_cast<size_t>(n);
        }
        const size_t n = std::min<size_t>(port->rxTail - port->rxHead, count - got);
        std::memcpy(out + got, port->rx + port->rxHead, n);
        port->rxHead += n;
        got += static_cast<DWORD>(n);
        lastByte = Clock::now();
        return static_cast<ssize_t>(n);
    };
    auto finish = [&](bool ok) {
        if (read)
            *read = got;
        return ok ? (t_lastError = ERROR_SUCCESS, true) : false;
    };

    // When the first byte ends the read and nothing is held here, poll alone answers "anything
    // there?" as well as a read would: skipping the read saves a system call on every frame.
    const bool pollFirst = firstByteEnds && port->buffered() == 0;
    if (returnWithWhatsPresent || (returnAtOnceIfAny && !pollFirst)) {
        if (take() < 0) {
            failErrno();
            return finish(false);
        }
        if (returnWithWhatsPresent || got > 0)
            return finish(true);
    }
    while (got < count) {
        if (port->buffered() > 0) {
            take();
            if (firstByteEnds || got == count)
                break;
            continue;
        }
        int64_t wait = -1;
        if (useTotal)
            wait = std::max<int64_t>(0, msLeft(totalDeadline));
        if (useInterval && got > 0) {
            const int64_t left = std::max<int64_t>(0, msLeft(lastByte + Ms(to.ReadIntervalTimeout)));
            wait = wait < 0 ? left : std::min(wait, left);
        }
        if (wait == 0) {
            // One last look: bytes that came in exactly at the deadline still count.
            if (take() < 0) {
                failErrno();
                return finish(false);
            }
            return finish(true);
        }
        const int rev = waitFor(*port, POLLIN, wait < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
        if (rev < 0) {
            fail(port->closed ? ERROR_OPERATION_ABORTED : errorFromErrno(errno));
            return finish(false);
        }
        if (rev & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            const ssize_t n = take();
            if (n < 0) {
                failErrno();
                return finish(false);
            }
            if (n == 0 && (rev & (POLLHUP | POLLERR | POLLNVAL))) {
                fail(ERROR_DEVICE_NOT_CONNECTED);
                return finish(false);
            }
            if (firstByteEnds && got > 0)
                return finish(true);
        }
    }
    return finish(true);
}
} // namespace

bool WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* written)
{
    if (written)
        *written = 0;
    KR_PORT_OR_FAIL(h);
    if (!buffer && count)
        return fail(ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS to;
    {
        std::lock_guard lk(g_mutex);
        to = g_devices[port->key].timeouts;
    }
    const bool useTotal = to.WriteTotalTimeoutMultiplier || to.WriteTotalTimeoutConstant;
    const uint64_t totalMs = uint64_t(to.WriteTotalTimeoutMultiplier) * count + to.WriteTotalTimeoutConstant;
    const auto deadline = deadlineAfter(Clock::now(), totalMs);
    const auto* p = static_cast<const uint8_t*>(buffer);
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = ::write(port->fd, p + done, count - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            port->txPending = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            if (written)
                *written = done;
            return failErrno();
        }
        int64_t wait = -1;
        if (useTotal) {
            wait = msLeft(deadline);
            if (wait <= 0)
                break;   // a time-out: success with fewer bytes, as Win32 reports it
        }
        const int rev = waitFor(*port, POLLOUT, wait < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
        if (rev < 0) {
            if (written)
                *written = done;
            return fail(port->closed ? ERROR_OPERATION_ABORTED : errorFromErrno(errno));
        }
        if ((rev & (POLLHUP | POLLERR | POLLNVAL)) && !(rev & POLLOUT)) {
            if (written)
                *written = done;
            return fail(ERROR_DEVICE_NOT_CONNECTED);
        }
    }
    if (written)
        *written = done;
    t_lastError = ERROR_SUCCESS;
    return true;
}

bool FlushFileBuffers(HANDLE h)
{
    KR_PORT_OR_FAIL(h);
    COMMTIMEOUTS to;
    {
        std::lock_guard lk(g_mutex);
        to = g_devices[port->key].timeouts;
    }
    // Wait for the output queue to empty, but never longer than a write may take (a line held
    // by flow control must not hang the caller); without write time-outs, as long as it takes.
    const bool bounded = to.WriteTotalTimeoutConstant != 0;
    const auto deadline = Clock::now() + Ms(to.WriteTotalTimeoutConstant);
    for (;;) {
        int queued = 0;
        if (ioctl(port->fd, TIOCOUTQ, &queued) != 0)
            return failErrno();
        if (queued == 0)
            break;
        if (port->closed)
            return fail(ERROR_OPERATION_ABORTED);
        if (bounded && Clock::now() >= deadline)
            return fail(ERROR_GEN_FAILURE);
        usleep(1000);
    }
    if (tcdrain(port->fd) != 0)
        return failErrno();
    return true;
}

} // namespace comm
