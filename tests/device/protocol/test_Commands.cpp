// The command set against the simulated controller: wire layouts, result rules, the parsing
// rule and the cache.
#include <cmath>
#include <functional>

#include "tests/sim/SimLineMarker.h"
#include "tests/sim/SimLink.h"

namespace {
// sim, dev, commands and Requests used by these tests come from SimLink.
class Commands : public SimLink {};

// One command call and the result rule it follows.
struct RuleCase {
    const char* name;
    char rule;   // 'A', 'W' (rule A for a writer: a refused request fails) or 'S'
    std::function<bool(CKr7700Device&)> call;
};

// Each call uses arguments the simulator answers with plain success, as the first check in the
// test below demands.
std::vector<RuleCase> RuleCases()
{
    return {
        {"WriteAdcCalibrationStep", 'W', [](CKr7700Device& d) { return d.WriteAdcCalibrationStep(5, 1); }},
        {"WriteCalibrationResistance", 'W', [](CKr7700Device& d) { return d.WriteCalibrationResistance(5, 1000); }},
        {"WriteAdcGain", 'W', [](CKr7700Device& d) { return d.WriteAdcGain(5, 3); }},
        {"WriteConversionType", 'W', [](CKr7700Device& d) { return d.WriteConversionType(0, 5); }},
        {"SetOutputVoltage", 'W', [](CKr7700Device& d) { return d.SetOutputVoltage(0, 0.5f); }},
        {"WriteDacCoefficients", 'W', [](CKr7700Device& d) { return d.WriteDacCoefficients(0, 1, 2); }},
        {"WriteVoltageLimit", 'W', [](CKr7700Device& d) { return d.WriteVoltageLimit(0, 5); }},
        {"WriteCurrentSource", 'W', [](CKr7700Device& d) { return d.WriteCurrentSource(0, 2); }},
        {"StoreZReference", 'W', [](CKr7700Device& d) { return d.StoreZReference(); }},
        {"SetTelemetryMask", 'W', [](CKr7700Device& d) { return d.SetTelemetryMask(10, 0x0022); }},
        {"WriteSignalCriterion", 'W', [](CKr7700Device& d) { return d.WriteSignalCriterion(0, 5, 5, 0.2f); }},
        {"ReadDeviceStatus", 'A', [](CKr7700Device& d) { return d.ReadDeviceStatus(nullptr, nullptr, nullptr); }},
        {"SetDacCode", 'S', [](CKr7700Device& d) { return d.SetDacCode(0, 400); }},
        {"SetDacMode", 'S', [](CKr7700Device& d) { return d.SetDacMode(0, 2); }},
        {"WritePidCoefficients", 'S', [](CKr7700Device& d) { return d.WritePidCoefficients(0, 1, 2, 3); }},
        {"WriteBootMode", 'S', [](CKr7700Device& d) { return d.WriteBootMode(0, 3, 300, 5); }},
        {"WriteMemoryByte", 'S', [](CKr7700Device& d) { return d.WriteMemoryByte(4, 0, 0x0C); }},
        {"WriteInterfaceSettings", 'S', [](CKr7700Device& d) { return d.WriteInterfaceSettings(0, 1, 0); }},
        {"ResetDevice", 'S', [](CKr7700Device& d) { return d.ResetDevice(); }},
        {"SetNetworkAddress", 'S', [](CKr7700Device& d) { return d.SetNetworkAddress(1); }},
    };
}
}

TEST_F(Commands, ResultRulesOnDeviceErrorAndUnknownCommand)
{
    // For each call the status word gets one extra bit at a time, and the result is checked
    // against the call's rule.
    for (const RuleCase& c : RuleCases()) {
        SCOPED_TRACE(c.name);
        // Faults from the previous case would otherwise spoil the plain-success check.
        sim.clearFaults();
        EXPECT_TRUE(c.call(dev)) << "plain success";
        // With bit 0x0040, calls under rule S fail while A and W pass; GetErrorFlags then holds
        // exactly that bit.
        sim.setFaults(SimFaults{.extraStatusBits = 0x0040});
        EXPECT_EQ(c.call(dev), c.rule != 'S') << "another device error: rule A passes, rule S fails";
        EXPECT_EQ(dev.GetErrorFlags(), 0x0040u);
        // With 0x0010 only a reader under rule A passes.
        sim.setFaults(SimFaults{.extraStatusBits = 0x0010});
        EXPECT_EQ(c.call(dev), c.rule == 'A') << "refused: a reader under rule A passes, a writer fails";
        EXPECT_EQ(dev.GetErrorFlags(), 0x0010u);
        // 0x0002 makes every call fail, whatever its rule.
        sim.setFaults(SimFaults{.extraStatusBits = 0x0002});
        EXPECT_FALSE(c.call(dev)) << "unknown command fails under both rules";
    }
    sim.clearFaults();
}

