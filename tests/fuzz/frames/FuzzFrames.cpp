#include "tests/fuzz/frames/FuzzFrames.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"

namespace {

// A pty's input queue holds 4095 bytes; longer inputs are cut there.
constexpr size_t kMaxInput = 4000;

struct Line {
    int master = -1;
    HANDLE port = nullptr;
    Line()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            std::abort();
        const std::string path = ptsname(master);
        port = OpenCOM(path.c_str(), 115200, nullptr, nullptr);
        if (!port)
            std::abort();
    }
};

Line& line()
{
    static Line l;
    return l;
}

} // namespace

int FuzzRxFrame(const uint8_t* data, size_t size)
{
    Line& l = line();
    if (size > kMaxInput)
        size = kMaxInput;
    PurgeCOM(l.port);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(l.master, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
    // Wait until the whole input is queued on the port's side, so every run reads the same bytes.
    const int fd = comm::NativeHandle(l.port);
    for (int i = 0; i < 100000; ++i) {
        int avail = 0;
        if (ioctl(fd, FIONREAD, &avail) != 0 || static_cast<size_t>(avail) >= size)
            break;
        usleep(10);
    }
    // Exactly 255 bytes, on the heap, so a write past the end is caught by the address sanitizer.
    auto buffer = std::make_unique<uint8_t[]>(255);
    int misses = 0;
    for (size_t i = 0; i <= size && misses < 2; ++i) {
        uint8_t address = 0, command = 0, length = 0;
        // Time-out 0 with the port's default read rules: take what is there, never wait.
        if (RxFrame(l.port, 0, &address, &command, &length, buffer.get())) {
            misses = 0;
            if (address > 127 || command > 127)
                std::abort();   // an accepted frame never carries bit 7 in either
        } else {
            ++misses;
        }
    }
    return 0;
}
