#include "app/ports/LineWatch.h"

#include <poll.h>

#include <cerrno>

bool LineHungUp(HANDLE port)
{
    if (!port)
        return true;
    const int fd = comm::NativeHandle(port);
    if (fd < 0)
        return true;
    pollfd p{fd, 0, 0};
    int n;
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
