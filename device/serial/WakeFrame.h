#pragma once
// WAKE frames with CRC-8 over an open port. Exported by name from the program file.
#include <cstdint>
#include "platform/comm/Comm.h"

extern "C" {

void Crc8Update(uint8_t byte, uint8_t* crc);
bool TxFrame(HANDLE handle, uint8_t address, uint8_t command, uint8_t length, const void* data);
// data must have room for 255 bytes.
bool RxFrame(HANDLE handle, uint32_t timeoutMs, uint8_t* address, uint8_t* command, uint8_t* length, uint8_t* data);

} // extern "C"

// A frame read for transactions and raw senders on any thread: every single-byte read runs under
// `timeouts` (the port's read form; nullptr for the default one of OpenCOM) with its read total
// constant set to timeoutMs, and no shared record or port setting is written. Otherwise as
// RxFrame.
//
// Both frame reads end after RxFrameBoundMs(handle, timeoutMs) at the latest, however slowly a
// peer trickles bytes: the time-out, plus the line time of the longest hunt and frame at the
// port's speed, plus 100 ms.
bool RxFrameTimed(HANDLE handle, const COMMTIMEOUTS* timeouts, uint32_t timeoutMs, uint8_t* address, uint8_t* command,
                  uint8_t* length, uint8_t* data);
uint32_t RxFrameBoundMs(HANDLE handle, uint32_t timeoutMs);
