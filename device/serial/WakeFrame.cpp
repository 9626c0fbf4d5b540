#include "device/serial/WakeFrame.h"

#include <array>
#include <cstddef>

#include "device/serial/SerialPort.h"

namespace {
constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;
constexpr uint8_t kCrcSeed = 0xDE;
constexpr int kHuntLimit = 512;
// start 1 + address 2 + command 2 + length 2 + 255 data bytes stuffed 510 + CRC 2
constexpr std::size_t kMaxFrame = 519;

constexpr std::array<uint8_t, 256> makeCrcTable()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        t[static_cast<std::size_t>(i)] = crc;
    }
    return t;
}
constexpr auto kCrcTable = makeCrcTable();

inline uint8_t crcStep(uint8_t crc, uint8_t byte) { return kCrcTable[crc ^ byte]; }

inline void putStuffed(uint8_t* buf, std::size_t& n, uint8_t b)
{
    if (b == kFend) {
        buf[n++] = kFesc;
        buf[n++] = kTfend;
    } else if (b == kFesc) {
        buf[n++] = kFesc;
        buf[n++] = kTfesc;
    } else {
        buf[n++] = b;
    }
}

// One logical byte: a plain byte or an escape pair. False on a missing byte or a broken pair.
bool rxLogical(HANDLE h, uint8_t& out)
{
    uint8_t b;
    if (!RxByte(h, &b))
        return false;
    if (b != kFesc) {
        out = b;
        return true;
    }
    if (!RxByte(h, &b))
        return false;
    if (b == kTfend)
        out = kFend;
    else if (b == kTfesc)
        out = kFesc;
    else
        return false;
    return true;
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
    const auto* d = static_cast<const uint8_t*>(data);
    uint8_t buf[kMaxFrame];
    std::size_t n = 0;
    uint8_t crc = crcStep(kCrcSeed, kFend);
    buf[n++] = kFend;
    if (address) {
        // The receiver folds the address without its bit 7; so must the sender, or an address
        // given with bit 7 already set would go out under a CRC no receiver accepts.
        crc = crcStep(crc, static_cast<uint8_t>(address & 0x7F));
        putStuffed(buf, n, static_cast<uint8_t>(address | 0x80));
    }
    crc = crcStep(crc, command);
    putStuffed(buf, n, command);
    crc = crcStep(crc, length);
    putStuffed(buf, n, length);
    for (std::size_t i = 0; i < length; ++i) {
        crc = crcStep(crc, d[i]);
        putStuffed(buf, n, d[i]);
    }
    putStuffed(buf, n, crc);
    DWORD written = 0;
    return comm::WriteFile(handle, buf, static_cast<DWORD>(n), &written) && written == n;
}

bool RxFrame(HANDLE handle, uint32_t timeoutMs, uint8_t* address, uint8_t* command, uint8_t* length, uint8_t* data)
{
    if (!address || !command || !length || !data)
        return false;
    CurrentTimeouts.ReadTotalTimeoutConstant = timeoutMs;
    if (!comm::SetCommTimeouts(handle, &CurrentTimeouts))
        return false;

    uint8_t b = 0;
    bool started = false;
    for (int i = 0; i < kHuntLimit; ++i) {
        if (!RxByte(handle, &b))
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
    if (!rxLogical(handle, first))
        return false;
    if (first & 0x80) {
        *address = first & 0x7F;
        crc = crcStep(crc, *address);
        uint8_t cmd;
        if (!rxLogical(handle, cmd))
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
    if (!rxLogical(handle, n))
        return false;
    *length = n;
    crc = crcStep(crc, n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!rxLogical(handle, data[i]))
            return false;
        crc = crcStep(crc, data[i]);
    }
    uint8_t check;
    if (!rxLogical(handle, check))
        return false;
    return crcStep(crc, check) == 0;
}

} // extern "C"
