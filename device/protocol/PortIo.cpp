/*
 * Thin wrappers over the comm layer's time-out, read and close calls. On a failed read both read
 * wrappers report zero bytes in `got`, so the caller never keeps a count from a read that did not
 * succeed.
 */
#include "device/protocol/PortIo.h"

namespace PortIo {
bool GetTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) { return comm::GetCommTimeouts(port, timeouts); }
bool SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts) { return comm::SetCommTimeouts(port, timeouts); }

bool ReadBytes(HANDLE port, void* buffer, uint32_t count, uint32_t* got)
{
    DWORD n = 0;
    const bool ok = comm::ReadFile(port, buffer, count, &n);
    *got = ok ? n : 0;
    return ok;
}

bool ReadBytesTimed(HANDLE port, void* buffer, uint32_t count, uint32_t* got, const COMMTIMEOUTS& timeouts)
{
    DWORD n = 0;
    const bool ok = comm::ReadFileTimed(port, buffer, count, &n, &timeouts);
    *got = ok ? n : 0;
    return ok;
}

void CloseHandleOnly(HANDLE port) { comm::CloseHandle(port); }
}
