// Output-stage tuning against the simulated stage: the outcomes and the commands sent.
#include "tests/sim/SimLink.h"

namespace {
class TuneDac : public SimLink {
protected:
    void SetUp() override
    {
        SimLink::SetUp();
        // Waits pass in virtual time: each pause moves the clock on, nothing sleeps.
        dev.WaitClock.Now = [this] { return virtualNow; };
        dev.WaitClock.Pause = [this](std::chrono::milliseconds ms) { virtualNow += ms; };
        dev.Application = [this] { ++eventRounds; };
        sim.clearLog();
    }

    // Output-voltage (0x21) values and output modes (0x30) the controller got, in order.
    std::vector<float> Voltages()
    {
        std::vector<float> out;
        for (auto& [cmd, payload] : Requests())
            if (cmd == 0x21 && payload.size() == 5) {
                uint32_t u = uint32_t(payload[1]) << 24 | payload[2] << 16 | payload[3] << 8 | payload[4];
                float v;
                std::memcpy(&v, &u, 4);
                out.push_back(v);
            }
        return out;
    }
    std::vector<uint8_t> Commands()
    {
        std::vector<uint8_t> out;
        for (auto& [cmd, payload] : Requests())
            out.push_back(cmd);
        return out;
    }
    // The last three requests switch the channel off: stop, 0 V, output off.
    void ExpectEndsSwitchedOff(uint8_t channel)
    {
        auto req = Requests();
        ASSERT_GE(req.size(), 3u);
        const auto& stop = req[req.size() - 3];
        const auto& zero = req[req.size() - 2];
        const auto& off = req[req.size() - 1];
        EXPECT_EQ(stop.first, 0x35);
        EXPECT_EQ(stop.second, (std::vector<uint8_t>{channel, 0, 0, 0, 0, 0}));
        EXPECT_EQ(zero.first, 0x21);
        EXPECT_EQ(zero.second, (std::vector<uint8_t>{channel, 0, 0, 0, 0}));
        EXPECT_EQ(off.first, 0x30);
        EXPECT_EQ(off.second, (std::vector<uint8_t>{channel, 0}));
        auto s = commands->snapshot();
        EXPECT_EQ(s.channel[channel].mode, 0);
        EXPECT_EQ(s.channel[channel].dacMode, 0);
    }

    std::chrono::steady_clock::time_point virtualNow{};
    int eventRounds = 0;
};
}

TEST_F(TuneDac, FindsTheStageGainAndKeepsIt)
{
    dev.TuneResult = "untouched";
    ASSERT_TRUE(dev.TuneDac(1));
    EXPECT_EQ(dev.TuneResult, "untouched");
    EXPECT_FLOAT_EQ(dev.Dac1, 5400.0f);
    EXPECT_FLOAT_EQ(dev.Dac2, -10000.0f);
    EXPECT_FLOAT_EQ(dev.Dac3, 6.0f);
    EXPECT_TRUE(dev.DacKnown);
    auto s = commands->snapshot();
    EXPECT_FLOAT_EQ(s.channel[1].dac2, -10000.0f);
    EXPECT_FLOAT_EQ(s.channel[0].dac2, -12000.0f) << "the other channel is left alone";
    ExpectEndsSwitchedOff(1);
    auto v = Voltages();
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[v.size() - 1], 0.0f);
    EXPECT_EQ(v[v.size() - 2], 0.0f) << "success sends 0 V twice in a row at the end";
    // The reference code went out: trunc(-5000 + 5400) = 400.
    bool sawCode = false;
    for (auto& [cmd, payload] : Requests())
        if (cmd == 0x22)
            sawCode = payload == std::vector<uint8_t>{1, 0x01, 0x90};
    EXPECT_TRUE(sawCode);
    EXPECT_GT(eventRounds, 100) << "the waits let the owner's events run";
}

TEST_F(TuneDac, WarmTecStopsAfterTheFirstMeasurement)
{
    commands->edit([](SimCommandState& s) { s.channel[0].residualVoltage = 0.03f; });
    EXPECT_FALSE(dev.TuneDac(0));
    EXPECT_EQ(dev.TuneResult, "TEC is not thermally stabilized. cannot continue.");
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x35, 0x21, 0x30, 0x16, 0x35, 0x21, 0x30}));
    ExpectEndsSwitchedOff(0);
}

