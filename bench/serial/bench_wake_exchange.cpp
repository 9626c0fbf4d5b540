// Median time of one request/reply exchange (10-byte frames each way) against a peer on a
// pseudo-terminal that answers the moment a request is complete: TxFrame + RxFrame of the
// program against the same exchange through libserialport.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libserialport.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdarg>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"

// libserialport insists on the serial-driver and modem-line requests that a pseudo-terminal does
// not answer. While it is being set up, those requests are answered here as a plain 16550 UART
// with DTR and RTS up would answer them; everything else, and every request outside that window,
// goes to the kernel unchanged. The exchange itself never passes through this.
static std::atomic<bool> g_actAsUart{false};

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const long r = syscall(SYS_ioctl, fd, request, arg);
    if (r >= 0 || errno != ENOTTY || !g_actAsUart)
        return static_cast<int>(r);
    switch (request) {
    case TIOCGSERIAL:
        std::memset(arg, 0, sizeof(serial_struct));
        static_cast<serial_struct*>(arg)->type = PORT_16550A;
        return 0;
    case TIOCMGET:
        *static_cast<int*>(arg) = TIOCM_DTR | TIOCM_RTS;
        return 0;
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
        return 0;
    default:
        return static_cast<int>(r);
    }
}

static std::string g_aliasDevPath, g_realPath;

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (g_actAsUart && !g_aliasDevPath.empty() && g_aliasDevPath == path)
        path = g_realPath.c_str();
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int __open_2(const char* path, int flags)
{
    return open(path, flags);
}

// The sysfs link libserialport reads for the bench's own node name: a built-in UART's place.
static std::string g_aliasSysPath;

extern "C" int __lxstat(int, const char* path, struct stat* st) __THROW
{
    if (g_actAsUart && !g_aliasSysPath.empty() && g_aliasSysPath == path) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFLNK | 0777;
        return 0;
    }
    return static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}

extern "C" ssize_t readlink(const char* path, char* buf, size_t size) __THROW
{
    if (g_actAsUart && !g_aliasSysPath.empty() && g_aliasSysPath == path) {
        const std::string target = "../../devices/pnp0/00:05/tty/" + g_aliasSysPath.substr(15);
        const size_t n = std::min(size, target.size());
        std::memcpy(buf, target.data(), n);
        return static_cast<ssize_t>(n);
    }
    return syscall(SYS_readlinkat, AT_FDCWD, path, buf, size);
}

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

Bytes encode(uint8_t address, uint8_t command, const Bytes& data)
{
    Bytes out{0xC0};
    uint8_t crc = 0xDE;
    auto put = [&](uint8_t b, bool fold, uint8_t foldAs) {
        if (fold)
            Crc8Update(foldAs, &crc);
        if (b == 0xC0)
            out.insert(out.end(), {0xDB, 0xDC});
        else if (b == 0xDB)
            out.insert(out.end(), {0xDB, 0xDD});
        else
            out.push_back(b);
    };
    Crc8Update(0xC0, &crc);
    if (address)
        put(static_cast<uint8_t>(address | 0x80), true, address);
    put(command, true, command);
    put(static_cast<uint8_t>(data.size()), true, static_cast<uint8_t>(data.size()));
    for (uint8_t b : data)
        put(b, true, b);
    const uint8_t c = crc;
    put(c, false, 0);
    return out;
}

// Answers every complete request of `requestSize` bytes with `reply`, at once.
class Peer {
public:
    Peer(size_t requestSize, Bytes reply) : requestSize_(requestSize), reply_(std::move(reply))
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        path_ = ptsname(master_);
        keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);   // keeps the master readable between opens
        thread_ = std::thread([this] { run(); });
    }
    ~Peer()
    {
        stop_ = true;
        thread_.join();
        ::close(keep_);
        ::close(master_);
    }
    const std::string& path() const { return path_; }

private:
    void run()
    {
        size_t have = 0;
        uint8_t buf[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                continue;
            have += static_cast<size_t>(n);
            while (have >= requestSize_) {
                have -= requestSize_;
                (void)!::write(master_, reply_.data(), reply_.size());
            }
        }
    }
    size_t requestSize_;
    Bytes reply_;
    int master_ = -1, keep_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Result {
    double medianUs;
    int failures;
};

