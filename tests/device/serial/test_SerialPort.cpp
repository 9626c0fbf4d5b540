// The serial port layer as the far end of a pseudo-terminal sees it.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"
#include "tests/device/serial/PtyPair.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimWake.h"

namespace {

using namespace std::chrono_literals;

speed_t speedOf(const PtyPair& pty)
{
    const termios t = pty.attrs();
    return cfgetospeed(&t);
}

// Compares whole records as raw bytes, so reserved fields and padding count as well as the named
// fields.
bool sameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Copies the four shared records (CurrentDcb, SavedDcb, CurrentTimeouts, SavedTimeouts) at
// construction; unchanged() compares each byte for byte with the globals as they are now, so a
// test can show that a failing call wrote none of them.
struct RecordsSnapshot {
    DCB cur, saved;
    COMMTIMEOUTS curT, savedT;
    RecordsSnapshot() : cur(CurrentDcb), saved(SavedDcb), curT(CurrentTimeouts), savedT(SavedTimeouts) {}
    bool unchanged() const
    {
        return sameBytes(&cur, &CurrentDcb, sizeof(DCB)) && sameBytes(&saved, &SavedDcb, sizeof(DCB)) &&
               sameBytes(&curT, &CurrentTimeouts, sizeof curT) && sameBytes(&savedT, &SavedTimeouts, sizeof savedT);
    }
};

// Opens with no caller records and checks the defaults from both sides: the termios the far end
// reads, the shared current records, and what the port reports back through the comm calls.
TEST(OpenCOM, DefaultsAsTheFarEndSeesThem)
{
    PtyPair pty;
    pty.write({1, 2, 3});   // stale bytes from before the open must be purged
    // Gives the three bytes time to be queued on the line before the open, so the later failed
    // RxByte shows that OpenCOM dropped them rather than that they never arrived.
    std::this_thread::sleep_for(10ms);
    HANDLE h = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
    ASSERT_NE(h, nullptr);

    const termios t = pty.attrs();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG)) << "binary line";
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | IXOFF));
    EXPECT_FALSE(t.c_oflag & OPOST);

    EXPECT_EQ(CurrentDcb.BaudRate, 19200u);
    EXPECT_EQ(CurrentDcb.ByteSize, 8);
    EXPECT_EQ(CurrentDcb.Parity, NOPARITY);
    EXPECT_EQ(CurrentDcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(CurrentDcb.fBinary, 1u);
    EXPECT_EQ(CurrentDcb.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(CurrentDcb.fRtsControl, RTS_CONTROL_ENABLE);
    EXPECT_EQ(CurrentTimeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(CurrentTimeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(CurrentTimeouts.ReadTotalTimeoutConstant, 1000u);
    EXPECT_EQ(CurrentTimeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(CurrentTimeouts.WriteTotalTimeoutConstant, 1000u);

    DCB back{};
    ASSERT_TRUE(comm::GetCommState(h, &back));
    EXPECT_TRUE(sameBytes(&back, &CurrentDcb, sizeof back)) << "the port reports what was set";
    COMMTIMEOUTS tb{};
    ASSERT_TRUE(comm::GetCommTimeouts(h, &tb));
    EXPECT_TRUE(sameBytes(&tb, &CurrentTimeouts, sizeof tb));
    DWORD in = 0, out = 0;
    ASSERT_TRUE(comm::GetCommQueueSizes(h, &in, &out));
    EXPECT_EQ(in, 512u);
    EXPECT_EQ(out, 512u);

    // Cuts the read wait from the default 1000 ms to 30 ms so the expected empty read below fails
    // quickly; the shared record is edited and then applied to the port, because it is not pushed
    // to the port by itself.
    CurrentTimeouts.ReadTotalTimeoutConstant = 30;
    ASSERT_TRUE(comm::SetCommTimeouts(h, &CurrentTimeouts));
    uint8_t b;
    EXPECT_FALSE(RxByte(h, &b)) << "purged at open";
    pty.write({0x42});
    ASSERT_TRUE(RxByte(h, &b));
    EXPECT_EQ(b, 0x42);
    EXPECT_TRUE(CloseCOM(h));
}

// Whatever the port's earlier mode, after OpenCOM neither the DCB nor termios keeps software flow
// control or CR translation.
TEST(OpenCOM, APortLeftInTerminalModeBecomesABinaryLine)
{
    PtyPair pty(false);
    HANDLE h = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(CurrentDcb.fOutX, 0u);
    EXPECT_EQ(CurrentDcb.fInX, 0u);
    const termios t = pty.attrs();
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
    // XON, XOFF, CR and the interrupt character all come through as data.
    const uint8_t data[] = {0x11, 0x13, 0x0D, 0x03, 0x7F};
    // Frames XON, XOFF, CR, the interrupt character and DEL as data; RxFrame returns all five
    // unchanged only if the line neither translates nor swallows any of them.
    const std::vector<uint8_t> line = SimWakeEncode(0, 0x05, {data, data + sizeof data});
    pty.write(line);
    uint8_t a, c, l, d[255];
    ASSERT_TRUE(RxFrame(h, 200, &a, &c, &l, d));
    EXPECT_EQ(std::vector<uint8_t>(d, d + l), std::vector<uint8_t>(data, data + sizeof data));
    EXPECT_TRUE(CloseCOM(h));
}

// Caller records are passed with a 9600 argument, yet the port comes up at their 57600. INPCK is
// set on the master beforehand, and the checks show fParity follows that port setting rather than
// the caller's 0.
TEST(OpenCOM, CallerRecordsWinOverTheBaudArgumentButParityCheckingStaysThePorts)
{
    PtyPair pty;
    termios t = pty.attrs();
    t.c_iflag |= INPCK;   // the port checks parity before we open it
    tcsetattr(pty.master(), TCSANOW, &t);

    DCB mine{};
    mine.BaudRate = 57600;
    mine.ByteSize = 7;
    mine.Parity = EVENPARITY;
    mine.StopBits = TWOSTOPBITS;
    mine.fParity = 0;
    mine.fBinary = 0;
    // Sets every bit of the reserved bit-field and of wReserved so the checks below can show
    // OpenCOM clears them in CurrentDcb.
    mine.fDummy2 = 0x1FFFF;
    mine.wReserved = 0x1234;
    mine.XonLim = 100;
    mine.XoffLim = 200;
    mine.XonChar = 0x11;
    mine.XoffChar = 0x13;
    mine.EvtChar = 0x7E;
    mine.fRtsControl = RTS_CONTROL_DISABLE;
    mine.fDtrControl = DTR_CONTROL_ENABLE;
    COMMTIMEOUTS myTimes{5, 6, 7, 8, 9};
    // Kept to prove OpenCOM only reads the record passed in.
    const DCB mineBefore = mine;

    HANDLE h = OpenCOM(pty.cpath(), 9600, &mine, &myTimes);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(sameBytes(&mine, &mineBefore, sizeof mine)) << "records passed in are only read";

    // A pseudo-terminal always runs 8 bits without parity; speed and stop bits show through.
    const termios after = pty.attrs();
    EXPECT_EQ(cfgetospeed(&after), B57600);
    EXPECT_TRUE(after.c_cflag & CSTOPB);
    EXPECT_TRUE(after.c_iflag & INPCK) << "fParity keeps the port's value";

    EXPECT_EQ(CurrentDcb.BaudRate, 57600u);
    EXPECT_EQ(CurrentDcb.fParity, 1u);
    EXPECT_EQ(CurrentDcb.fBinary, 1u);
    EXPECT_EQ(CurrentDcb.fDummy2, 0u);
    EXPECT_EQ(CurrentDcb.wReserved, 0u);
    EXPECT_EQ(CurrentDcb.XonLim, 100);
    EXPECT_EQ(CurrentDcb.EvtChar, 0x7E);
    EXPECT_EQ(CurrentDcb.DCBlength, sizeof(DCB));
    EXPECT_TRUE(sameBytes(&CurrentTimeouts, &myTimes, sizeof myTimes));
    DCB back{};
    ASSERT_TRUE(comm::GetCommState(h, &back));
    // The pty runs 8 bits without parity, yet GetCommState still returns the asked XoffLim,
    // ByteSize 7 and even parity: the comm layer keeps fields termios has no place for.
    EXPECT_EQ(back.XoffLim, 200) << "fields termios cannot hold are kept";
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, EVENPARITY);
    EXPECT_TRUE(CloseCOM(h));
}

// The records passed here are the shared ones themselves; the checks show the port's own 38400 and
// time-outs 21..25 survive instead of the 9600 argument.
TEST(OpenCOM, PassingTheCurrentRecordsKeepsThePortsOwnState)
{
    PtyPair pty;
    const COMMTIMEOUTS portTimes{21, 22, 23, 24, 25};
    {
        HANDLE h = comm::CreateFile(pty.cpath());
        ASSERT_NE(h, nullptr);
        DCB d{};
        ASSERT_TRUE(comm::GetCommState(h, &d));
        d.BaudRate = 38400;
        ASSERT_TRUE(comm::SetCommState(h, &d));
        ASSERT_TRUE(comm::SetCommTimeouts(h, &portTimes));
        comm::CloseHandle(h);
    }
    HANDLE h = OpenCOM(pty.cpath(), 9600, &CurrentDcb, &CurrentTimeouts);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(speedOf(pty), B38400);
    EXPECT_EQ(CurrentDcb.BaudRate, 38400u);
    EXPECT_TRUE(sameBytes(&CurrentTimeouts, &portTimes, sizeof portTimes));
    comm::CloseHandle(h);
}

// Only one saved pair exists: opening the stream port second replaces the command port's saved
// state with the stream port's (57600, time-outs 11..15), and CloseCOM on the command port then
// restores those onto it.
TEST(OpenCOM, TheOneSavedPairBelongsToThePortOpenedLast)
{
    PtyPair command, stream;
    // The stream port starts at 57600 with time-outs of its own.
    {
        HANDLE s = comm::CreateFile(stream.cpath());
        ASSERT_NE(s, nullptr);
        DCB d{};
        ASSERT_TRUE(comm::GetCommState(s, &d));
        d.BaudRate = 57600;
        ASSERT_TRUE(comm::SetCommState(s, &d));
        COMMTIMEOUTS t{11, 12, 13, 14, 15};
        ASSERT_TRUE(comm::SetCommTimeouts(s, &t));
        ASSERT_TRUE(comm::CloseHandle(s));
    }
    HANDLE c = OpenCOM(command.cpath(), 19200, nullptr, nullptr);
    HANDLE s = OpenCOM(stream.cpath(), 115200, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SavedDcb.BaudRate, 57600u);
    EXPECT_EQ(speedOf(command), B19200);

    EXPECT_TRUE(CloseCOM(c));
    EXPECT_EQ(speedOf(command), B57600) << "the command port gets the stream port's old settings";
    // A plain handle reads back the time-outs CloseCOM left on the command port without going
    // through OpenCOM's records.
    HANDLE again = comm::CreateFile(command.cpath());
    ASSERT_NE(again, nullptr);
    COMMTIMEOUTS t{};
    ASSERT_TRUE(comm::GetCommTimeouts(again, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 11u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 15u);
    comm::CloseHandle(again);
    EXPECT_TRUE(CloseCOM(s));
    EXPECT_EQ(speedOf(stream), B57600);
}

// A second open in this process and an flock held by another process both make the port busy; a
// busy port fails with ERROR_ACCESS_DENIED and leaves the shared records alone.
TEST(OpenCOM, ExclusiveWithinThisProcessAndAgainstOthers)
{
    PtyPair pty;
    EXPECT_TRUE(AccessCOM(pty.cpath()));
    HANDLE h = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
    ASSERT_NE(h, nullptr);

    const RecordsSnapshot before;
    EXPECT_FALSE(AccessCOM(pty.cpath()));
    EXPECT_EQ(OpenCOM(pty.cpath(), 19200, nullptr, nullptr), nullptr);
    EXPECT_EQ(comm::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(before.unchanged()) << "a busy port leaves the records alone";
    EXPECT_TRUE(CloseCOM(h));
    EXPECT_TRUE(AccessCOM(pty.cpath())) << "free again after closing";

    // Another process holding the port (flock, as this layer takes it) makes it busy too.
    int ready[2], done[2];
    // ready tells the parent whether the child got the lock; done holds the child until the parent
    // has checked, so the checks run only while the lock is held.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(pty.cpath(), O_RDWR | O_NOCTTY);
        const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(done[0], &c, 1);
        // _exit skips the parent's copied atexit handlers and stdio buffers in the forked child.
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_FALSE(AccessCOM(pty.cpath()));
    EXPECT_EQ(OpenCOM(pty.cpath(), 19200, nullptr, nullptr), nullptr);
    (void)!::write(done[1], "x", 1);
    int status = 0;
    // Reaping the child makes sure its exit has closed its descriptor and released the flock
    // before the port is checked as free again.
    waitpid(child, &status, 0);
    EXPECT_TRUE(AccessCOM(pty.cpath()));
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

// A missing path, a null path and an ordinary file all fail without touching the shared records.
TEST(OpenCOM, WhatIsNotAPortFailsWithTheNullHandle)
{
    const RecordsSnapshot before;
    EXPECT_FALSE(AccessCOM("/dev/ttyKR7700-none"));
    EXPECT_EQ(OpenCOM("/dev/ttyKR7700-none", 19200, nullptr, nullptr), nullptr);
    EXPECT_EQ(OpenCOM(nullptr, 19200, nullptr, nullptr), nullptr);
    // The ordinary file is made under HOME, or under /tmp when HOME is unset.
    const std::string file = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/not-a-port";
    std::ofstream(file) << "x";
    EXPECT_FALSE(AccessCOM(file.c_str())) << "an ordinary file is never opened as a port";
    EXPECT_TRUE(before.unchanged());
    // A device that is no terminal opens but has no state: OpenCOM fails and closes it again.
    EXPECT_EQ(OpenCOM("/dev/null", 19200, nullptr, nullptr), nullptr);
}

// 12345 has no speed setting: OpenCOM returns null, CurrentDcb still holds the speed it tried, and
// the port is free again because the handle was closed.
TEST(OpenCOM, AnUnsupportedSpeedFailsAfterTheSavedPairWasTaken)
{
    PtyPair pty;
    HANDLE h = OpenCOM(pty.cpath(), 12345, nullptr, nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(CurrentDcb.BaudRate, 12345u) << "holds what was attempted";
    EXPECT_TRUE(AccessCOM(pty.cpath())) << "the handle was closed";
}

// Null, already-closed and made-up handles fail in every call; v starting at 77 and staying there
// shows no output is written on failure.
TEST(SerialPort, ZeroAndStaleHandlesFailEverywhere)
{
    PtyPair pty;
    HANDLE stale = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
    ASSERT_NE(stale, nullptr);
    ASSERT_TRUE(CloseCOM(stale));
    const RecordsSnapshot before;
    for (HANDLE h : {HANDLE(nullptr), stale, reinterpret_cast<HANDLE>(0x5)}) {
        uint32_t v = 77;
        uint8_t b = 0;
        EXPECT_FALSE(CloseCOM(h));
        EXPECT_FALSE(SetModLns(h, SETDTR));
        EXPECT_FALSE(GetModLns(h, &v));
        EXPECT_FALSE(PurgeCOM(h));
        EXPECT_FALSE(FlushCOM(h));
        EXPECT_FALSE(GetMaskCOM(h, &v));
        EXPECT_FALSE(SetMaskCOM(h, EV_RXCHAR));
        EXPECT_FALSE(WaitEventCOM(h, &v));
        EXPECT_FALSE(RxByte(h, &b));
        EXPECT_EQ(v, 77u);
    }
    EXPECT_TRUE(before.unchanged());
}

// On a pty, setting or reading modem lines fails with ERROR_NOT_SUPPORTED and leaves status
// untouched, and function code 99 is refused; flushing and event masks still work, with the mask
// reading 0 right after open.
TEST(SerialPort, ModemLinesOfAPseudoTerminalAreNotSupportedButTheRestWorks)
{
    PtyPair pty;
    HANDLE h = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    uint32_t status = 0xABCD;
    EXPECT_FALSE(SetModLns(h, SETDTR));
    EXPECT_EQ(comm::GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(GetModLns(h, &status));
    EXPECT_EQ(status, 0xABCDu);
    EXPECT_FALSE(SetModLns(h, 99)) << "unknown function code";
    EXPECT_TRUE(FlushCOM(h));
    uint32_t mask = 1;
    EXPECT_TRUE(GetMaskCOM(h, &mask));
    EXPECT_EQ(mask, 0u);
    EXPECT_TRUE(SetMaskCOM(h, EV_RXCHAR | EV_TXEMPTY));
    EXPECT_TRUE(GetMaskCOM(h, &mask));
    EXPECT_EQ(mask, EV_RXCHAR | EV_TXEMPTY);
    EXPECT_TRUE(CloseCOM(h));
}

// Three waits: none without a mask, a received byte reported as EV_RXCHAR, an empty frame sent
// reported as EV_TXEMPTY, and a wait ended with no events when another thread changes the mask.
TEST(SerialPort, WaitEventReportsArrivalsAndEndsWhenTheMaskChanges)
{
    PtyPair pty;
    HANDLE h = OpenCOM(pty.cpath(), 19200, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    uint32_t ev = 0;
    EXPECT_FALSE(WaitEventCOM(h, &ev)) << "no mask: nothing to wait for";

    ASSERT_TRUE(SetMaskCOM(h, EV_RXCHAR));
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        pty.write({0x55});
    });
    EXPECT_TRUE(WaitEventCOM(h, &ev));
    EXPECT_EQ(ev, EV_RXCHAR);
    writer.join();
    // Drops the 0x55 still queued so it cannot count as an arrival in the waits below.
    ASSERT_TRUE(PurgeCOM(h));

    ASSERT_TRUE(SetMaskCOM(h, EV_TXEMPTY));
    ASSERT_TRUE(TxFrame(h, 0, 3, 0, nullptr));
    EXPECT_TRUE(WaitEventCOM(h, &ev));
    EXPECT_EQ(ev, EV_TXEMPTY);

    ASSERT_TRUE(SetMaskCOM(h, EV_RXCHAR));
    std::thread changer([&] {
        std::this_thread::sleep_for(20ms);
        SetMaskCOM(h, EV_RXCHAR | EV_CTS);
    });
    // Set to 99 so the check shows the wait wrote 0 rather than leaving ev alone.
    ev = 99;
    EXPECT_TRUE(WaitEventCOM(h, &ev));
    EXPECT_EQ(ev, 0u) << "a mask change ends the wait with no events";
    changer.join();
    EXPECT_TRUE(CloseCOM(h));
}

// The simulated device vanishes 30 ms into a read allowed 60 s; the read must fail with
// ERROR_DEVICE_NOT_CONNECTED instead of running out that time.
TEST(SerialPort, UnpluggedMidReadFailsInsteadOfHanging)
{
    SimController sim(SimOptions{.withStream = false});
    ASSERT_TRUE(sim.start()) << sim.errorText();
    HANDLE h = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    std::thread pull([&] {
        std::this_thread::sleep_for(30ms);
        sim.vanish();
    });
    uint8_t a, c, l, d[255];
    EXPECT_FALSE(RxFrame(h, 60000, &a, &c, &l, d));
    EXPECT_EQ(comm::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    pull.join();
    EXPECT_FALSE(TxFrame(h, 1, 3, 0, nullptr));
    EXPECT_FALSE(CloseCOM(h)) << "the old state cannot be put back on a vanished port";
    // The first CloseCOM failed only because the restore could not be done; this second call fails
    // like any call on a stale handle.
    EXPECT_FALSE(CloseCOM(h)) << "but the handle is closed all the same";
}

// Uses a plain handle with all-zero time-outs, so only the close on the other thread can end the
// four-byte read.
TEST(SerialPort, ClosingAHandleEndsAReadUnderWayOnAnotherThread)
{
    PtyPair pty;
    HANDLE h = comm::CreateFile(pty.cpath());
    ASSERT_NE(h, nullptr);
    COMMTIMEOUTS forever{};   // all zero: wait for the whole count, however long
    ASSERT_TRUE(comm::SetCommTimeouts(h, &forever));
    std::thread closer([&] {
        std::this_thread::sleep_for(30ms);
        comm::CloseHandle(h);
    });
    uint8_t buf[4];
    // Starts at 9 so the check below shows an aborted read sets the count to 0.
    DWORD n = 9;
    EXPECT_FALSE(comm::ReadFile(h, buf, sizeof buf, &n));
    EXPECT_EQ(comm::GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(n, 0u);
    closer.join();
    // The close from the other thread also released the port, so it reports free.
    EXPECT_TRUE(AccessCOM(pty.cpath()));
}

} // namespace
