#pragma once
// Converts between typed text and a command's data bytes, driven by the command's formats in
// CommandFormatTable. Items: C 1 byte, D/I 2 bytes, L 4 bytes, E/F 4-byte float, S zero-ended
// string, X hexadecimal byte(s), U unsigned mark; digits a count for X. In requests a lower-case
// pair xx takes one byte from two packed digits (xxxx reads 0200 as 02 00). Multi-byte values are
// big-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Room the callers give: 512 characters of reply text (NUL included) or 512 request bytes.
inline constexpr std::size_t kFormatterBufferSize = 512;
// The request count is an 8-bit number and a WAKE frame carries at most 255 data bytes, so the
// encoder never produces more.
inline constexpr std::size_t kMaxRequestBytes = 255;

// Telemetry format used for command 0x46 when decode is 1: counter, four floats, two status bytes.
inline constexpr const char* kTelemetryDecodeFormat = "ul f f f f x x";

// Writes the text of `length` reply bytes by the IN format of `code` into `text` (room `textSize`,
// always NUL-terminated once something was written, cut at textSize - 1 characters).
// False, writing nothing, when code >= 0x80. The caller clears the buffer beforehand.
bool FormatReply(uint8_t code, uint8_t length, const uint8_t* data, char* text, uint8_t decode,
                 std::size_t textSize = kFormatterBufferSize);

// Encodes `text` (NUL-terminated) by the OUT format of `code` into `data` (room `dataSize`) and
// sets `length`. False, writing nothing, when code >= 0x80.
bool ParseRequest(uint8_t code, const char* text, uint8_t* length, uint8_t* data,
                  std::size_t dataSize = kFormatterBufferSize);

// Same with explicit formats, for callers and tests that do not go through the table.
void FormatReplyWith(std::string_view format, const uint8_t* data, std::size_t length, char* text,
                     std::size_t textSize);
std::size_t ParseRequestWith(std::string_view format, std::string_view text, uint8_t* data,
                             std::size_t dataSize);

// Conveniences over the two functions above (std::nullopt when the code is refused).
std::optional<std::string> FormatReplyText(uint8_t code, const std::vector<uint8_t>& data,
                                           uint8_t decode = 0);
std::optional<std::vector<uint8_t>> ParseRequestBytes(uint8_t code, std::string_view text);