template <class Exchange>
Result measure(int count, Exchange&& exchange)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!exchange())
            ++failures;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::nth_element(us.begin(), us.begin() + count / 2, us.end());
    return {us[static_cast<size_t>(count / 2)], failures};
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    const Bytes requestData{0x02, 0x00, 0x00, 0x00, 0x01};   // 10 bytes on the line
    const Bytes replyData{0x00, 0x00, 0x01, 0x00, 0x00};     // 10 bytes on the line
    const Bytes request = encode(1, 0x4B, requestData);
    const Bytes reply = encode(1, 0x4B, replyData);
    if (request.size() != 10 || reply.size() != 10) {
        std::fprintf(stderr, "frames are not 10 bytes\n");
        return 1;
    }

    Result ours{}, theirs{};
    {
        Peer peer(request.size(), reply);
        HANDLE h = OpenCOM(peer.path().c_str(), 115200, nullptr, nullptr);
        if (!h) {
            std::fprintf(stderr, "OpenCOM failed\n");
            return 1;
        }
        uint8_t a, c, l, d[255];
        auto exchange = [&] {
            return TxFrame(h, 1, 0x4B, static_cast<uint8_t>(requestData.size()), requestData.data()) &&
                   RxFrame(h, 800, &a, &c, &l, d) && l == replyData.size();
        };
        measure(200, exchange);   // warm-up
        ours = measure(count, exchange);
        CloseCOM(h);
    }
    {
        Peer peer(request.size(), reply);
        sp_port* port = nullptr;
        // libserialport only opens "/dev/tty..." names that sysfs lists as hardware serial ports;
        // a pseudo-terminal is neither. While it sets up, the calls it makes about one made-up
        // name are answered for the pty (see the wrappers at the top of this file).
        const std::string alias = "/dev/ttyKRBENCH0";
        g_aliasSysPath = "/sys/class/tty/ttyKRBENCH0";
        g_aliasDevPath = alias;
        g_realPath = peer.path();
        g_actAsUart = true;
        const sp_return got = sp_get_port_by_name(alias.c_str(), &port);
        const sp_return opened = got == SP_OK ? sp_open(port, SP_MODE_READ_WRITE) : got;
        if (opened != SP_OK) {
    
            char* msg = sp_last_error_message();
            std::fprintf(stderr, "libserialport cannot open %s: %d %d %s\n", peer.path().c_str(), got, opened, msg ? msg : "");
            return 1;
        }
        sp_set_baudrate(port, 115200);
        sp_set_bits(port, 8);
        sp_set_parity(port, SP_PARITY_NONE);
        sp_set_stopbits(port, 1);
        sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE);
        g_actAsUart = false;
        uint8_t in[10];
        auto exchange = [&] {
            // The same work as the frame layer: build the request, send, read the reply, check its CRC.
            const Bytes out = encode(1, 0x4B, requestData);
            if (sp_blocking_write(port, out.data(), out.size(), 800) != static_cast<int>(out.size()))
                return false;
            if (sp_blocking_read(port, in, sizeof in, 800) != static_cast<int>(sizeof in))
                return false;
            uint8_t crc = 0xDE;
            Crc8Update(0xC0, &crc);
            Crc8Update(in[1] & 0x7F, &crc);
            for (int i = 2; i < 10; ++i)
                Crc8Update(in[i], &crc);
            return in[0] == 0xC0 && crc == 0;
        };
        measure(200, exchange);
        theirs = measure(count, exchange);
        sp_close(port);
        sp_free_port(port);

    }

    std::printf("WAKE exchange, 10-byte request and reply, pseudo-terminal, %d exchanges each\n", count);
    std::printf("  TxFrame+RxFrame : median %8.1f us  = %8.0f exchanges/s  (failures %d)\n", ours.medianUs,
                1e6 / ours.medianUs, ours.failures);
    std::printf("  libserialport   : median %8.1f us  = %8.0f exchanges/s  (failures %d)\n", theirs.medianUs,
                1e6 / theirs.medianUs, theirs.failures);
    std::printf("  target >= 5000/s: %s; against libserialport: %.2fx\n", 1e6 / ours.medianUs >= 5000 ? "met" : "NOT met",
                theirs.medianUs / ours.medianUs);
    return 0;
}
