// The frame encoder on its own: bytes for known frames, and the same bytes as the simulator's
// independent encoder and as what the program's TxFrame puts on a line.
#include <gtest/gtest.h>

#include <random>

#include "device/serial/SerialPort.h"
#include "device/serial/WakeEncode.h"
#include "device/serial/WakeFrame.h"
#include "tests/device/serial/PtyPair.h"
#include "tests/sim/SimWake.h"

namespace {
using Bytes = std::vector<uint8_t>;

struct Case {
    const char* what;
    uint8_t address;
    uint8_t command;
    Bytes data;
    Bytes line;
};

const Case kCases[] = {
    {"addressed, extended address only", 1, 0x4B, {0x02, 0x00}, {0xC0, 0x81, 0x4B, 0x02, 0x02, 0x00, 0x2F}},
    {"no address, no data", 0, 0x03, {}, {0xC0, 0x03, 0x00, 0xEB}},
    {"a data byte C0", 0, 0x07, {0xC0}, {0xC0, 0x07, 0x01, 0xDB, 0xDC, 0x59}},
    {"address 0x40 goes out as C0", 0x40, 0x03, {}, {0xC0, 0xDB, 0xDC, 0x03, 0x00, 0x49}},
    {"address given with bit 7 set", 0x81, 0x4B, {0x02, 0x00}, {0xC0, 0x81, 0x4B, 0x02, 0x02, 0x00, 0x2F}},
    // Binary access with code "AAC2": its CRC is C0 and must not end up as a start byte.
    {"CRC C0 stuffed", 1, 0x02, {0x02, 0x00, 'A', 'A', 'C', '2', 0x00},
     {0xC0, 0x81, 0x02, 0x07, 0x02, 0x00, 'A', 'A', 'C', '2', 0x00, 0xDB, 0xDC}},
    {"binary settings, speed index 4", 1, 0x4B, {0x02, 0x00, 0x00, 0x00, 0x04},
     {0xC0, 0x81, 0x4B, 0x05, 0x02, 0x00, 0x00, 0x00, 0x04, 0x2F}},
    {"symbolic settings, speed index 0", 1, 0x4B, {'0', '2', '0', '0', ' ', '0', ' ', '0', ' ', '0'},
     {0xC0, 0x81, 0x4B, 0x0A, '0', '2', '0', '0', ' ', '0', ' ', '0', ' ', '0', 0x70}},
};
} // namespace

TEST(WakeEncode, KnownFramesByteForByte)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wake::BuildWakeFrame(c.address, c.command, c.data), c.line);
        uint8_t out[wake::kMaxFrameBytes];
        const size_t n = wake::BuildWakeFrame(c.address, c.command, uint8_t(c.data.size()), c.data.data(), out);
        EXPECT_EQ(Bytes(out, out + n), c.line);
    }
    // More than a frame carries is no frame at all, never a cut one.
    EXPECT_TRUE(wake::BuildWakeFrame(1, 0x10, Bytes(256, 0x55)).empty());
}

TEST(WakeEncode, SameBytesAsTheIndependentEncoderAndAsTxFrameOnALine)
{
    PtyPair pty;
    HANDLE handle = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    std::mt19937 rng(4104);
    for (int i = 0; i < 200; ++i) {
        // Lean on the bytes that need stuffing, and on the longest frames.
        const auto address = static_cast<uint8_t>(i % 3 == 0 ? 0x40 : rng() % 128);
        const auto command = static_cast<uint8_t>(rng() % 128);
        Bytes data(i < 5 ? 255 : rng() % 40);
        for (auto& b : data) {
            const int k = int(rng() % 6);
            b = k == 0 ? 0xC0 : k == 1 ? 0xDB : static_cast<uint8_t>(rng());
        }
        SCOPED_TRACE(i);
        const Bytes built = wake::BuildWakeFrame(address, command, data);
        ASSERT_EQ(built, SimWakeEncode(address, command, data));
        ASSERT_LE(built.size(), wake::kMaxFrameBytes);
        ASSERT_TRUE(TxFrame(handle, address, command, uint8_t(data.size()), data.data()));
        EXPECT_EQ(pty.read(built.size(), 200), built);
    }
    CloseCOM(handle);
}
