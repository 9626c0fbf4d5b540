#pragma once
// Serial port layer: open, configure, restore and close ports, and the few line functions
// outside callers use. Exported by name from the program file.
#include <cstdint>
#include <mutex>
#include "platform/comm/Comm.h"

extern "C" {

// The settings and time-outs the last OpenCOM applied, and the state the most recently
// opened port had before OpenCOM changed it. One of each for the whole program.
extern DCB CurrentDcb;
extern COMMTIMEOUTS CurrentTimeouts;
extern DCB SavedDcb;
extern COMMTIMEOUTS SavedTimeouts;

bool AccessCOM(const char* path);
HANDLE OpenCOM(const char* path, int baud, const DCB* dcb, const COMMTIMEOUTS* timeouts);
bool CloseCOM(HANDLE handle);
bool SetModLns(HANDLE handle, int function);
bool GetModLns(HANDLE handle, uint32_t* status);
bool PurgeCOM(HANDLE handle);
bool FlushCOM(HANDLE handle);
bool GetMaskCOM(HANDLE handle, uint32_t* mask);
bool SetMaskCOM(HANDLE handle, int mask);
bool WaitEventCOM(HANDLE handle, uint32_t* events);

} // extern "C"

// One read of exactly one byte; how long it waits is decided by the port's time-outs.
bool RxByte(HANDLE handle, uint8_t* byte);

// Guards the four records above for the functions of this layer that touch them (OpenCOM,
// CloseCOM, RxFrame). The program reads and edits the records on its GUI thread only; work on
// other threads uses RxFrameTimed and the port slots' own records and never touches them.
std::mutex& CommRecordsMutex();

// After a write of ours: waits until the bytes have left the port (at most the line time of
// `bytesWritten` plus 1 s), then empties the input only. A write returns before its bytes are on
// the line, so a full purge right after it would drop what has not gone out yet.
bool DrainAndPurgeInput(HANDLE handle, uint32_t bytesWritten);

// Whether the error a failed read or write left (comm::GetLastError) means the line itself is
// gone: hung up (EIO, POLLHUP), the device node's driver let go of it (ENXIO, ENODEV), or the
// handle was closed under the call. Every later transfer on that handle fails the same way.
bool PortGoneError(DWORD code);

// Whether an open port's line hung up (a pulled converter, a closed pseudo-terminal), or the
// handle no longer names an open port. Looks without reading or waiting: what is queued on the
// line stays for its reader. False for no handle: there is no line that could have gone.
bool PortHungUp(HANDLE handle);

// "/dev/" + port name: where the port of that name lives.
inline constexpr const char* kPortPathPrefix = "/dev/";
