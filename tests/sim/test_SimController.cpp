// The simulated controller, driven through the program's own serial and frame layer.
#include <gtest/gtest.h>

#include <poll.h>

#include <mutex>
#include <thread>

#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"
#include "tests/common/PeerLimits.h"
#include "tests/sim/SimController.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
// The peer answer limit in milliseconds, as RxFrame takes its timeout; exchange waits this long
// unless a silent case passes something shorter.
constexpr uint32_t kAnswerMs = uint32_t(peer::kAnswers.count());

// Each test starts a simulator at address 1 with extended address 0x0200 and opens its command
// port at 19200; TearDown closes the port only if SetUp got that far, then stops the simulator.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.errorText();
        port = OpenCOM(sim.commandPortPath().c_str(), 19200, nullptr, nullptr);
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override
    {
        if (port)
            CloseCOM(port);
        sim.stop();
    }

    struct Reply {
        bool ok = false;
        uint8_t address = 0, command = 0, length = 0;
        Bytes data;
    };
    // A reply ends the wait: seconds cost nothing where one comes; silent cases pass their own.
    Reply exchange(uint8_t address, uint8_t command, const Bytes& data, uint32_t timeoutMs = kAnswerMs)
    {
        // Purging first keeps stray bytes from an earlier case (noise, a late or broken reply)
        // from being read as this request's answer.
        PurgeCOM(port);
        Reply r;
        if (!TxFrame(port, address, command, static_cast<uint8_t>(data.size()), data.data()))
            return r;
        uint8_t buf[255];
        // The reply fields are filled even when RxFrame fails, which lets the broken-CRC case
        // below still compare the command and data.
        r.ok = RxFrame(port, timeoutMs, &r.address, &r.command, &r.length, buf);
        r.data.assign(buf, buf + r.length);
        return r;
    }

    // The first two data bytes of a request carry the extended address high byte first, so {0x02,
    // 0x00} below addresses 0x0200.
    SimController sim{SimOptions{.address = 1, .advAddress = 0x0200, .interface = 1, .baudIndex = 2, .deviceId = 0x7712}};
    HANDLE port = nullptr;
};

TEST_F(SimTest, AnswersTheInterfaceQueryAndIdentifierAtItsAddress)
{
    // With only the extended address, 0x4B reads the settings: {1, 0, 2} mirrors the write layout
    // below (interface 1, baud index 2), and the last two bytes are a zero status.
    Reply r = exchange(1, 0x4B, {0x02, 0x00});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.address, 1);
    EXPECT_EQ(r.command, 0x4B);
    EXPECT_EQ(r.data, (Bytes{1, 0, 2, 0, 0}));

    // The identifier 0x7712 comes back high byte first, followed by a zero status word.
    r = exchange(0, 0x03, {});
    ASSERT_TRUE(r.ok) << "address 0 reaches every controller";
    EXPECT_EQ(r.address, 0);
    EXPECT_EQ(r.data, (Bytes{0x77, 0x12, 0, 0}));

    // The same command with the payload {0, 0, 4} writes interface 0 and baud index 4, and the
    // reply holds only the status.
    r = exchange(1, 0x4B, {0x02, 0x00, 0, 0, 4});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, (Bytes{0, 0}));
    EXPECT_EQ(sim.interfaceSettings().baudIndex, 4);
    EXPECT_EQ(sim.interfaceSettings().interface, 0);

    // The line still reads 19200 after baud index 4 was stored, so the stored setting does not
    // change the port speed.
    EXPECT_EQ(sim.commandBaud(), 19200u) << "the speed the program set, seen from the controller's side";
    ASSERT_EQ(sim.frameCount(), 3u);
    EXPECT_TRUE(sim.frames()[0].answered);
}

TEST_F(SimTest, StaysSilentForOtherAddressesAndOtherExtendedAddresses)
{
    // One request goes to another address and one to the right address with extended address
    // 0x0300; 60 ms is enough to see silence.
    EXPECT_FALSE(exchange(2, 0x03, {0x02, 0x00}, 60).ok);
    EXPECT_FALSE(exchange(1, 0x03, {0x03, 0x00}, 60).ok);
    // The simulator logs on its own thread: on a slow run it may still be on its way.
    sim.waitForFrames(2, std::chrono::seconds(10));
    ASSERT_EQ(sim.frameCount(), 2u) << "logged all the same";
    EXPECT_FALSE(sim.frames()[0].answered);
    EXPECT_EQ(sim.frames()[0].address, 2);
}

TEST_F(SimTest, UnknownCommandsGetTheUnknownCommandStatus)
{
    const Reply r = exchange(1, 0x7E, {0x02, 0x00});
    ASSERT_TRUE(r.ok);
    // The status word 0x0002 marks an unknown command.
    EXPECT_EQ(r.data, (Bytes{0x00, 0x02}));
}

