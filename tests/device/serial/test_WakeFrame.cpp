// WAKE frames on a real pseudo-terminal: the program's frame layer against bytes written by hand
// and against the simulator's independent encoder and decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"
#include "tests/device/serial/PtyPair.h"
#include "tests/sim/SimWake.h"

namespace {

using Bytes = std::vector<uint8_t>;

class WakeFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override
    {
        if (handle)
            CloseCOM(handle);
    }

    struct Rx {
        bool ok = false;
        uint8_t address = 0xEE, command = 0xEE, length = 0xEE;
        uint8_t data[256];
    };
    Rx receive(uint32_t timeoutMs = 100)
    {
        Rx r;
        std::memset(r.data, 0xA5, sizeof r.data);
        r.ok = RxFrame(handle, timeoutMs, &r.address, &r.command, &r.length, r.data);
        return r;
    }

    PtyPair pty;
    HANDLE handle = nullptr;
};

struct Example {
    uint8_t address;
    uint8_t command;
    Bytes data;
    Bytes line;
};

// The worked examples of the frame format, byte for byte on the line.
const Example kExamples[] = {
    {1, 0x4B, {0x02, 0x00}, {0xC0, 0x81, 0x4B, 0x02, 0x02, 0x00, 0x2F}},
    {0, 0x03, {}, {0xC0, 0x03, 0x00, 0xEB}},
    {0, 0x07, {0xC0}, {0xC0, 0x07, 0x01, 0xDB, 0xDC, 0x59}},
    {0x40, 0x03, {}, {0xC0, 0xDB, 0xDC, 0x03, 0x00, 0x49}},
    // interface-forcing frames: binary settings at baud indices 0 and 4
    {1, 0x4B, {0x02, 0x00, 0x00, 0x00, 0x00}, {0xC0, 0x81, 0x4B, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x4E}},
    {1, 0x4B, {0x02, 0x00, 0x00, 0x00, 0x04}, {0xC0, 0x81, 0x4B, 0x05, 0x02, 0x00, 0x00, 0x00, 0x04, 0x2F}},
};

TEST_F(WakeFrameTest, WorkedExamplesGoOutByteForByteAndComeBack)
{
    for (const auto& ex : kExamples) {
        SCOPED_TRACE(::testing::Message() << "address " << int(ex.address) << " command " << int(ex.command));
        ASSERT_TRUE(TxFrame(handle, ex.address, ex.command, static_cast<uint8_t>(ex.data.size()), ex.data.data()));
        EXPECT_EQ(pty.read(ex.line.size(), 100), ex.line);

        pty.write(ex.line);
        const Rx r = receive();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.address, ex.address);
        EXPECT_EQ(r.command, ex.command);
        ASSERT_EQ(r.length, ex.data.size());
        EXPECT_EQ(Bytes(r.data, r.data + r.length), ex.data);
    }
}

TEST_F(WakeFrameTest, AnAddressGivenWithBit7SetGoesOutAsThatAddressUnderACrcReceiversAccept)
{
    const Bytes data{0x02, 0x00};
    ASSERT_TRUE(TxFrame(handle, 0x81, 0x4B, 2, data.data()));
    EXPECT_EQ(pty.read(7, 100), (Bytes{0xC0, 0x81, 0x4B, 0x02, 0x02, 0x00, 0x2F}));
}

TEST(Crc8, TableAgreesWithTheBitwiseDefinitionForEveryStateAndByte)
{
    for (int crc = 0; crc < 256; ++crc) {
        for (int b = 0; b < 256; ++b) {
            uint8_t c = static_cast<uint8_t>(crc);
            Crc8Update(static_cast<uint8_t>(b), &c);
            ASSERT_EQ(c, SimCrc8(static_cast<uint8_t>(crc), static_cast<uint8_t>(b))) << crc << " " << b;
        }
    }
}

// Frames with the right CRC for what they carry, built by the simulator's encoder, with changes.
struct RxCase {
    const char* name;
    Bytes line;
    bool ok;
    uint8_t address, command, length;
    Bytes data;   // expected data bytes (checked only when ok)
};

Bytes enc(uint8_t a, uint8_t c, const Bytes& d) { return SimWakeEncode(a, c, d); }

Bytes withNoise(size_t n, const Bytes& frame)
{
    Bytes line(n, 0x55);
    line.insert(line.end(), frame.begin(), frame.end());
    return line;
}

Bytes flipLastBit(Bytes b)
{
    b.back() ^= 1;
    return b;
}

Bytes cut(Bytes b, size_t drop)
{
    b.resize(b.size() - drop);
    return b;
}

