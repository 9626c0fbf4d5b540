#include "device/serial/WakeEncode.h"

namespace wake {

namespace {
inline void putStuffed(uint8_t* out, std::size_t& n, uint8_t b)
{
    if (b == kFend) {
        out[n++] = kFesc;
        out[n++] = kTfend;
    } else if (b == kFesc) {
        out[n++] = kFesc;
        out[n++] = kTfesc;
    } else {
        out[n++] = b;
    }
}
} // namespace

std::size_t BuildWakeFrame(uint8_t address, uint8_t command, uint8_t length, const uint8_t* data, uint8_t* out)
{
    std::size_t n = 0;
    uint8_t crc = CrcStep(kCrcSeed, kFend);
    out[n++] = kFend;
    if (address) {
        // The receiver folds the address without its bit 7; so must the sender, or an address
        // given with bit 7 already set would go out under a CRC no receiver accepts.
        crc = CrcStep(crc, static_cast<uint8_t>(address & 0x7F));
        putStuffed(out, n, static_cast<uint8_t>(address | 0x80));
    }
    crc = CrcStep(crc, command);
    putStuffed(out, n, command);
    crc = CrcStep(crc, length);
    putStuffed(out, n, length);
    for (std::size_t i = 0; i < length; ++i) {
        crc = CrcStep(crc, data[i]);
        putStuffed(out, n, data[i]);
    }
    putStuffed(out, n, crc);
    return n;
}

std::vector<uint8_t> BuildWakeFrame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data)
{
    if (data.size() > 255)
        return {};
    std::vector<uint8_t> out(kMaxFrameBytes);
    out.resize(BuildWakeFrame(address, command, static_cast<uint8_t>(data.size()), data.data(), out.data()));
    return out;
}

} // namespace wake
