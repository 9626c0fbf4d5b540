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