// A frame with an unescaped 0xC0 data byte and a CRC that is right for it.
Bytes rawC0Inside()
{
    uint8_t crc = 0xDE;
    for (uint8_t b : {0xC0, 0x03, 0x01, 0xC0})
        crc = SimCrc8(crc, b);
    return {0xC0, 0x03, 0x01, 0xC0, crc};
}

TEST_F(WakeFrameTest, ReceptionEdgeCases)
{
    const Bytes all255(255, 0xC0);
    const RxCase cases[] = {
        {"length 0 with right CRC", enc(5, 0x10, {}), true, 5, 0x10, 0, {}},
        {"0xDB data comes back as 0xDB", enc(0, 0x22, {0xDB, 0x01}), true, 0, 0x22, 2, {0xDB, 0x01}},
        {"length 255 of bytes that all need stuffing", enc(0x40, 0x41, all255), true, 0x40, 0x41, 255, all255},
        {"511 bytes of noise first", withNoise(511, enc(1, 3, {7})), true, 1, 3, 1, {7}},
        {"unescaped 0xC0 inside is an ordinary byte", rawC0Inside(), true, 0, 3, 1, {0xC0}},
        {"512 bytes of noise: no start within the hunt", withNoise(512, enc(1, 3, {7})), false, 0xEE, 0xEE, 0xEE, {}},
        {"CRC off by one bit keeps address, command, length", flipLastBit(enc(9, 0x33, {1, 2, 3})), false, 9, 0x33, 3, {}},
        {"broken escape pair", {0xC0, 0x85, 0x03, 0x01, 0xDB, 0x00, 0x00}, false, 5, 3, 1, {}},
        {"address followed by a command with bit 7", {0xC0, 0x85, 0x83, 0x00, 0x00}, false, 5, 0x83, 0, {}},
        {"bytes missing before the end", cut(enc(2, 0x04, {1, 2, 3, 4}), 2), false, 2, 4, 4, {}},
        {"escape pair cut by the time-out", {0xC0, 0x03, 0x02, 0x01, 0xDB}, false, 0, 3, 2, {}},
        {"nothing at all", {}, false, 0xEE, 0xEE, 0xEE, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PurgeCOM(handle));
        pty.write(c.line);
        const Rx r = receive(60);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.address, c.address);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.length, c.length);
        if (c.ok)
            EXPECT_EQ(Bytes(r.data, r.data + r.length), c.data);
        if (c.ok && c.length == 0)
            EXPECT_EQ(r.data[0], 0xA5) << "data buffer must stay untouched";
    }
}

TEST_F(WakeFrameTest, RxFrameLeavesItsTimeOutInTheCurrentRecordAndAppliesIt)
{
    CurrentTimeouts.ReadTotalTimeoutConstant = 1000;
    receive(37);
    EXPECT_EQ(CurrentTimeouts.ReadTotalTimeoutConstant, 37u);
    COMMTIMEOUTS t{};
    ASSERT_TRUE(comm::GetCommTimeouts(handle, &t));
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 37u);
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
}