TEST_F(SimTest, ScriptedMisbehaviour)
{
    struct Case {
        const char* name;
        SimFaults faults;
        bool ok;
        uint8_t command;
        Bytes data;
    };
    // Each case sets a whole fault set and broadcasts 0x03; a zero command means nothing is
    // compared beyond ok.
    const Case cases[] = {
        {"silent", {.silent = true}, false, 0, {}},
        {"another command code", {.replyCommand = 0x4C}, true, 0x4C, {0x77, 0x12, 0, 0}},
        {"extra status bits", {.extraStatusBits = 0x0104}, true, 0x03, {0x77, 0x12, 0x01, 0x04}},
        {"noise before the frame", {.noiseBeforeReply = Bytes(100, 0x5A)}, true, 0x03, {0x77, 0x12, 0, 0}},
        {"corrupted CRC", {.corruptCrc = true}, false, 0x03, {0x77, 0x12, 0, 0}},
        {"split with pauses", {.splitChunk = 2, .splitDelay = 5ms}, true, 0x03, {0x77, 0x12, 0, 0}},
        {"raw reply", {.rawReply = Bytes{0xC0, 0x03, 0x00, 0xEB}}, true, 0x03, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // setFaults must replace the previous set, or "silent" would carry into every later case.
        sim.setFaults(c.faults);
        // A reply the read refuses (a broken CRC) is still waited for as an answer.
        const Reply r = exchange(0, 0x03, {}, c.faults.silent ? 80 : kAnswerMs);
        EXPECT_EQ(r.ok, c.ok);
        if (c.command) {
            EXPECT_EQ(r.command, c.command);
            EXPECT_EQ(r.data, c.data);
        }
    }
    // silentNext counts down per request: with 1, exactly one request goes unanswered.
    sim.setFaults({.silentNext = 1});
    EXPECT_FALSE(exchange(0, 0x03, {}, 80).ok);
    EXPECT_TRUE(exchange(0, 0x03, {}).ok) << "only the next request goes unanswered";
}

TEST_F(SimTest, HandlersArePluggableAndSeeTheRequestSplitUp)
{
    // The handler runs on the simulator's thread: what it saw is handed over under a lock.
    std::mutex seenMutex;
    SimRequest seenThere;
    // SimWithStatus appends the two zero status bytes, which is why the reply below is {0x01,
    // 0xAA, 0, 0}.
    sim.setHandler(0x34, [&](const SimRequest& r) -> std::optional<Bytes> {
        std::lock_guard<std::mutex> lock(seenMutex);
        seenThere = r;
        return SimWithStatus({r.payload.at(0), 0xAA});
    });
    // The simulator splits {0x02, 0x00, 0x01} into extended address 0x0200 and payload {0x01},
    // keeping the whole in data.
    const Reply r = exchange(1, 0x34, {0x02, 0x00, 0x01});
    ASSERT_TRUE(r.ok);
    SimRequest seen;
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen = seenThere;
    }
    EXPECT_EQ(r.data, (Bytes{0x01, 0xAA, 0, 0}));
    EXPECT_TRUE(seen.hasAdvAddress);
    EXPECT_EQ(seen.advAddress, 0x0200);
    EXPECT_EQ(seen.payload, (Bytes{0x01}));
    EXPECT_EQ(seen.data, (Bytes{0x02, 0x00, 0x01}));

    // A handler returning nullopt leaves the request unanswered.
    sim.setHandler(0x35, [](const SimRequest&) { return std::optional<Bytes>{}; });
    EXPECT_FALSE(exchange(1, 0x35, {0x02, 0x00}, 60).ok);
}

TEST_F(SimTest, StreamsTextOnTheSecondLine)
{
    HANDLE stream = OpenCOM(sim.streamPortPath().c_str(), 115200, nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(sim.streamBaud(), 115200u);
    ASSERT_TRUE(sim.writeStream(std::string("T 1 2 3\r\n")));
    std::string got;
    uint8_t b;
    // Reads byte by byte until the nine characters of "T 1 2 3\r\n" arrive or RxByte gives up.
    while (got.size() < 9 && RxByte(stream, &b))
        got.push_back(static_cast<char>(b));
    EXPECT_EQ(got, "T 1 2 3\r\n");
    comm::CloseHandle(stream);
}

TEST_F(SimTest, VanishingMidExchangeFailsTheRead)
{
    // Once the simulator vanishes, the pending read fails before its 5000 ms and the stream line
    // refuses writes too.
    sim.setFaults({.vanishOnRequest = true});
    EXPECT_FALSE(exchange(1, 0x03, {0x02, 0x00}, 5000).ok);
    EXPECT_TRUE(sim.vanished());
    EXPECT_FALSE(sim.writeStream(std::string("x")));
}

} // namespace