TEST_F(Commands, DeviceErrorStillFillsOutputsUnknownCommandDoesNot)
{
    float kp = -1, ki = -1, kd = -1;
    // With 0x0004 the call fails, but the reply's coefficients 10, 0.5 and 1 are still written
    // out.
    sim.setFaults(SimFaults{.extraStatusBits = 0x0004});
    EXPECT_FALSE(dev.ReadPidCoefficients(0, &kp, &ki, &kd));
    EXPECT_EQ(kp, 10.0f);
    EXPECT_EQ(ki, 0.5f);
    EXPECT_EQ(kd, 1.0f);

    // The outputs are reset to -1 so the next check can show them left alone.
    kp = ki = kd = -1;
    sim.setFaults(SimFaults{.extraStatusBits = 0x0002});
    EXPECT_FALSE(dev.ReadPidCoefficients(0, &kp, &ki, &kd));
    EXPECT_EQ(kp, -1.0f);
    EXPECT_EQ(ki, -1.0f);
    EXPECT_EQ(kd, -1.0f);
}

TEST_F(Commands, SetRegulationModeCachesTheSetpointEvenWithoutReply)
{
    // No reply comes, yet Setpoint[0] takes the 300 given.
    sim.setFaults(SimFaults{.silent = true});
    dev.Setpoint[0] = 0;
    EXPECT_FALSE(dev.SetRegulationMode(0, 3, 300.0f, 2));
    EXPECT_TRUE(dev.GetErrorFlags() & kErrNoReply);
    EXPECT_EQ(dev.Setpoint[0], 300.0f);
    // SimReadSoFar finds two frames sent through port slot 0's handle.
    EXPECT_EQ(SimReadSoFar(sim, dev.GetPortSlot(0)->Handle).frames.size(), 2u);
    // Mode 4 on channel 1 fails as well and leaves its setpoint at 0.
    EXPECT_FALSE(dev.SetRegulationMode(1, 4, 2.5f, 1));
    EXPECT_EQ(dev.Setpoint[1], 0.0f) << "voltage mode is no setpoint";
}

