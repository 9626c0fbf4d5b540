// The simulated boot loader: what wakes it, what it ignores (a port probe's WAKE frames), and
// the line going back to the controller when the jumper is removed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"
#include "tests/common/PeerLimits.h"
#include "tests/sim/SimBootLoader.h"
#include "tests/sim/SimController.h"

namespace {

class SimLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start()) << sim.errorText();
        port = OpenCOM(sim.commandPortPath().c_str(), 57600, nullptr, nullptr);
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override
    {
        CloseCOM(port);
        loader.reset();
        sim.stop();
    }
    // Sends `text` and returns what comes back: its first byte waited for as long as an answer
    // gets (briefly when no answer is expected), then the rest until the line is quiet (a reply
    // goes out in one write: only what might follow it is waited out).
    std::string Exchange(const std::string& text, bool answered = true)
    {
        DWORD n = 0;
        EXPECT_TRUE(comm::WriteFile(port, text.data(), DWORD(text.size()), &n));
        std::string got;
        char buf[256];
        const COMMTIMEOUTS first{MAXDWORD, MAXDWORD, DWORD((answered ? peer::kAnswers : peer::kSilent).count()), 0, 0};
        const COMMTIMEOUTS quiet{MAXDWORD, MAXDWORD, 150, 0, 0};
        for (const COMMTIMEOUTS* t = &first; comm::ReadFileTimed(port, buf, sizeof buf, &n, t) && n > 0; t = &quiet)
            got.append(buf, n);
        return got;
    }
    // The program's port probe: a WAKE frame whose bytes hold loader command letters.
    bool Probe(uint8_t command, const std::vector<uint8_t>& data, bool answered = false)
    {
        PurgeCOM(port);
        if (!TxFrame(port, 0, command, uint8_t(data.size()), data.data()))
            return false;
        uint8_t address = 0, cmd = 0, length = 0, reply[255];
        return RxFrame(port, uint32_t((answered ? peer::kAnswers : peer::kSilent).count()), &address, &cmd, &length,
                       reply);
    }

    SimController sim{SimOptions{.withStream = false}};
    std::unique_ptr<SimBootLoader> loader = std::make_unique<SimBootLoader>(sim);
    HANDLE port = nullptr;
};

} // namespace

TEST_F(SimLoaderTest, WakesOnACarriageReturnAndIgnoresProbesAndStrayBytes)
{
    // Before the wake-up even its own letters do nothing; a probe frame full of them neither.
    EXPECT_EQ(Exchange("E", false), "");
    EXPECT_FALSE(Probe(0x45, {'L', 'M', 'R', 'E', 0xC0, 0xDB}));
    EXPECT_FALSE(loader->erased());

    EXPECT_EQ(Exchange("\r"), "Boot Loader Ver: 2.03\r\n");
    EXPECT_FALSE(Probe(0x45, {'E', 'L'}));   // still nothing from a whole frame
    EXPECT_FALSE(loader->erased());
    const struct { const char* sent; const char* reply; } steps[] = {
        {"RREA", "EA=15\r\n"},
        {"RWFB0A", "FB=0A\r\n"},
        {"RXFB", ""},          // no such command: dropped
        {"RWFBZZ", ""},        // not hexadecimal: dropped
        {"xyz", ""},
        {"M0000", "M=0000\r\n"},
        {"E", "Erased\r\n"},
    };
    for (const auto& s : steps)
        EXPECT_EQ(Exchange(s.sent, *s.reply != 0), s.reply) << s.sent;
    EXPECT_TRUE(loader->erased());
    EXPECT_EQ(loader->registers().at("FB"), "0A");

    // Records: "." each, "T" for the end, an error text for a bad one.
    EXPECT_EQ(Exchange("L", false), "");
    EXPECT_EQ(Exchange(":0400100001020304E2\r\n"), ".");
    EXPECT_EQ(Exchange(":0400200001020304D3\r\n"), "ERR checksum\r\n");
    EXPECT_EQ(Exchange(":00000001FF\r\n"), "T");
    EXPECT_TRUE(loader->ended());
    const auto flash = loader->flash();
    EXPECT_EQ(flash[0x10], 1);
    EXPECT_EQ(flash[0x13], 4);
    EXPECT_EQ(flash[0x20], 0xFF);
    for (const auto& e : loader->events())
        EXPECT_EQ(e.baud, 57600u) << e.what;
}

TEST_F(SimLoaderTest, RemovingTheJumperGivesTheLineBackToTheController)
{
    EXPECT_FALSE(Probe(0x03, {}));
    loader->restartAsController();
    EXPECT_FALSE(loader->active());
    EXPECT_TRUE(Probe(0x03, {}, true));
    EXPECT_EQ(Exchange("\r", false), "");
}

// A loader destroyed while it is still answering (a test ending in the middle of a run) waits for
// that answer to go out: the simulator's worker never runs a loader that is gone.
TEST_F(SimLoaderTest, ALoaderGoesOnlyOnceTheAnswerUnderWayIsOut)
{
    loader->setOptions({.replyDelay = std::chrono::milliseconds(500)});
    DWORD n = 0;
    ASSERT_TRUE(comm::WriteFile(port, "\r", 1, &n));
    for (int i = 0; i < 5000 && loader->events().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(loader->events().empty());   // taken; its answer is being held back
    loader.reset();
    EXPECT_EQ(Exchange(""), "Boot Loader Ver: 2.03\r\n");
}
