// The plain line set-up and the frame sets at every speed, on a pseudo-terminal through the comm
// layer: what the far end sees, and how a setting the port refuses ends a run with its cause.
#include <gtest/gtest.h>

#include <cstring>

#include "device/serial/InterfaceLine.h"
#include "device/serial/LineSetup.h"
#include "platform/thread/StoppableWorker.h"
#include "tests/device/serial/PtyPair.h"

namespace {
using std::chrono::milliseconds;

speed_t speedOf(const PtyPair& pty)
{
    const termios t = pty.attrs();
    return cfgetospeed(&t);
}

// The serial port's side as both windows use it; the test opens the handle and writes.
class PtyLine final : public TSerialInterfaceLine<TInterfaceLine> {
public:
    explicit PtyLine(const PtyPair& pty) { Handle = comm::CreateFile(pty.cpath()); }
    HANDLE handle() const { return Handle; }
    bool write(uint8_t byte)
    {
        DWORD written = 0;
        return comm::WriteFile(Handle, &byte, 1, &written) && written == 1;
    }
};
} // namespace

TEST(LineSetUp, EightNoneOneWithRtsAsAskedAndARefusedSettingNamed)
{
    PtyPair pty;
    HANDLE h = comm::CreateFile(pty.cpath());
    ASSERT_NE(h, nullptr);
    const COMMTIMEOUTS timeouts{30, 0, 50, 0, 0};
    ASSERT_TRUE(SetUpLine(h, LineDcb(57600, RTS_CONTROL_ENABLE), timeouts).Done());
    EXPECT_EQ(speedOf(pty), B57600);
    const termios t = pty.attrs();
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
    DCB back{};
    ASSERT_TRUE(comm::GetCommState(h, &back));
    EXPECT_EQ(back.DCBlength, 28u);
    EXPECT_EQ(back.fBinary, 1u);
    EXPECT_EQ(back.fParity, 1u);
    EXPECT_EQ(back.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(back.fRtsControl, RTS_CONTROL_ENABLE);
    COMMTIMEOUTS timeoutsBack{};
    ASSERT_TRUE(comm::GetCommTimeouts(h, &timeoutsBack));
    EXPECT_EQ(std::memcmp(&timeoutsBack, &timeouts, sizeof timeouts), 0);

    // A speed the port has no setting for: refused, named, and the line keeps its speed.
    const TLineSetUp refused = SetUpLine(h, LineDcb(12345), timeouts);
    EXPECT_FALSE(refused.Done());
    EXPECT_EQ(refused.StateError, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(refused.TimeoutsError, ERROR_SUCCESS);
    EXPECT_EQ(LineErrorText(refused.StateError), "the port does not take this setting (error 87)");
    EXPECT_EQ(speedOf(pty), B57600);
    comm::CloseHandle(h);
}

TEST(FrameSetsAtEverySpeed, OnAPseudoTerminal)
{
    PtyPair pty;
    PtyLine line(pty);
    ASSERT_NE(line.handle(), nullptr);
    TStoppableWorker worker;
    milliseconds paused{0};
    worker.SetSleeper([&](milliseconds d) { paused += d; });
    // Two frames of one byte each: the second only after the first; the pass number as the byte.
    uint8_t pass = 0;
    std::vector<int> speeds;
    const std::vector<TFrameStep> steps = {{milliseconds(10)}, {milliseconds(20), 0}};
    const COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 100, 1, 10};
    const TFrameSetsSent sent = SendAtEverySpeed(
        line, worker, LineDcb(19200), timeouts, steps, milliseconds(5),
        [&](size_t i) { return line.write(uint8_t(pass * 2 + i)); },
        [&](int speed, int p) {
            speeds.push_back(speed);
            pass = uint8_t(p);
        });
    EXPECT_EQ(sent.WholeSets, 5);
    EXPECT_TRUE(sent.AnySent);
    EXPECT_EQ(sent.RefusedSpeed, 0);
    EXPECT_EQ(speeds, (std::vector<int>{9600, 19200, 38400, 57600, 115200}));
    EXPECT_EQ(pty.read(10), (std::vector<uint8_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(paused, milliseconds(5 * 35));
    EXPECT_EQ(speedOf(pty), B115200) << "the line is left at the last speed";

    // A first speed the port refuses: nothing goes out, and the run says which and why.
    const TFrameSetsSent refused = SendAtEverySpeed(line, worker, LineDcb(12345), timeouts, steps, milliseconds(5),
                                                    [&](size_t i) { return line.write(uint8_t(i)); });
    EXPECT_EQ(refused.RefusedSpeed, 12345);
    EXPECT_EQ(refused.Cause, "the port does not take this setting (error 87)");
    EXPECT_FALSE(refused.AnySent);
    EXPECT_EQ(refused.WholeSets, 0);
    EXPECT_TRUE(pty.read(1, 100).empty());

    // A stop request ends the run before the next speed.
    worker.Stop();
    const TFrameSetsSent stopped = SendAtEverySpeed(line, worker, LineDcb(19200), timeouts, steps, milliseconds(5),
                                                    [&](size_t i) { return line.write(uint8_t(i)); });
    EXPECT_EQ(stopped.WholeSets, 0);
    EXPECT_FALSE(stopped.AnySent);
    EXPECT_EQ(stopped.RefusedSpeed, 0);
}

TEST(InterfaceAccessCodeAndSpeedIndex, AsCommand0x4BNumbersThem)
{
    const std::pair<int, int> speeds[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}, {1200, 1}, {0, 1}};
    for (auto [baud, index] : speeds)
        EXPECT_EQ(InterfaceSpeedIndex(baud), index) << baud;
    EXPECT_TRUE(ValidInterfaceAccessCode("t3s~"));
    EXPECT_TRUE(ValidInterfaceAccessCode("    "));
    for (std::string_view code : {std::string_view(), std::string_view("abc"), std::string_view("abcde"),
                                  std::string_view("ab\ncd", 4), std::string_view("ab\x7f" "c"),
                                  std::string_view("a\0bc", 4)})
        EXPECT_FALSE(ValidInterfaceAccessCode(code)) << code.size();
}
