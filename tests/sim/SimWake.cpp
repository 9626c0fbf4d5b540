/*
 * Encodes and decodes WAKE frames for the simulated controller. SimWakeEncode stuffs every byte
 * after the start byte and appends a CRC that SimCrc8 computes over the unstuffed bytes.
 * SimWakeDecoder::feed undoes the stuffing and hands each unstuffed byte to take. take is a state
 * machine that walks through address, command, length, data and CRC, and gives each completed
 * frame to the sink whether or not its CRC is good. The decoder keeps its state between feed
 * calls, so a frame may arrive split across several calls.
 */
#include "tests/sim/SimWake.h"

namespace {
constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;
constexpr uint8_t kSeed = 0xDE;

void putStuffed(std::vector<uint8_t>& out, uint8_t b)
{
    if (b == kFend) {
        out.push_back(kFesc);
        out.push_back(kTfend);
    } else if (b == kFesc) {
        out.push_back(kFesc);
        out.push_back(kTfesc);
    } else {
        out.push_back(b);
    }
}
} // namespace

uint8_t SimCrc8(uint8_t crc, uint8_t byte)
{
    for (int i = 0; i < 8; ++i) {
        const bool mix = ((crc ^ byte) & 1) != 0;
        crc >>= 1;
        if (mix)
            crc ^= 0x8C;
        byte >>= 1;
    }
    return crc;
}

std::vector<uint8_t> SimWakeEncode(uint8_t address, uint8_t command, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    out.reserve(4 + 2 * data.size() + 4);
    // The CRC starts from the seed and includes the start byte; the decoder seeds the same way on
    // every start byte.
    uint8_t crc = SimCrc8(kSeed, kFend);
    out.push_back(kFend);
    // Address 0 means no address byte is sent. On the line the address carries bit 7, but the CRC
    // covers it without that bit.
    if (address != 0) {
        crc = SimCrc8(crc, address & 0x7F);
        putStuffed(out, static_cast<uint8_t>(address | 0x80));
    }
    crc = SimCrc8(crc, command);
    putStuffed(out, command);
    const auto n = static_cast<uint8_t>(data.size());
    crc = SimCrc8(crc, n);
    putStuffed(out, n);
    for (size_t i = 0; i < n; ++i) {
        crc = SimCrc8(crc, data[i]);
        putStuffed(out, data[i]);
    }
    // The CRC byte is stuffed like data.
    putStuffed(out, crc);
    return out;
}

void SimWakeDecoder::reset()
{
    state_ = State::Hunt;
    escape_ = false;
}

void SimWakeDecoder::feed(const uint8_t* bytes, size_t n, const Sink& sink)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (b == kFend) {
            state_ = State::First;
            escape_ = false;
            crc_ = SimCrc8(kSeed, kFend);
            frame_ = SimWakeFrame{};
            continue;
        }
        if (state_ == State::Hunt)
            continue;
        // Only TFEND or TFESC may follow FESC; any other byte drops the frame and waits for the
        // next start byte.
        if (escape_) {
            escape_ = false;
            if (b == kTfend)
                take(kFend, sink);
            else if (b == kTfesc)
                take(kFesc, sink);
            else
                state_ = State::Hunt;
            continue;
        }
        if (b == kFesc) {
            escape_ = true;
            continue;
        }
        take(b, sink);
    }
}

void SimWakeDecoder::take(uint8_t b, const Sink& sink)
{
    switch (state_) {
    case State::Hunt:
        return;
    case State::First:
        // Bit 7 set marks the optional address byte; with bit 7 clear there was no address, so the
        // byte is taken as the command.
        if (b & 0x80) {
            frame_.address = b & 0x7F;
            crc_ = SimCrc8(crc_, frame_.address);
            state_ = State::Command;
            return;
        }
        [[fallthrough]];
    case State::Command:
        if (b & 0x80) {
            state_ = State::Hunt;
            return;
        }
        frame_.command = b;
        crc_ = SimCrc8(crc_, b);
        state_ = State::Length;
        return;
    case State::Length:
        crc_ = SimCrc8(crc_, b);
        need_ = b;
        frame_.data.clear();
        frame_.data.reserve(need_);
        // A length of 0 goes straight to the CRC byte.
        state_ = need_ ? State::Data : State::Crc;
        return;
    case State::Data:
        crc_ = SimCrc8(crc_, b);
        frame_.data.push_back(b);
        if (frame_.data.size() == need_)
            state_ = State::Crc;
        return;
    case State::Crc:
        crc_ = SimCrc8(crc_, b);
        // The received CRC byte also goes through the CRC, and a correct frame leaves 0.
        frame_.crcOk = crc_ == 0;
        state_ = State::Hunt;
        sink(frame_);
        return;
    }
}