TEST_F(TuneDac, MissingTecIsNotFound)
{
    commands->edit([](SimCommandState& s) { s.channel[0].tecPresent = false; });
    EXPECT_FALSE(dev.TuneDac(0));
    EXPECT_EQ(dev.TuneResult, "TEC is not found. cannot continue.");
    for (uint8_t c : Commands())
        EXPECT_NE(c, 0x23) << "no coefficient is written";
    ExpectEndsSwitchedOff(0);
}

TEST_F(TuneDac, NoBetterThanBeforeRestoresTheOldCoefficient)
{
    // Already tuned: the check comes out exactly as far from 0.5 V as before.
    commands->edit([](SimCommandState& s) { s.channel[0].dac2 = -10000.0f; });
    EXPECT_FALSE(dev.TuneDac(0));
    EXPECT_EQ(dev.TuneResult, "tuning failed. settings not changed");
    EXPECT_FLOAT_EQ(dev.Dac2, -10000.0f);
    EXPECT_FLOAT_EQ(commands->snapshot().channel[0].dac2, -10000.0f);
    ExpectEndsSwitchedOff(0);

    // The controller's first coefficient is 100 codes off and the second already makes up for
    // it at 0.5 V: the one-point estimate would make the check worse, so the old one comes back.
    sim.clearLog();
    commands->edit([](SimCommandState& s) {
        s.channel[0].dac2 = -10200.0f;
        s.channel[0].trueOffset = 5300.0f;
    });
    EXPECT_FALSE(dev.TuneDac(0));
    EXPECT_EQ(dev.TuneResult, "tuning failed. settings not changed");
    EXPECT_FLOAT_EQ(dev.Dac2, -10200.0f);
    EXPECT_TRUE(dev.DacKnown) << "the old coefficient is back in the controller";
    EXPECT_FLOAT_EQ(commands->snapshot().channel[0].dac2, -10200.0f);
    int writes = 0;
    for (uint8_t c : Commands())
        writes += c == 0x23;
    EXPECT_EQ(writes, 2) << "new coefficient, then the old one back";
    ExpectEndsSwitchedOff(0);
}

TEST_F(TuneDac, SilentMeasurementFailsWithAMessage)
{
    sim.setHandler(0x16, [](const SimRequest&) { return std::optional<std::vector<uint8_t>>(); });
    EXPECT_FALSE(dev.TuneDac(0));
    EXPECT_EQ(dev.TuneResult,
              "Command 0x16 (TEC voltage measurement) failed: no reply. Tuning stopped. Settings not changed.");
    // The output was switched off before the measurement; a silent line gets nothing more, and
    // the measurement itself one try.
    EXPECT_EQ(Commands(), (std::vector<uint8_t>{0x35, 0x21, 0x30, 0x16}));
    auto s = commands->snapshot();
    EXPECT_EQ(s.channel[0].mode, 0);
    EXPECT_EQ(s.channel[0].dacMode, 0);
}

TEST_F(TuneDac, MeasurementLostAtTheReferenceCodeWritesNoCoefficient)
{
    // The stage answers the first two measurements and then goes silent on the third.
    auto count = std::make_shared<int>(0);
    auto set = commands;
    sim.setHandler(0x16, [count, set](const SimRequest& r) -> std::optional<std::vector<uint8_t>> {
        if (++*count == 3)   // the third measurement, asked once
            return std::nullopt;
        const uint8_t input = r.payload.at(0);
        const float v = set->measuredTecVoltage(input - 1);
        std::vector<uint8_t> d{input, 0, 0, 0, 0};
        auto f = FloatBytes(v);
        d.insert(d.end(), f.begin(), f.end());
        d.insert(d.end(), 4, 0);
        return SimWithStatus(d);
    });
    EXPECT_FALSE(dev.TuneDac(0));
    EXPECT_EQ(dev.TuneResult,
              "Command 0x16 (TEC voltage measurement) failed: no reply. Tuning stopped. Settings not changed.");
    for (uint8_t c : Commands())
        EXPECT_NE(c, 0x23);
    EXPECT_FLOAT_EQ(commands->snapshot().channel[0].dac2, -12000.0f);
    ExpectEndsSwitchedOff(0);
}

