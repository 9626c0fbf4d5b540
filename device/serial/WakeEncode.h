#pragma once
// WAKE frames as bytes on the line: CRC-8 and byte stuffing, with no port and no shared state,
// so the program's frame layer and the firmware-update library build frames with one code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wake {

// start 1 + address 2 + command 2 + length 2 + 255 data bytes stuffed 510 + CRC 2
inline constexpr std::size_t kMaxFrameBytes = 519;
inline constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;
inline constexpr uint8_t kCrcSeed = 0xDE;

// Dallas/Maxim CRC-8 (reflected polynomial 0x8C), one table step per byte.
inline constexpr std::array<uint8_t, 256> kCrcTable = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        t[static_cast<std::size_t>(i)] = crc;
    }
    return t;
}();

inline uint8_t CrcStep(uint8_t crc, uint8_t byte) { return kCrcTable[crc ^ byte]; }

// Writes one frame as it goes on the line into `out` (room for kMaxFrameBytes) and returns its
// length. Address 0 sends no address byte; an address given with bit 7 set is the same address.
// `data` may be null when `length` is 0.
std::size_t BuildWakeFrame(uint8_t address, uint8_t command, uint8_t length, const uint8_t* data, uint8_t* out);

// The same into a vector; empty (no frame) when `data` holds more than a frame carries (255).
std::vector<uint8_t> BuildWakeFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data);

} // namespace wake