TEST_F(WakeFrameTest, TheTimedReadUsesItsOwnRecordAndWritesNoSharedOne)
{
    CurrentTimeouts.ReadTotalTimeoutConstant = 1000;
    COMMTIMEOUTS before{};
    ASSERT_TRUE(comm::GetCommTimeouts(handle, &before));
    const COMMTIMEOUTS mine{MAXDWORD, MAXDWORD, 5000, 0, 1000};
    const Bytes frame = enc(1, 0x4B, {1, 2, 3});
    // Split in two with a pause: the pieces arrive within the per-byte wait.
    std::thread peer([&] {
        pty.write(Bytes(frame.begin(), frame.begin() + 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.write(Bytes(frame.begin() + 3, frame.end()));
    });
    uint8_t address = 0, command = 0, length = 0, data[256];
    // Seconds for each byte: the peer thread's pause may take long on a busy machine.
    EXPECT_TRUE(RxFrameTimed(handle, &mine, 5000, &address, &command, &length, data));
    peer.join();
    EXPECT_EQ(command, 0x4B);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(CurrentTimeouts.ReadTotalTimeoutConstant, 1000u);
    COMMTIMEOUTS after{};
    ASSERT_TRUE(comm::GetCommTimeouts(handle, &after));
    EXPECT_EQ(after.ReadTotalTimeoutConstant, before.ReadTotalTimeoutConstant);
    // Without a record of its own, the default read form.
    pty.write(frame);
    EXPECT_TRUE(RxFrameTimed(handle, nullptr, 5000, &address, &command, &length, data));
    EXPECT_EQ(length, 3);
}

// A peer that trickles junk slower than the per-byte wait used to hold one read for the whole
// hunt (512 waits). Both frame reads end within their bound instead; the bound is the time-out
// plus the line time of the longest hunt and frame plus 100 ms, here about 0.74 s, where the
// trickle alone would take over 10 s.
TEST_F(WakeFrameTest, AFrameReadEndsWithinItsBoundHoweverSlowlyThePeerTrickles)
{
    const uint32_t bound = RxFrameBoundMs(handle, 100);
    EXPECT_EQ(bound, 100u + (1031u * 10 * 1000 + 19199) / 19200 + 100);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop) {
            pty.write({0x55});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    using Clock = std::chrono::steady_clock;
    const std::function<bool()> reads[] = {
        [&] { return receive(100).ok; },
        [&] {
            uint8_t a, c, n, d[256];
            return RxFrameTimed(handle, nullptr, 100, &a, &c, &n, d);
        },
    };
    for (const auto& read : reads) {
        const auto start = Clock::now();
        EXPECT_FALSE(read());
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // Generous for a loaded machine, and still well below the unbounded hunt (over 10 s).
        EXPECT_LT(took, int64_t(bound) + 5000);
    }
    stop = true;
    peer.join();
}

TEST_F(WakeFrameTest, LongestFrameFitsItsBuffer)
{
    const Bytes data(255, 0xDB);
    ASSERT_TRUE(TxFrame(handle, 0x40, 0x5B, 255, data.data()));   // address, command and CRC may stuff too
    const Bytes line = pty.read(600, 100);
    SimWakeDecoder dec;
    std::vector<SimWakeFrame> got;
    dec.feed(line.data(), line.size(), [&](const SimWakeFrame& f) { got.push_back(f); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].crcOk);
    EXPECT_EQ(got[0].data, data);
    EXPECT_LE(line.size(), 519u);
}

TEST_F(WakeFrameTest, RandomFramesRoundTripAgainstTheIndependentCoder)
{
    std::mt19937 rng(7700);
    auto byte = [&] {
        // Lean on the bytes that need stuffing.
        const int k = static_cast<int>(rng() % 8);
        return k == 0 ? uint8_t{0xC0} : k == 1 ? uint8_t{0xDB} : static_cast<uint8_t>(rng());
    };
    SimWakeDecoder dec;
    for (int i = 0; i < 300; ++i) {
        const auto address = static_cast<uint8_t>(i < 128 ? i : rng() % 128);
        const auto command = static_cast<uint8_t>(rng() % 128);
        const size_t len = i < 256 ? static_cast<size_t>(i) : rng() % 256;
        Bytes data(len);
        for (auto& b : data)
            b = byte();
        SCOPED_TRACE(::testing::Message() << "frame " << i);

        // Out: our TxFrame, decoded by the simulator's decoder.
        ASSERT_TRUE(TxFrame(handle, address, command, static_cast<uint8_t>(len), data.data()));
        const Bytes expected = SimWakeEncode(address, command, data);
        const Bytes line = pty.read(expected.size(), 200);
        std::vector<SimWakeFrame> got;
        dec.feed(line.data(), line.size(), [&](const SimWakeFrame& f) { got.push_back(f); });
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].crcOk);
        EXPECT_EQ(got[0].address, address);
        EXPECT_EQ(got[0].command, command);
        EXPECT_EQ(got[0].data, data);
        EXPECT_EQ(line, expected);

        // In: the simulator's encoder, read by our RxFrame.
        pty.write(SimWakeEncode(address, command, data));
        const Rx r = receive(200);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.address, address);
        EXPECT_EQ(r.command, command);
        EXPECT_EQ(Bytes(r.data, r.data + r.length), data);
    }
}

TEST_F(WakeFrameTest, ReplySplitIntoPiecesIsReassembled)
{
    const Bytes line = enc(1, 0x4B, {0, 0, 1, 0, 0});
    std::thread writer([&] {
        for (uint8_t b : line) {
            pty.write({b});
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    const Rx r = receive(5000);   // seconds for each byte of a writer thread a busy machine may hold
    writer.join();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.length, 5);
}

TEST(WakeFrameBadArguments, InvalidHandlesAndMissingBuffersFail)
{
    uint8_t a, c, l, d[255];
    const uint8_t one = 1;
    EXPECT_FALSE(TxFrame(nullptr, 1, 3, 0, nullptr));
    EXPECT_FALSE(TxFrame(reinterpret_cast<HANDLE>(0x1234567), 1, 3, 1, &one));
    EXPECT_FALSE(RxFrame(nullptr, 10, &a, &c, &l, d));
    PtyPair pty;
    HANDLE h = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(TxFrame(h, 1, 3, 1, nullptr)) << "data missing for a non-empty frame";
    EXPECT_FALSE(RxFrame(h, 10, nullptr, &c, &l, d));
    EXPECT_FALSE(RxFrame(h, 10, &a, &c, &l, nullptr));
    CloseCOM(h);
}

} // namespace
