#pragma once
// The terminal's reply read: one WAKE frame under a time-out record of the caller's own, so a
// worker never writes the program-wide CurrentTimeouts the GUI thread applies to other ports.
// The per-byte wait is cut into short slices so that a cancel is seen within one slice.
#include <atomic>
#include <cstdint>

#include "platform/comm/Comm.h"

struct TFrameReadResult {
    bool Ok = false;
    uint8_t Address = 0;
    uint8_t Command = 0;
    uint8_t Length = 0;
    uint8_t Data[256] = {};
};

// `timeouts` is the record the read starts from (its read constant is replaced by the slices);
// the port gets that record back when the read ends. cancel may be nullptr.
TFrameReadResult ReadTerminalFrame(HANDLE handle, const COMMTIMEOUTS& timeouts, uint32_t perByteMs,
                                   const std::atomic<bool>* cancel);
