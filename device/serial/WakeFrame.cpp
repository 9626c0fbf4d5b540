#include "device/serial/WakeFrame.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>

#include "device/serial/SerialPort.h"
#include "device/serial/WakeEncode.h"

namespace {
using wake::kFend;
using wake::kFesc;
using wake::kTfend;
using wake::kTfesc;
using wake::kCrcSeed;
constexpr int kHuntLimit = 512;
// The most bytes one frame read takes off the line: the hunt and the largest stuffed frame.
constexpr uint32_t kMostBytesPerRead = 512 + wake::kMaxFrameBytes;
constexpr uint32_t kReadSlackMs = 100;

inline uint8_t crcStep(uint8_t crc, uint8_t byte) { return wake::CrcStep(crc, byte); }

// Single bytes of one frame read: each under the caller's time-out record with its read total
// constant set to the per-byte wait, and never past the deadline of the whole read.
class FrameBytes {
public:
    FrameBytes(HANDLE h, const COMMTIMEOUTS& timeouts, uint32_t perByteMs)
        : handle_(h), timeouts_(timeouts), perByteMs_(perByteMs),
          deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(RxFrameBoundMs(h, perByteMs)))
    {
    }

    bool next(uint8_t& b)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        // The per-byte wait, cut short only when the whole read is about to run out.
        const DWORD wait = left < int64_t(perByteMs_) ? DWORD(left) : perByteMs_;
        timeouts_.ReadTotalTimeoutConstant = wait;
        DWORD n = 0;
        return comm::ReadFileTimed(handle_, &b, 1, &n, &timeouts_) && n == 1;
    }

    // One logical byte: a plain byte or an escape pair. False on a missing byte or a broken pair.
    bool logical(uint8_t& out)
    {
        uint8_t b;
        if (!next(b))
            return false;
        if (b != kFesc) {
            out = b;
            return true;
        }
        if (!next(b))
            return false;
        if (b == kTfend)
            out = kFend;
        else if (b == kTfesc)
            out = kFesc;
        else
            return false;
        return true;
    }

private:
    HANDLE handle_;
    COMMTIMEOUTS timeouts_;
    DWORD perByteMs_;
    std::chrono::steady_clock::time_point deadline_;
};

bool ReadFrame(HANDLE handle, const COMMTIMEOUTS& timeouts, uint32_t timeoutMs, uint8_t* address, uint8_t* command,
               uint8_t* length, uint8_t* data)
{
    FrameBytes in(handle, timeouts, timeoutMs);
    uint8_t b = 0;
    bool started = false;
    for (int i = 0; i < kHuntLimit; ++i) {
        if (!in.next(b))
            return false;
        if (b == kFend) {
            started = true;
            break;
        }
    }
    if (!started)
        return false;

    uint8_t crc = crcStep(kCrcSeed, kFend);
    *address = 0;
    *length = 0;
    uint8_t first;
    if (!in.logical(first))
        return false;
    if (first & 0x80) {
        *address = first & 0x7F;
        crc = crcStep(crc, *address);
        uint8_t cmd;
        if (!in.logical(cmd))
            return false;
        *command = cmd;
        if (cmd & 0x80)
            return false;
        crc = crcStep(crc, cmd);
    } else {
        *command = first;
        crc = crcStep(crc, first);
    }
    uint8_t n;
    if (!in.logical(n))
        return false;
    *length = n;
    crc = crcStep(crc, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!in.logical(data[i]))
            return false;
        crc = crcStep(crc, data[i]);
    }
    uint8_t check;
    if (!in.logical(check))
        return false;
    return crcStep(crc, check) == 0;
}
} // namespace

extern "C" {

void Crc8Update(uint8_t byte, uint8_t* crc)
{
    if (crc)
        *crc = crcStep(*crc, byte);
}

bool TxFrame(HANDLE handle, uint8_t address, uint8_t command, uint8_t length, const void* data)
{
    if (length && !data)
        return false;
    uint8_t buf[wake::kMaxFrameBytes];
    const std::size_t n = wake::BuildWakeFrame(address, command, length, static_cast<const uint8_t*>(data), buf);
    DWORD written = 0;
    return comm::WriteFile(handle, buf, static_cast<DWORD>(n), &written) && written == n;
}

bool RxFrame(HANDLE handle, uint32_t timeoutMs, uint8_t* address, uint8_t* command, uint8_t* length, uint8_t* data)
{
    if (!address || !command || !length || !data)
        return false;
    COMMTIMEOUTS timeouts;
    {
        // Outside callers get the record behaviour they expect; the lock only keeps two callers
        // of this function from tearing it.
        std::lock_guard<std::mutex> lock(CommRecordsMutex());
        CurrentTimeouts.ReadTotalTimeoutConstant = timeoutMs;
        timeouts = CurrentTimeouts;
    }
    if (!comm::SetCommTimeouts(handle, &timeouts))
        return false;
    return ReadFrame(handle, timeouts, timeoutMs, address, command, length, data);
}

} // extern "C"

uint32_t RxFrameBoundMs(HANDLE handle, uint32_t timeoutMs)
{
    DWORD baud = 0, bits = 10;
    if (!comm::GetLineTiming(handle, &baud, &bits) || baud == 0)
        baud = 9600, bits = 10;   // nothing known: a slow line, so the bound is never too tight
    const uint64_t lineMs = (uint64_t(kMostBytesPerRead) * bits * 1000 + baud - 1) / baud;
    return uint32_t(std::min<uint64_t>(uint64_t(timeoutMs) + lineMs + kReadSlackMs, 0xFFFFFFFFu));
}

bool RxFrameTimed(HANDLE handle, const COMMTIMEOUTS* timeouts, uint32_t timeoutMs, uint8_t* address, uint8_t* command,
                  uint8_t* length, uint8_t* data)
{
    if (!address || !command || !length || !data)
        return false;
    // Without a record of the caller's: the read form OpenCOM gives a port by default, where a
    // read returns with what is there and otherwise waits for the first byte.
    const COMMTIMEOUTS record = timeouts ? *timeouts : COMMTIMEOUTS{MAXDWORD, MAXDWORD, timeoutMs, 0, 1000};
    return ReadFrame(handle, record, timeoutMs, address, command, length, data);
}
