#pragma once
// The controller's thermistor table (command 0x1E, then the trigger "0" and 512 raw characters):
// 32 lines of 16 characters, lines 0..15 for channel 1 and 16..31 for channel 2, line c of a
// channel for the range line with code c. A line holds data when its last two characters are
// "55". Plain C++, shared by the program and the command-line tool.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/transfer/RawBlock.h"

inline constexpr std::size_t kThermistorTableChars = 512;
inline constexpr int kThermistorTableLines = 32;
inline constexpr int kThermistorLineChars = 16;

// First character within 1 s of the trigger, gaps up to 300 ms, the whole table within twice its
// line time plus 1.5 s: a silent controller is known in about a second, not after one port
// time-out per character.
inline TRawBlockLimits ThermistorTableLimits()
{
    TRawBlockLimits limits;
    limits.FirstChar = std::chrono::milliseconds(1000);
    limits.Gap = std::chrono::milliseconds(300);
    limits.TotalExtra = std::chrono::milliseconds(1500);
    return limits;
}

// Line `line` (0..31) of a table text holds data: its characters 15 and 16 are both "5". A text
// too short for the line has none.
bool ThermistorLineValid(std::string_view table, int line);
std::array<uint8_t, kThermistorTableLines> ThermistorLineFlags(std::string_view table);

// Why a table text is not a whole table; "" when it is: 512 characters, every one printable
// (0x20 to 0x7E; a 0x00 or 0xFF from a disturbed line is not).
std::string ThermistorTableFault(std::string_view table);

// The request (the advanced address: two bytes in binary WAKE, its four upper-case hexadecimal
// digits in symbolic WAKE), the trigger, then up to 512 characters within `limits`. The caller
// holds the port's lock.
TRawBlockResult ReadThermistorTableBlock(HANDLE handle, uint8_t address, uint16_t advAddress, bool symbolic,
                                         const TRawBlockLimits& limits = ThermistorTableLimits(),
                                         const TRawProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);
