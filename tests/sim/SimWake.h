#pragma once
// The controller's side of WAKE framing, kept apart from the program's frame layer on purpose:
// tests compare the two, so they must not share code.
#include <cstdint>
#include <functional>
#include <vector>

struct SimWakeFrame {
    uint8_t address = 0;      // without bit 7; 0 when the frame had no address byte
    uint8_t command = 0;
    std::vector<uint8_t> data;
    bool crcOk = false;
};

// CRC-8 of the controller (Dallas/Maxim, reflected 0x8C, seeded 0xDE), bit by bit.
uint8_t SimCrc8(uint8_t crc, uint8_t byte);

// The bytes of one frame as they go on the line (stuffed, CRC appended).
std::vector<uint8_t> SimWakeEncode(uint8_t address, uint8_t command, const std::vector<uint8_t>& data);

// Incremental decoder for the byte stream from the program. A start byte always begins a new
// frame (the controller resynchronises), a broken escape pair drops the frame under way.
class SimWakeDecoder {
public:
    using Sink = std::function<void(const SimWakeFrame&)>;
    void feed(const uint8_t* bytes, size_t n, const Sink& sink);
    void reset();

private:
    enum class State { Hunt, First, Command, Length, Data, Crc };
    void take(uint8_t b, const Sink& sink);
    State state_ = State::Hunt;
    bool escape_ = false;
    uint8_t crc_ = 0;
    size_t need_ = 0;
    SimWakeFrame frame_;
};