TEST_F(Commands, ReplyAboutAnotherChannelFailsAndCachesNothing)
{
    // A controller that answers every 0x34/0x3B/0x3D about channel 1.
    sim.setHandler(0x34, [](const SimRequest&) {
        std::vector<uint8_t> d{1};
        auto f = FloatBytes(310.0f);
        d.insert(d.end(), f.begin(), f.end());
        auto g = FloatBytes(0.5f);
        d.insert(d.end(), g.begin(), g.end());
        d.push_back(4);
        d.push_back(5);
        return std::optional(SimWithStatus(d));
    });
    // The 0x3B reply holds channel 1, mode 4, value 1.25, then bytes 0 and 30. StartDelay[1]
    // becomes 30, which shows the high byte comes first.
    sim.setHandler(0x3B, [](const SimRequest&) {
        std::vector<uint8_t> d{1, 4};
        auto f = FloatBytes(1.25f);
        d.insert(d.end(), f.begin(), f.end());
        d.push_back(0);
        d.push_back(30);
        return std::optional(SimWithStatus(d));
    });
    // The 0x3D reply holds channel 1, limits 260 and 340, then 9 seconds.
    sim.setHandler(0x3D, [](const SimRequest&) {
        std::vector<uint8_t> d{1};
        for (float v : {260.0f, 340.0f}) {
            auto f = FloatBytes(v);
            d.insert(d.end(), f.begin(), f.end());
        }
        d.push_back(9);
        return std::optional(SimWithStatus(d));
    });
    // Both channels' caches are zeroed so that any write to them shows.
    for (int i = 0; i < 2; ++i)
        dev.Setpoint[i] = dev.ConstantVoltage[i] = dev.TempMin[i] = dev.TempMax[i] = 0, dev.StartDelay[i] = 0;

    // Asked about channel 0: the answer is not about what was asked.
    float sp = -1, dv = -1;
    uint8_t d1 = 0, d2 = 0;
    // The reply names channel 1 while channel 0 was asked, so the call fails with exactly
    // kErrBadReply.
    EXPECT_FALSE(dev.ReadRegulation(0, &sp, &dv, &d1, &d2));
    EXPECT_EQ(dev.GetErrorFlags(), kErrBadReply);
    EXPECT_EQ(sp, -1.0f);
    uint8_t mode = 9;
    float value = -1;
    uint16_t delay = 0;
    EXPECT_FALSE(dev.ReadBootMode(0, &mode, &value, &delay));
    // Each reader leaves its outputs as they were: mode keeps 9 and lo keeps -1.
    EXPECT_EQ(mode, 9);
    float lo = -1, hi = -1;
    uint8_t seconds = 0;
    EXPECT_FALSE(dev.ReadTemperatureLimits(0, &lo, &hi, &seconds));
    EXPECT_EQ(lo, -1.0f);
    float written = 295.0f;
    // written is both input and output; its 295 survives the failed write.
    EXPECT_FALSE(dev.WriteSetpoint(0, &written, &dv, &d1, &d2));
    EXPECT_EQ(written, 295.0f);
    // No cache of either channel changed.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dev.Setpoint[i], 0.0f);
        EXPECT_EQ(dev.ConstantVoltage[i], 0.0f);
        EXPECT_EQ(dev.TempMin[i], 0.0f);
        EXPECT_EQ(dev.StartDelay[i], 0);
    }

    // Asked about channel 1: the cache of channel 1 follows the reply.
    ASSERT_TRUE(dev.ReadRegulation(1, &sp, &dv, &d1, &d2));
    EXPECT_EQ(sp, 310.0f);
    EXPECT_EQ(dev.Setpoint[1], 310.0f);
    ASSERT_TRUE(dev.ReadBootMode(1, &mode, &value, &delay));
    EXPECT_EQ(dev.ConstantVoltage[1], 1.25f);
    EXPECT_EQ(dev.StartDelay[1], 30);
    ASSERT_TRUE(dev.ReadTemperatureLimits(1, &lo, &hi, &seconds));
    EXPECT_EQ(dev.TempMin[1], 260.0f);
    EXPECT_EQ(dev.TempMax[1], 340.0f);
    // Channel 0's cache stays untouched by channel 1's replies.
    EXPECT_EQ(dev.TempMax[0], 0.0f);

    // The writer of the limits caches by its argument, and only when the reply may be read.
    ASSERT_TRUE(dev.WriteTemperatureLimits(0, 250.0f, 350.0f, 20));
    EXPECT_EQ(dev.TempMin[0], 250.0f);
    // With the unknown-command bit the write fails, and TempMin[0] keeps 250 instead of taking
    // 200.
    sim.setFaults(SimFaults{.extraStatusBits = 0x0002});
    EXPECT_FALSE(dev.WriteTemperatureLimits(0, 200.0f, 360.0f, 20));
    EXPECT_EQ(dev.TempMin[0], 250.0f);
}

