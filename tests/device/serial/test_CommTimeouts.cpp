// COMMTIMEOUTS read and write rules of the comm layer. Each case is decided by what the read
// returns while the far end writes on a schedule whose gaps are far from the time-outs in play
// (a second or more on either side), and a byte that must be there before a short time-out is
// on the line before the read starts, so the outcome does not depend on how busy the machine is.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <memory>
#include <thread>

#include "platform/comm/Comm.h"
#include "tests/device/serial/PtyPair.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
constexpr DWORD M = MAXDWORD;

struct Later {
    std::chrono::milliseconds at;
    Bytes bytes;
};

struct ReadCase {
    const char* name;
    COMMTIMEOUTS timeouts;
    DWORD count;
    Bytes buffered;            // on the line before the read starts
    std::vector<Later> later;  // written by the far end after the read started
    Bytes expected;            // what the one read returns
};

class CommReadTest : public ::testing::Test {
protected:
    HANDLE open(const PtyPair& pty)
    {
        HANDLE h = comm::CreateFile(pty.cpath());
        DCB d{};
        d.BaudRate = 115200;
        d.ByteSize = 8;
        if (h)
            comm::SetCommState(h, &d);
        return h;
    }
};

TEST_F(CommReadTest, ReadTimeoutRules)
{
    const ReadCase cases[] = {
        {"MAXDWORD/0/0: what is buffered, at once", {M, 0, 0, 0, 0}, 10, {1, 2, 3}, {{1000ms, {4}}}, {1, 2, 3}},
        {"MAXDWORD/0/0 on a quiet line: nothing, at once", {M, 0, 0, 0, 0}, 10, {}, {{1000ms, {4}}}, {}},
        {"MAXDWORD/MAXDWORD/c: what is buffered, at once", {M, M, 4000, 0, 0}, 10, {1, 2}, {{1000ms, {3}}}, {1, 2}},
        {"MAXDWORD/MAXDWORD/c: the first byte that comes", {M, M, 4000, 0, 0}, 10, {}, {{30ms, {7}}, {1500ms, {8}}}, {7}},
        {"MAXDWORD/MAXDWORD/c: nothing within c", {M, M, 20, 0, 0}, 10, {}, {{1000ms, {7}}}, {}},
        {"MAXDWORD/m/c: quiet line, then the whole count", {M, 0, 10000, 0, 0}, 3, {}, {{30ms, {1}}, {60ms, {2, 3}}}, {1, 2, 3}},
        {"MAXDWORD/m/c: the total ends it", {M, 0, 40, 0, 0}, 3, {1}, {{1000ms, {2, 3}}}, {1}},
        {"0/0/0: the whole count, however long", {0, 0, 0, 0, 0}, 4, {}, {{20ms, {1, 2}}, {80ms, {3, 4}}}, {1, 2, 3, 4}},
        {"total = multiplier x count + constant, long enough", {0, 2500, 0, 0, 0}, 4, {1}, {{60ms, {2, 3, 4}}}, {1, 2, 3, 4}},
        {"total = multiplier x count + constant, too short", {0, 5, 0, 0, 0}, 4, {1}, {{1000ms, {2, 3, 4}}}, {1}},
        {"interval ends the read after a pause", {30, 0, 0, 0, 0}, 5, {1, 2}, {{1000ms, {3}}}, {1, 2}},
        {"interval lets a short pause pass", {5000, 0, 0, 0, 0}, 2, {1}, {{30ms, {2}}}, {1, 2}},
        {"interval does not run before the first byte", {20, 0, 0, 0, 0}, 2, {}, {{100ms, {9}}}, {9}},
        {"total wins over a long interval", {1000, 0, 40, 0, 0}, 2, {}, {{1000ms, {1}}}, {}},
        {"a total too long for the clock is no time-out, not one already past", {20, M, 0, 0, 0}, 3000, {}, {{30ms, {1}}}, {1}},
        {"probe settings: a ten-byte reply within the total", {30, 0, 50, 0, 0}, 64, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        HANDLE h = open(pty);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(comm::SetCommTimeouts(h, &c.timeouts));
        pty.write(c.buffered);
        if (!c.buffered.empty()) {
            // Let the bytes reach the reader's queue before it looks (a busy machine may take a while).
            for (int i = 0; i < 10000; ++i) {
                int avail = 0;
                if (ioctl(comm::NativeHandle(h), FIONREAD, &avail) == 0 && avail >= int(c.buffered.size()))
                    break;
                std::this_thread::sleep_for(1ms);
            }
        }
        std::thread writer([&] {
            auto start = std::chrono::steady_clock::now();
            for (const auto& l : c.later) {
                std::this_thread::sleep_until(start + l.at);
                pty.write(l.bytes);
            }
        });
        Bytes buf(c.count, 0);
        DWORD got = 12345;
        const bool ok = comm::ReadFile(h, buf.data(), c.count, &got);
        writer.join();
        EXPECT_TRUE(ok) << "a time-out is not a failure";
        buf.resize(got <= c.count ? got : 0);
        EXPECT_EQ(buf, c.expected);
        comm::CloseHandle(h);
    }
}

TEST_F(CommReadTest, AllMaxdwordIsRefusedAsWin32Does)
{
    PtyPair pty;
    HANDLE h = open(pty);
    ASSERT_NE(h, nullptr);
    const COMMTIMEOUTS bad{M, M, M, 0, 0};
    EXPECT_FALSE(comm::SetCommTimeouts(h, &bad));
    EXPECT_EQ(comm::GetLastError(), ERROR_INVALID_PARAMETER);
    comm::CloseHandle(h);
}

TEST_F(CommReadTest, HangUpEndsAnEndlessReadAsAFailureWithWhatCameBefore)
{
    auto pty = std::make_unique<PtyPair>();
    HANDLE h = open(*pty);
    ASSERT_NE(h, nullptr);
    const COMMTIMEOUTS forever{0, 0, 0, 0, 0};
    ASSERT_TRUE(comm::SetCommTimeouts(h, &forever));
    // The bytes are on the line before the read starts; the line hangs up once the read has
    // taken them off it.
    pty->write({0x11, 0x22});
    const int fd = comm::NativeHandle(h);
    int avail = 0;
    for (int i = 0; i < 10000 && !(ioctl(fd, FIONREAD, &avail) == 0 && avail >= 2); ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(avail, 2);
    std::thread pull([&] {
        for (int i = 0; i < 10000 && !(ioctl(fd, FIONREAD, &avail) == 0 && avail == 0); ++i)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(40ms);
        pty->hangUp();
    });
    uint8_t buf[8];
    DWORD got = 0;
    EXPECT_FALSE(comm::ReadFile(h, buf, sizeof buf, &got));
    EXPECT_EQ(comm::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(got, 2u);
    pull.join();
    comm::CloseHandle(h);
}

TEST_F(CommReadTest, WriteTimeOutSucceedsShortOnALineNobodyReads)
{
    PtyPair pty;
    HANDLE h = open(pty);
    ASSERT_NE(h, nullptr);
    const COMMTIMEOUTS t{0, 0, 0, 0, 50};
    ASSERT_TRUE(comm::SetCommTimeouts(h, &t));
    const Bytes big(1 << 20, 0x5A);
    DWORD written = 0;
    EXPECT_TRUE(comm::WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &written));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    comm::CloseHandle(h);
}

TEST_F(CommReadTest, AWriteTotalTooLongForTheClockIsNoTimeOut)
{
    PtyPair pty;
    HANDLE h = open(pty);
    ASSERT_NE(h, nullptr);
    const COMMTIMEOUTS t{0, 0, 0, M, 0};   // multiplier x count far beyond any clock
    ASSERT_TRUE(comm::SetCommTimeouts(h, &t));
    const Bytes big(1 << 20, 0x5A);
    std::thread reader([&] { pty.read(big.size(), 30000); });
    DWORD written = 0;
    EXPECT_TRUE(comm::WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &written));
    EXPECT_EQ(written, big.size()) << "the write waits for the reader instead of giving up at once";
    reader.join();
    comm::CloseHandle(h);
}

} // namespace
