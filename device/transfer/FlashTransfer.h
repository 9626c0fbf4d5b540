#pragma once
// Reading and writing the controller's parameter memory dump over the current port row: the
// request frames, the trigger and the raw characters, with the classic result codes and a
// detail record that says what really happened.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "device/transfer/FlashDump.h"
#include "device/transfer/RawBlock.h"

// The port row a dump travels on.
struct TFlashPort {
    HANDLE Handle = nullptr;       // nullptr: the row has no open port
    uint8_t DevAddress = 1;        // frame address
    int32_t DevAdvAddress = 0x0200;
    uint8_t WakeMode = 0;          // 0 binary, otherwise symbolic
};

// What a read or a write came to, beyond its result code.
enum class TFlashVerdict : uint8_t {
    NothingSent,     // no port, request refused, or the request frame not written
    Received,        // read: every character came
    Incomplete,      // read: fewer characters came (see Raw.Outcome for why)
    Cancelled,       // cancelled before anything was written
    PartlyWritten,   // write: only Written characters went out (memory may be partly written)
    Differs,         // write: all went out, the read-back differs at FirstDifference
    NotVerified,     // write: all went out, the read-back did not come complete
    Verified,        // write: all went out and read back unchanged
};

struct TFlashDetail {
    TFlashVerdict Verdict = TFlashVerdict::NothingSent;
    TRawBlockResult Raw;            // the (last) read's transfer
    std::size_t Expected = 0;       // characters of the layout
    std::size_t Written = 0;        // write: characters that went out
    std::optional<int> FirstDifference;   // write: first differing data byte (-1: the header)
};

// Progress of the characters received (read, read-back) or written.
using TFlashProgress = TRawProgress;

// The request text: the advanced address as upper-case hexadecimal, at least 4 digits.
std::string FlashRequestText(int32_t advAddress);
// Request data of a transfer; nullopt when it cannot be encoded into the two address bytes.
// The layout-333 read always asks with 02 00, whatever the address and the WAKE form.
std::optional<std::vector<uint8_t>> FlashRequestData(uint8_t command, int layout, const TFlashPort& port);

// Reads the dump of `layout` into `buffer` (room for its size + 1). 1 request frame sent
// (the buffer then holds what came, zeros after it), 0 frame not sent (buffer unchanged),
// -1 no port or request refused (buffer unchanged).
int ReadFlashDumpText(int layout, const TFlashPort& port, char* buffer, const TRawBlockLimits& limits = {},
                      const TFlashProgress& progress = {}, const std::atomic<bool>* cancel = nullptr,
                      TFlashDetail* detail = nullptr);

// Writes the dump in `buffer` and reads it back into `buffer`. Size of the layout when read
// back unchanged, -3 when the read-back differs (or came incomplete), 0 frame not sent or the
// write failed, 1 fewer characters written, -1 request refused. `cancel` counts only before
// the first character goes out and during the read-back.
int WriteFlashDumpText(int layout, const TFlashPort& port, char* buffer, const TRawBlockLimits& limits = {},
                       const TFlashProgress& progress = {}, const std::atomic<bool>* cancel = nullptr,
                       TFlashDetail* detail = nullptr);