TEST_F(Commands, ReadZResultWithStatusOnlyIsTrueAndLeavesOutputs)
{
    // With no result ready the reply carries only the status word; ReadZResult still returns true
    // and writes nothing.
    commands->edit([](SimCommandState& s) { s.zResultReady = false; });
    uint8_t ch = 9;
    float r = -1, z = -1, tau = -1;
    EXPECT_TRUE(dev.ReadZResult(&ch, &r, &z, &tau));
    EXPECT_EQ(ch, 9);
    EXPECT_EQ(r, -1.0f);

    commands->edit([](SimCommandState& s) {
        s.zResultReady = true;
        s.zChannel = 1;
    });
    // A ready result for channel 1 gives r 1.95 and tau 12.5.
    EXPECT_TRUE(dev.ReadZResult(&ch, &r, &z, &tau));
    EXPECT_EQ(ch, 1);
    EXPECT_FLOAT_EQ(r, 1.95f);
    EXPECT_FLOAT_EQ(tau, 12.5f);

    // A frame too short even for the status word, or one cut inside the fields, brings no
    // result and fails as a bad reply.
    for (const std::vector<uint8_t>& reply : {std::vector<uint8_t>{0x00}, std::vector<uint8_t>{0x01, 0x3F, 0x00, 0x00}}) {
        // The reply goes out exactly as given, without SimWithStatus.
        sim.setHandler(0x3E, [reply](const SimRequest&) { return std::optional(reply); });
        // Outputs are reset before each call so untouched ones show.
        ch = 9, r = -1;
        EXPECT_FALSE(dev.ReadZResult(&ch, &r, &z, &tau));
        EXPECT_TRUE(dev.GetErrorFlags() & kErrBadReply);
        EXPECT_EQ(ch, 9);
        EXPECT_EQ(r, -1.0f);
    }
}

TEST_F(Commands, ReadZResultTellsACompleteReplyFromAShortOne)
{
    // Data bytes of the reply before the status word: only channel plus three floats is a result.
    const struct { size_t bytes; bool complete; } cases[] = {{0, false}, {1, false}, {5, false}, {12, false}, {13, true}};
    for (const auto& c : cases) {
        commands->edit([&](SimCommandState& s) {
            s.zResultReady = true;
            s.zChannel = 1;
            s.zResultBytes = c.bytes;
        });
        uint8_t ch = 9;
        float r = -1, z = -1, tau = -1;
        // complete starts as the wrong answer, so only a write by ReadZResult passes the check.
        bool complete = !c.complete;
        const bool ok = dev.ReadZResult(&ch, &r, &z, &tau, &complete);
        EXPECT_EQ(complete, c.complete) << c.bytes << " data bytes";
        if (c.complete) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(ch, 1);
            EXPECT_FLOAT_EQ(r, 1.95f);
            EXPECT_FLOAT_EQ(z, 2.6e-3f);
            EXPECT_FLOAT_EQ(tau, 12.5f);
        } else {
            // An incomplete reply leaves the outputs as they were.
            EXPECT_EQ(ch, 9) << c.bytes << " data bytes";
            EXPECT_EQ(r, -1.0f);
            EXPECT_EQ(tau, -1.0f);
        }
    }
    // No reply at all is never complete.
    sim.setFaults(SimFaults{.silent = true});
    bool complete = true;
    // Null outputs are passed; only complete is looked at.
    EXPECT_FALSE(dev.ReadZResult(nullptr, nullptr, nullptr, nullptr, &complete));
    EXPECT_FALSE(complete);
}

TEST_F(Commands, InterfaceSettingsGoInWireOrderAndComeBackInMethodOrder)
{
    // Arguments iface 1, baud 4 and wake 0 go out as 01 00 04, with the wake byte before the baud
    // byte.
    ASSERT_TRUE(dev.WriteInterfaceSettings(1, 4, 0));
    auto req = Requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].second, (std::vector<uint8_t>{0x01, 0x00, 0x04}));
    uint8_t iface = 9, baud = 9, wake = 9;
    // The reader gives the values back in the writer's argument order.
    ASSERT_TRUE(dev.ReadInterfaceSettings(&iface, &baud, &wake));
    EXPECT_EQ(iface, 1);
    EXPECT_EQ(baud, 4);
    EXPECT_EQ(wake, 0);
}

TEST_F(Commands, DisplaySettingsCacheTheByteThatCameBack)
{
    // Every 0x54 request is answered with display byte 0x02, whatever was written.
    sim.setHandler(0x54, [](const SimRequest&) { return std::optional(SimWithStatus({0x02})); });
    // Both caches start at 9 so that their change shows.
    dev.StartScreen = 9;
    dev.TemperatureUnits = 9;
    uint8_t back = 0;
    // Another byte than the one written: the write is not done, and the controller shows in the
    // byte it holds.
    EXPECT_FALSE(dev.WriteDisplaySettings(0x13, &back));
    EXPECT_TRUE(dev.HeldOtherValue());
    EXPECT_EQ(back, 0x02);
    // The caches follow the 0x02 that came back, not the 0x13 written: StartScreen 2 and
    // TemperatureUnits 0.
    EXPECT_EQ(dev.StartScreen, 2);
    EXPECT_EQ(dev.TemperatureUnits, 0);
}

