/*
 * Checks and reads the controller's thermistor table text. ReadThermistorTableBlock sends the
 * advanced address as its request and hands the wait for the table to ReadRawBlockData.
 * ThermistorTableFault decides whether the returned text is a whole table. ThermistorLineFlags
 * then marks each line whose closing "55" says it holds data.
 */
#include "device/transfer/ThermistorTable.h"

#include <cstdio>
#include <vector>


bool ThermistorLineValid(std::string_view table, int line)
{
    if (line < 0 || line >= kThermistorTableLines)
        return false;
    const std::size_t at = std::size_t(line) * kThermistorLineChars;
    return table.size() >= at + kThermistorLineChars && table[at + 14] == '5' && table[at + 15] == '5';
}

std::array<uint8_t, kThermistorTableLines> ThermistorLineFlags(std::string_view table)
{
    std::array<uint8_t, kThermistorTableLines> flags{};
    for (int line = 0; line < kThermistorTableLines; ++line)
        flags[std::size_t(line)] = ThermistorLineValid(table, line) ? 1 : 0;
    return flags;
}

std::string ThermistorTableFault(std::string_view table)
{
    char text[120];
    // Length is judged before content, so a short read reports its size rather than a byte.
    if (table.size() != kThermistorTableChars) {
        std::snprintf(text, sizeof text, "has %zu of %zu characters", table.size(), kThermistorTableChars);
        return text;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        // What a line holds besides its "55" mark is the controller's affair (a name, a "-"):
        // only a byte no text can hold is a disturbed line's.
        const auto byte = uint8_t(table[i]);
        if (byte < 0x20 || byte >= 0x7F) {
            std::snprintf(text, sizeof text, "has a byte 0x%02X at character %zu (line %zu), not a printable character",
                          unsigned(uint8_t(table[i])), i + 1, i / kThermistorLineChars + 1);
            return text;
        }
    }
    return {};
}

TRawBlockResult ReadThermistorTableBlock(HANDLE handle, uint8_t address, uint16_t advAddress, bool symbolic,
                                         const TRawBlockLimits& limits, const TRawProgress& progress,
                                         const std::atomic<bool>* cancel)
{
    char digits[8];
    // For example, 0x1A2B gives "1A2B", and 8 bytes hold the four digits and the terminator.
    std::snprintf(digits, sizeof digits, "%04X", unsigned(advAddress));
    const std::vector<uint8_t> request = symbolic ? std::vector<uint8_t>(digits, digits + 4)
                                                  : std::vector<uint8_t>{uint8_t(advAddress >> 8), uint8_t(advAddress & 0xFF)};
    return ReadRawBlockData(handle, address, 0x1E, request, kThermistorTableChars, limits, progress, cancel);
}
