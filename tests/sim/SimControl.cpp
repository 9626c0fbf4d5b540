/*
 * Makes or takes a named pipe and reads text lines from it without ever blocking. Open() must
 * succeed before TakeLines() returns anything, because both work on the read descriptor it sets
 * up. Bytes carry over in pending_ between calls until their line end arrives. The destructor
 * closes both descriptors and removes the FIFO only when Open() made it.
 */
#include "tests/sim/SimControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SimControlChannel::~SimControlChannel()
{
    if (readFd_ >= 0)
        ::close(readFd_);
    if (keepFd_ >= 0)
        ::close(keepFd_);
    if (created_)
        ::unlink(path_.c_str());
}

bool SimControlChannel::Open(const std::string& path, std::string* error)
{
    auto failed = [&](const std::string& why) {
        if (error)
            *error = path + ": " + why;
        return false;
    };
    if (path.empty())
        return failed("no path");
    struct stat st{};
    // lstat rather than stat: a symbolic link at the path is judged as itself and refused, not
    // followed to a FIFO behind it.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode))
            return failed("exists and is not a FIFO");
    } else if (errno == ENOENT) {
        if (::mkfifo(path.c_str(), 0600) != 0)
            return failed(std::string("cannot make a FIFO: ") + std::strerror(errno));
        created_ = true;
    } else {
        return failed(std::strerror(errno));
    }
    path_ = path;
    readFd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (readFd_ < 0)
        return failed(std::strerror(errno));
    // The read end has to be open first, since a non-blocking write-only open of a FIFO fails
    // while no reader exists.
    keepFd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return true;
}

std::vector<std::string> SimControlChannel::TakeLines()
{
    std::vector<std::string> lines;
    if (readFd_ < 0)
        return lines;
    char buf[512];
    // Drains everything that is available now; a read of 0 or an EAGAIN error ends the loop.
    for (;;) {
        const ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    size_t at;
    while ((at = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        pending_.erase(0, at + 1);
    }
    // A writer that never ends its line must not grow this without end.
    if (pending_.size() > 4096)
        pending_.clear();
    return lines;
}
