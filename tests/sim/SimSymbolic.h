#pragma once
// The controller's symbolic WAKE form: a request whose data is printable text (the extended
// address in four hexadecimal digits, then blank-separated numbers) is answered with text
// (decimal fields, then the status word in four hexadecimal digits). The simulator turns such
// a request into the binary request its handlers know and their binary reply back into text,
// by a small layout per command (0x03, 0x3D, 0x46, 0x4B).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SimSymbolicRequest {
    uint16_t advAddress = 0;
    std::vector<std::string> fields;   // the numbers after the extended address, as written
};

// nullopt when the data is not symbolic text (binary requests stay binary).
std::optional<SimSymbolicRequest> SimParseSymbolic(const std::vector<uint8_t>& data);
// The binary payload the command's handler expects; nullopt when the fields do not fit.
std::optional<std::vector<uint8_t>> SimSymbolicPayload(uint8_t command, const std::vector<std::string>& fields);
// A binary reply (status word last) as text; for commands without a layout each byte is one field.
std::string SimSymbolicReply(uint8_t command, const std::vector<uint8_t>& reply);
