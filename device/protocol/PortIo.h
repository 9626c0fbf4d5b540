#pragma once
// The few port calls of the comm layer the protocol object needs beyond the serial layer's
// functions: the telemetry reader's own read loop and closing a handle without restoring the
// port's saved settings.
#include <cstdint>

#include "platform/comm/Comm.h"

namespace PortIo {
bool GetTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
bool SetTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
// One read of up to `count` bytes under the port's time-outs; `got` is what came.
bool ReadBytes(HANDLE port, void* buffer, uint32_t count, uint32_t* got);
// The same under the given time-outs, whatever the port's own are now.
bool ReadBytesTimed(HANDLE port, void* buffer, uint32_t count, uint32_t* got, const COMMTIMEOUTS& timeouts);
void CloseHandleOnly(HANDLE port);
}
