#pragma once
// Raw text blocks outside WAKE frames. The controller sends its parameter memory dump (0x41) and
// its thermistor table (0x1E) as plain characters after a request frame and a trigger character
// "0", and takes a dump (0x42) as plain characters after a request frame. Neither direction has
// a status word or a frame around the text, so these transfers bound every wait themselves:
// a silent or stalling controller ends the read within seconds, never after one port time-out
// per character.
//
// Every call leaves the port's own time-outs as it found them. The caller holds whatever lock
// guards the port (the protocol object's) for the whole call.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/comm/Comm.h"

// How the request text travels: encoded by the command's request format (binary WAKE) or as its
// characters (symbolic WAKE).
enum class TRawWakeForm : uint8_t { Binary = 0, Symbolic = 1 };

struct TRawBlockLimits {
    std::chrono::milliseconds FirstChar{2000};    // trigger written .. first character
    std::chrono::milliseconds Gap{500};           // longest pause between two characters
    std::chrono::milliseconds TotalExtra{3000};   // the whole block: twice its line time + this
    std::chrono::milliseconds PauseBefore{100};   // request frame .. trigger
    std::chrono::milliseconds PauseAfter{100};    // trigger .. first read
    std::chrono::milliseconds PauseBeforeText{500}; // write: request frame .. raw characters
    uint32_t Baud = 0;                            // 0: the rate the port is set to
};

enum class TRawBlockOutcome : uint8_t {
    NoPort,         // no handle: nothing sent
    Refused,        // the request data cannot be encoded: nothing sent
    NotSent,        // the request frame could not be written
    TriggerFailed,  // frame sent, trigger character not written: no text
    Complete,       // all characters came (read) or went out (write)
    Silent,         // no first character in time
    Gap,            // the text stopped for longer than the gap limit
    Overtime,       // the text came too slowly for the whole-block limit
    Cancelled,      // the caller's cancel flag
    LineFailed,     // a read or write call failed (line gone)
    Short,          // write: fewer characters went out than given
};

struct TRawBlockResult {
    TRawBlockOutcome Outcome = TRawBlockOutcome::NoPort;
    std::size_t Count = 0;   // characters received (read) or written (write)
    std::string Text;        // read: the characters in arrival order, Count of them
    // The classic result of the callers: -1 nothing sent (no port, refused), 0 request frame not
    // sent, 1 request frame sent (whatever came after).
    int Code() const;
};

// Called with the characters so far and the characters expected; from the calling thread.
using TRawProgress = std::function<void(std::size_t done, std::size_t expected)>;

// The request data of a raw transfer: the text (the advanced address as four hexadecimal digits)
// under the request format of `command` in binary form, its characters in symbolic form. It must
// come out as exactly two bytes (binary) or four characters (symbolic); anything else (a missing
// format entry, a bad text) is refused.
std::optional<std::vector<uint8_t>> EncodeRawRequest(uint8_t command, const std::string& text, TRawWakeForm form);

// Frame (address, command, request data), trigger "0", then `count` raw characters.
TRawBlockResult ReadRawBlock(HANDLE handle, uint8_t address, uint8_t command, const std::string& requestText,
                             TRawWakeForm form, std::size_t count, const TRawBlockLimits& limits = {},
                             const TRawProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);
// The same with the request data given as bytes.
TRawBlockResult ReadRawBlockData(HANDLE handle, uint8_t address, uint8_t command,
                                 const std::vector<uint8_t>& requestData, std::size_t count,
                                 const TRawBlockLimits& limits = {}, const TRawProgress& progress = {},
                                 const std::atomic<bool>* cancel = nullptr);

// Frame (address, command, request data), a pause, then `text` in one write. Cancel is honoured
// only during the pause: once characters go out, stopping would leave the memory half written.
// On return the characters have left the port (or the drain limit passed) and input is purged.
TRawBlockResult WriteRawBlockData(HANDLE handle, uint8_t address, uint8_t command,
                                  const std::vector<uint8_t>& requestData, const std::string& text,
                                  const TRawBlockLimits& limits = {}, const std::atomic<bool>* cancel = nullptr);

// Time `chars` characters take on the line at `baud` (10 bits each), rounded up.
std::chrono::milliseconds RawLineTime(std::size_t chars, uint32_t baud);
// Waits until what was written has left the port, but no longer than the line time of `chars`
// characters plus 1 s, then drops pending input. On Linux a write returns before its bytes
// leave, so purging right after it would throw them away.
bool DrainThenPurgeInput(HANDLE handle, std::size_t chars, uint32_t baud);