// A writer whose reply gives the written value back: a reply that is whole but carries another
// value says the controller holds that one, and the write is not reported as done.
TEST_F(Commands, AWriteAnsweredWithAnotherValueIsNotDone)
{
    struct Case {
        const char* name;
        // existing comments name the byte and the outputs; the expected texts hold the value the
        // simulator put back.
        size_t echoByte;   // the reply byte the controller changes
        std::function<bool(CKr7700Device&)> call;
        std::function<bool(CKr7700Device&)> outputsHeld;   // the outputs hold what came back
        const char* told;
    };
    // These outputs are shared by reference between each call and its check.
    uint8_t enable = 0, display = 0, op = 0, prog = 0, line = 0, b1 = 0, b2 = 0;
    float setpoint = 0, value = 0, deviation = 0;
    uint16_t time = 0;
    const Case cases[] = {
        {"WriteDigitalOutput 1", 0, [&](CKr7700Device& d) { enable = 1; return d.WriteDigitalOutput(&enable); },
         [&](CKr7700Device&) { return enable == 0; }, "output enable 0, not 1"},
        {"WriteDisplaySettings 0x05", 0, [&](CKr7700Device& d) { return d.WriteDisplaySettings(0x05, &display); },
         [&](CKr7700Device& d) { return display == 0x04 && d.StartScreen == 4; }, "display byte 0x04, not 0x05"},
        {"WriteSetpoint 1 300.5", 1,
         [&](CKr7700Device& d) { setpoint = 300.5f; return d.WriteSetpoint(1, &setpoint, &deviation, &b1, &b2); },
         [&](CKr7700Device& d) { return setpoint == 75.125f && d.Setpoint[1] == 75.125f; }, "setpoint 75.125 K, not 300.5 K"},
        {"ProgramLine: write a line", 3,
         [&](CKr7700Device& d) {
             op = 0, prog = 3, line = 5, value = 2.5f, time = 600, b1 = 0x31, b2 = 7;
             return d.ProgramLine(&op, &prog, &line, &value, &time, &b1, &b2);
         },
         [&](CKr7700Device&) { return value == 10.0f && time == 600; }, "line 10, 600, 0x31, 7, not 2.5, 600, 0x31, 7"},
        {"ProgramLine: set a program's status", 2,
         [&](CKr7700Device& d) {
             // Operation 2 sets program 3's status to 0.
             op = 2, prog = 3, line = 0, value = 0, time = 0, b1 = 0, b2 = 0;
             return d.ProgramLine(&op, &prog, &line, &value, &time, &b1, &b2);
         },
         [&](CKr7700Device&) { return line == 1; }, "status 1, not 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        // Plain success comes first; the failure text is printed if it does not.
        EXPECT_TRUE(c.call(dev)) << dev.LastFailureText();
        EXPECT_FALSE(dev.HeldOtherValue());
        sim.setFaults(SimFaults{.otherEcho = true, .echoByte = c.echoByte});
        EXPECT_FALSE(c.call(dev));
        // GetErrorFlags then holds exactly kErrBadReply.
        EXPECT_EQ(dev.GetErrorFlags(), kErrBadReply);
        EXPECT_NE(dev.GetErrorFlags() & kErrMaskFatal, 0u) << "every caller's mask sees it";
        EXPECT_TRUE(dev.HeldOtherValue());
        // The text names the value held and the value written.
        EXPECT_EQ(dev.LastFailureText(), std::string("the controller holds another value: ") + c.told);
        EXPECT_TRUE(c.outputsHeld(dev));
        // The next call's failure is its own.
        sim.setFaults(SimFaults{.shortBy = 1});
        uint8_t out = 0;
        EXPECT_FALSE(dev.ReadDigitalOutput(&out));
        EXPECT_FALSE(dev.HeldOtherValue());
        EXPECT_EQ(dev.LastFailureText(), "reply too short or for another channel, input, program or line");
    }
    sim.clearFaults();
}

TEST_F(Commands, ValuesWrittenAreReadBack)
{
    float kp = 0, ki = 0, kd = 0;
    ASSERT_TRUE(dev.WritePidCoefficients(1, 4.5f, 0.25f, 2.0f));
    ASSERT_TRUE(dev.ReadPidCoefficients(1, &kp, &ki, &kd));
    EXPECT_EQ(kp, 4.5f);
    EXPECT_EQ(kd, 2.0f);

    float sp = 301.5f, dv = 0;
    uint8_t d1 = 0, d2 = 0;
    // WriteSetpoint writes the echoed value into its input, and Setpoint[1] follows it.
    ASSERT_TRUE(dev.WriteSetpoint(1, &sp, &dv, &d1, &d2));
    EXPECT_EQ(sp, 301.5f);
    EXPECT_EQ(dev.Setpoint[1], 301.5f);
    // The criterion 7, 8, 0.3 comes back through ReadRegulation's last three outputs.
    ASSERT_TRUE(dev.WriteSignalCriterion(1, 7, 8, 0.3f));
    ASSERT_TRUE(dev.ReadRegulation(1, &sp, &dv, &d1, &d2));
    EXPECT_EQ(d1, 7);
    EXPECT_EQ(d2, 8);
    EXPECT_FLOAT_EQ(dv, 0.3f);

    // After writing and reading boot mode 3, 290 and 12, the caches hold 290 and 12 as well.
    ASSERT_TRUE(dev.WriteBootMode(0, 3, 290.0f, 12));
    uint8_t mode = 0;
    float value = 0;
    uint16_t delay = 0;
    ASSERT_TRUE(dev.ReadBootMode(0, &mode, &value, &delay));
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(value, 290.0f);
    EXPECT_EQ(delay, 12);
    EXPECT_EQ(dev.Setpoint[0], 290.0f);
    EXPECT_EQ(dev.StartDelay[0], 12);

    // Byte 0x5A is written to area 4 at 0x0010 and read back.
    ASSERT_TRUE(dev.WriteMemoryByte(4, 0x0010, 0x5A));
    uint8_t byte = 0;
    ASSERT_TRUE(dev.ReadMemoryByte(4, 0x0010, &byte));
    EXPECT_EQ(byte, 0x5A);

    uint8_t op = 0, prog = 3, line = 49, modeNext = 0x31, nextLine = 7;
    float val = 305.25f;
    uint16_t time = 600;
    ASSERT_TRUE(dev.ProgramLine(&op, &prog, &line, &val, &time, &modeNext, &nextLine));
    op = 1, val = -1, time = 0, modeNext = 0, nextLine = 0;
    ASSERT_TRUE(dev.ProgramLine(&op, &prog, &line, &val, &time, &modeNext, &nextLine));
    EXPECT_EQ(val, 305.25f);
    EXPECT_EQ(time, 600);
    EXPECT_EQ(modeNext, 0x31);
    EXPECT_EQ(nextLine, 7);
    // The line lives where the controller's memory keeps it.
    ASSERT_TRUE(dev.ReadMemoryByte(0, 3 * 400 + 16 + 49 * 8 + 6, &byte));
    EXPECT_EQ(byte, 0x31);

    uint8_t out = 1;
    ASSERT_TRUE(dev.WriteDigitalOutput(&out));
    out = 0;
    ASSERT_TRUE(dev.ReadDigitalOutput(&out));
    EXPECT_EQ(out, 1);
    // Input 1's nibbles 0x5A come back through ReadDigitalInput.
    ASSERT_TRUE(dev.WriteDigitalInput(1, 0x5A));
    uint8_t input = 1, nibbles = 0;
    ASSERT_TRUE(dev.ReadDigitalInput(&input, &nibbles));
    EXPECT_EQ(nibbles, 0x5A);

    // Coefficient 2 of channel 1 and conversion type 5 are read back together by
    // ReadThermistorSettings.
    ASSERT_TRUE(dev.WriteConversionCoefficient(1, 2, 1.5e-7f));
    ASSERT_TRUE(dev.WriteConversionType(1, 5));
    uint8_t type = 0;
    float coefficient = 0;
    ASSERT_TRUE(dev.ReadThermistorSettings(1, 2, &type, &coefficient));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(coefficient, 1.5e-7f);
    auto req = Requests();
    EXPECT_EQ(req.back().second, (std::vector<uint8_t>{6, 2})) << "channel 2 is selector 6";
}

TEST_F(Commands, DeviceStatusRecordsHoldEveryFlag)
{
    // Mode 3 with setpoint 300 starts channel 0.
    ASSERT_TRUE(dev.SetRegulationMode(0, 3, 300.0f, 1));
    commands->edit([](SimCommandState& s) {
        // The device byte 0x11 is set, and channel 0's temperature is 290.
        s.deviceByte = 0x11;
        s.channel[0].temperature = 290.0f;
    });
    // Every field starts at 9, so each one is shown written.
    TDeviceStatus d{9, 9, 9, 9, 9};
    TChannelStatus c1{}, c2{};
    ASSERT_TRUE(dev.ReadDeviceStatus(&d, &c1, &c2));
    // Of the five device flags, 0x11 sets exactly isEEPROM and isKR7707.
    EXPECT_EQ(d.isEEPROM, 1);
    EXPECT_EQ(d.isPCF8574DataLcd, 0);
    EXPECT_EQ(d.isPCF8574CntrlLcd, 0);
    EXPECT_EQ(d.isRTCDS1307, 0);
    EXPECT_EQ(d.isKR7707, 1);
    EXPECT_EQ(c1.Running, 1);
    EXPECT_EQ(c1.Heating, 1);
    EXPECT_EQ(c1.ChlPresent, 1);
    EXPECT_EQ(c1.RunPRG, 0);
    EXPECT_EQ(c1.Mode, 3);
    // The second channel was never started, so it stays idle in mode 0.
    EXPECT_EQ(c2.Running, 0);
    EXPECT_EQ(c2.Mode, 0);
}

TEST_F(Commands, RawReadersCopyTheReplyWithItsStatusBytes)
{
    uint8_t raw[64] = {};
    ASSERT_TRUE(dev.ReadFirmware(raw));
    EXPECT_STREQ(reinterpret_cast<char*>(raw), "KR7700 v2.340");
    uint8_t idRaw[64] = {};
    uint16_t id = 0;
    // The id 0x7700 with 0x77 as the first raw byte shows the high byte comes first.
    ASSERT_TRUE(dev.ReadId(idRaw, &id));
    EXPECT_EQ(id, 0x7700);
    EXPECT_EQ(idRaw[0], 0x77);
    TWakePacket p;
    // ReadIdRaw sets ReplyLength to 4 and copies the same four bytes as ReadId.
    InitPacket(p);
    uint8_t viaPacket[64] = {};
    ASSERT_TRUE(dev.ReadIdRaw(p, viaPacket));
    EXPECT_EQ(p.ReplyLength, 4);
    EXPECT_EQ(0, std::memcmp(viaPacket, idRaw, 4));
}

TEST_F(Commands, MeasureInputReportsTheStageAndTheThermistor)
{
    commands->edit([](SimCommandState& s) { s.channel[1].temperature = 298.15f; });
    uint32_t raw = 0;
    float value = 0, kelvin = 0;
    // Input 6 gives a value near 10000 and reports channel 1's 298.15 K.
    ASSERT_TRUE(dev.MeasureInput(6, &raw, &value, &kelvin));
    EXPECT_NEAR(value, 10000.0f, 1.0f);
    EXPECT_FLOAT_EQ(kelvin, 298.15f);
    // After DAC 0 is set to mode 2 and code 400, input 1 measures 0.5.
    ASSERT_TRUE(dev.SetDacMode(0, 2));
    ASSERT_TRUE(dev.SetDacCode(0, 400));
    ASSERT_TRUE(dev.MeasureInput(1, &raw, &value, &kelvin));
    EXPECT_FLOAT_EQ(value, 0.5f);
}
