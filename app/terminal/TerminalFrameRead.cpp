/*
 * Reads one WAKE frame from a serial handle, byte by byte. ReadTerminalFrame swaps the port's
 * time-outs for a record whose total read time-out is one kSliceMs slice, reads through
 * SlicedReader, and then puts the caller's record back. SlicedReader repeats one-byte reads until
 * a byte arrives, the cancel flag is set, a read call fails or perByteMs worth of slices have
 * passed, and it undoes byte stuffing. ReadFrame hunts for the start byte, then takes an optional
 * address, the command, the length, the data and the check byte, feeding each into the CRC.
 */
#include "app/terminal/TerminalFrameRead.h"

#include "device/serial/WakeFrame.h"

namespace {
constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;
constexpr uint8_t kCrcSeed = 0xDE;
// At most this many raw bytes are skipped while hunting for the start byte before the read gives
// up.
constexpr int kHuntLimit = 512;
constexpr uint32_t kSliceMs = 50;

class SlicedReader {
public:
    SlicedReader(HANDLE handle, uint32_t perByteMs, const std::atomic<bool>* cancel)
        : handle_(handle), perByteMs_(perByteMs), cancel_(cancel)
    {
    }

    bool Byte(uint8_t& out)
    {
        uint32_t waited = 0;
        for (;;) {
            if (cancel_ && cancel_->load())
                return false;
            DWORD got = 0;
            if (!comm::ReadFile(handle_, &out, 1, &got))
                return false;   // the line failed (hung up): no use waiting on
            if (got == 1)
                return true;
            // The wait is counted in slices rather than measured. A perByteMs of 120 allows three
            // empty reads (50, 100, 150) before giving up, and 0 still allows one.
            waited += kSliceMs;
            if (waited >= perByteMs_)
                return false;
        }
    }

    bool Logical(uint8_t& out)
    {
        uint8_t b;
        if (!Byte(b))
            return false;
        // FESC starts a two-byte escape: TFEND stands for FEND and TFESC for FESC, and any other
        // second byte fails the frame.
        if (b != kFesc) {
            out = b;
            return true;
        }
        if (!Byte(b))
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
    uint32_t perByteMs_;
    const std::atomic<bool>* cancel_;
};

bool ReadFrame(SlicedReader& in, TFrameReadResult& r)
{
    uint8_t b = 0;
    bool started = false;
    for (int i = 0; i < kHuntLimit && !started; ++i) {
        if (!in.Byte(b))
            return false;
        // The start is hunted on raw bytes, because an escaped FEND never appears as a raw 0xC0.
        started = b == kFend;
    }
    if (!started)
        return false;
    // The CRC is seeded with kCrcSeed and includes the start byte.
    uint8_t crc = kCrcSeed;
    Crc8Update(kFend, &crc);
    uint8_t first;
    if (!in.Logical(first))
        return false;
    // A first byte with bit 7 set carries the address in its low seven bits, and the command
    // follows it. Otherwise that byte is the command and Address stays 0.
    if (first & 0x80) {
        r.Address = first & 0x7F;
        Crc8Update(r.Address, &crc);
        // A code with bit 7 after an address is still a whole frame; the caller decides what
        // such a reply means.
        if (!in.Logical(r.Command))
            return false;
    } else {
        r.Command = first;
    }
    Crc8Update(r.Command, &crc);
    if (!in.Logical(r.Length))
        return false;
    Crc8Update(r.Length, &crc);
    for (int i = 0; i < r.Length; ++i) {
        if (!in.Logical(r.Data[i]))
            return false;
        Crc8Update(r.Data[i], &crc);
    }
    uint8_t check;
    if (!in.Logical(check))
        return false;
    // Feeding the check byte through the CRC leaves 0 for an intact frame.
    Crc8Update(check, &crc);
    return crc == 0;
}
} // namespace

TFrameReadResult ReadTerminalFrame(HANDLE handle, const COMMTIMEOUTS& timeouts, uint32_t perByteMs,
                                   const std::atomic<bool>* cancel)
{
    TFrameReadResult r;
    COMMTIMEOUTS sliced = timeouts;
    // With the interval and multiplier at zero, each ReadFile returns within one slice, so Byte
    // sees the cancel flag between slices.
    sliced.ReadIntervalTimeout = 0;
    sliced.ReadTotalTimeoutMultiplier = 0;
    sliced.ReadTotalTimeoutConstant = kSliceMs;
    if (!comm::SetCommTimeouts(handle, &sliced))
        return r;
    SlicedReader in(handle, perByteMs, cancel);
    r.Ok = ReadFrame(in, r);
    comm::SetCommTimeouts(handle, &timeouts);
    // Length is at most 255, so this zero after the data always fits in Data's 256 bytes.
    r.Data[r.Length] = 0;
    return r;
}
