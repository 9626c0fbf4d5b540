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

bool PurgeInput(HANDLE port) { return comm::PurgeComm(port, PURGE_RXCLEAR); }

void CloseHandleOnly(HANDLE port) { comm::CloseHandle(port); }
}