// Any failed read or write ends the tuning before its next write: nothing is computed from a
// value that was not read, the message names the command and the cause, and the controller
// keeps its coefficients (or the message says which one it holds). Every request has one try.
// After a request without a reply only the output is switched off, and only when it may still
// be driven.
TEST_F(TuneDac, AFailedStepStopsTheTuningBeforeItsNextWrite)
{
    using Cmds = std::vector<uint8_t>;
    struct Case {
        uint8_t command;
        int from;              // the command fails from its n-th request on (1 = the first)
        bool silent;           // else refused (status 0x0010)
        int requests;          // how many requests the failed call made (its tries)
        Cmds after;            // what follows them
        float dac2;            // what the controller holds afterwards
        const char* state;     // the end of the message
        bool known;            // the object's coefficients are the controller's afterwards
    };
    const Case cases[] = {
        {0x35, 1, false, 1, {0x35, 0x21, 0x30}, -12000.0f, "Settings not changed.", false},
        // The output is switched off; the stop at the end meets the same silence, and ends it.
        {0x35, 1, true, 1, {0x30, 0x35}, -12000.0f, "Settings not changed.", false},
        {0x16, 1, true, 1, {}, -12000.0f, "Settings not changed.", false},
        {0x16, 2, true, 1, {0x30, 0x35, 0x21, 0x30}, -12000.0f, "Settings not changed.", false},
        {0x24, 1, true, 1, {}, -12000.0f, "Settings not changed.", false},
        {0x24, 1, false, 1, {0x35, 0x21, 0x30}, -12000.0f, "Settings not changed.", false},
        {0x22, 1, false, 1, {0x35, 0x21, 0x30}, -12000.0f, "Settings not changed.", true},
        {0x22, 1, true, 1, {0x30, 0x35, 0x21, 0x30}, -12000.0f, "Settings not changed.", true},
        {0x23, 1, true, 1, {}, -12000.0f, "Whether the controller took the new coefficient dac2 = -10000 is unknown.", false},
        {0x16, 4, true, 1, {0x30, 0x35, 0x21, 0x30}, -10000.0f,
         "The controller keeps the new coefficient dac2 = -10000, not checked.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "command 0x" << std::hex << int(c.command) << " from request "
                                          << std::dec << c.from << (c.silent ? " silent" : " refused"));
        commands->edit([](SimCommandState& s) {
            s.channel[0].dac1 = 5400.0f;
            s.channel[0].dac2 = -12000.0f;
        });
        const SimHandler original = sim.handler(c.command);
        auto seen = std::make_shared<int>(0);
        sim.setHandler(c.command, [=](const SimRequest& r) -> std::optional<std::vector<uint8_t>> {
            if (++*seen < c.from)
                return original(r);
            if (c.silent)
                return std::nullopt;
            return SimWithStatus({}, kSimStatusBadParameters);
        });
        sim.clearLog();
        dev.TuneResult.clear();

        EXPECT_FALSE(dev.TuneDac(0));
        char head[64];
        std::snprintf(head, sizeof head, "Command 0x%02X (", unsigned(c.command));
        EXPECT_EQ(dev.TuneResult.rfind(head, 0), 0u) << dev.TuneResult;
        const std::string cause = c.silent ? "failed: no reply." : "failed: controller status 0x0010 (";
        EXPECT_NE(dev.TuneResult.find(cause), std::string::npos) << dev.TuneResult;
        EXPECT_NE(dev.TuneResult.find(std::string("Tuning stopped. ") + c.state), std::string::npos)
            << dev.TuneResult;

        // What went out after the failed request and its retries.
        const Cmds sent = Commands();
        size_t at = 0;
        for (int n = 0; at < sent.size(); ++at)
            if (sent[at] == c.command && ++n == c.from)
                break;
        ASSERT_LE(at + size_t(c.requests), sent.size());
        EXPECT_EQ(Cmds(sent.begin() + long(at), sent.begin() + long(at) + c.requests), Cmds(size_t(c.requests), c.command));
        EXPECT_EQ(Cmds(sent.begin() + long(at) + c.requests, sent.end()), c.after);

        const auto s = commands->snapshot();
        EXPECT_FLOAT_EQ(s.channel[0].dac1, 5400.0f);
        EXPECT_FLOAT_EQ(s.channel[0].dac2, c.dac2);
        EXPECT_EQ(s.channel[0].dacMode, 0) << "the output is never left driven";
        EXPECT_EQ(dev.DacKnown, c.known);
        if (c.known)
            EXPECT_FLOAT_EQ(dev.Dac2, c.dac2);
        sim.setHandler(c.command, original);
    }
}
