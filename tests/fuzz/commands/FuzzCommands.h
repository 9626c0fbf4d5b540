#pragma once
// Fuzz entries for the command description loader and the command data formatter. Each takes one
// input of any bytes; the libFuzzer targets and the corpus replay test call the same functions.
#include <cstddef>
#include <cstdint>

// Input: byte 0 the command code, byte 1 the format length n, then n format bytes, then the text.
int FuzzParseRequest(const uint8_t* data, std::size_t size);
// Input: byte 0 the command code, byte 1 the decode flag, byte 2 the format length n, then n format
// bytes, then the reply data bytes (at most 255 are used).
int FuzzFormatReply(const uint8_t* data, std::size_t size);
// Input: the whole content of a command description file.
int FuzzLoadCommandFormats(const uint8_t* data, std::size_t size);
