// The plain logic of the limits, boot mode, criterion, voltage limit and digital input-output
// pages against the simulated controller: which frames go out in which order, what comes back
// into the page, and how each failure is named.
#include <cmath>

#include "tests/pages/PagesTestSupport.h"
#include "app/pages/settings/BootModeLogic.h"
#include "app/pages/settings/CriterionLogic.h"
#include "app/pages/settings/KR7707Logic.h"
#include "app/pages/settings/TemperatureLimitLogic.h"
#include "app/pages/settings/VoltageLimitRead.h"
#include "tests/sim/SimLineMarker.h"
#include "tests/sim/SimLink.h"

namespace {
using Cmds = std::vector<uint8_t>;

// Each test drives one page's logic over the fixture's link to the simulated controller. State()
// returns the simulated command state by value, so a test can check what a write left inside the
// controller without holding a live reference.
class SettingsLogic : public SimLink {
protected:
    SimCommandState State() { return commands->snapshot(); }
};

// ---------------------------------------------------------------- temperature limits

TEST_F(SettingsLogic, TemperatureLimitsAreReadPerChannelAndWrittenWithReadBack)
{
    // Only channel index 1 is set here. Channel index 0 keeps the simulator's own values, which is
    // why its Tmin is expected as 253.15 below.
    commands->edit([](SimCommandState& s) {
        s.channel[1].tmin = 233.15f;
        s.channel[1].tmax = 373.15f;
        s.channel[1].timeLimit = 200;
    });
    TTemperatureLimitLogic logic(dev);
    // Read sends one 0x3D per channel, channel index 0 first.
    const TTemperatureLimitRead read = logic.Read();
    ASSERT_TRUE(read.Channel[0] && read.Channel[1]);
    EXPECT_FLOAT_EQ(read.Channel[0]->Tmin, 253.15f);
    EXPECT_FLOAT_EQ(read.Channel[1]->Tmax, 373.15f);
    EXPECT_EQ(read.Channel[1]->TimeLimit, 200) << "the time byte is unsigned";
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x3D, 0x3D}));
    EXPECT_TRUE(read.Problems.isEmpty());

    // Clears the log so only the Apply's frames are counted.
    sim.clearLog();
    // Apply writes both channels with 0x3C, then reads both back with 0x3D. Each write payload is
    // the channel index byte, the two floats and the time byte. Time 200 checks that a value above
    // 127 survives the round trip as unsigned.
    const TTemperatureLimitApply applied = logic.Apply({{{250.1f, 350.2f, 10}, {240.0f, 360.0f, 200}}});
    EXPECT_TRUE(applied.Saved) << applied.Problems.join("; ");
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x3C, 0x3C, 0x3D, 0x3D}));
    EXPECT_EQ(PayloadsOf(sim, 0x3C)[0], Bytes({0x00}, {250.1f, 350.2f}, {10}));
    EXPECT_EQ(PayloadsOf(sim, 0x3C)[1], Bytes({0x01}, {240.0f, 360.0f}, {200}));
    // The read-back matching is not enough; the simulated controller itself must hold the written
    // time.
    EXPECT_EQ(State().channel[1].timeLimit, 200);
}

// Every case breaks only channel index 0, which the problem text names "Channel 1": channels are
// shown one-based. Channel index 1 always gets valid limits, so exactly one problem is expected.
TEST_F(SettingsLogic, TemperatureLimitsThatCannotBeRightAreRefusedBeforeAnythingIsSent)
{
    const struct {
        const char* what;
        TTemperatureLimits ch0;
    } cases[] = {
        {"min equals max", {300.0f, 300.0f, 10}},
        {"min above max", {310.0f, 300.0f, 10}},
        {"time 0", {250.0f, 300.0f, 0}},
        {"not a number", {std::nanf(""), 300.0f, 10}},
    };
    for (const auto& c : cases) {
        sim.clearLog();
        // A fresh logic object per case, so nothing carries over from an earlier case.
        const TTemperatureLimitApply r = TTemperatureLimitLogic(dev).Apply({{c.ch0, {250.0f, 350.0f, 10}}});
        EXPECT_TRUE(r.Refused) << c.what;
        EXPECT_FALSE(r.Saved) << c.what;
        ASSERT_EQ(r.Problems.size(), 1) << c.what;
        EXPECT_TRUE(r.Problems[0].startsWith("Channel 1: ")) << c.what << ": " << r.Problems[0];
        // A refusal is decided before the link is used, so no frame may reach the simulator.
        EXPECT_TRUE(FramesSoFar().empty()) << c.what;
    }
}

TEST_F(SettingsLogic, ALimitReplyThatFailsNamesChannelAndCauseAndNoReplyStopsTheSequence)
{
    // ch0 and ch1 tell which channels still came back. frames is how many request frames the
    // simulator took in. stopped tells whether the read gave up on the remaining channels.
    struct Case {
        const char* what;
        std::function<void(SimController&)> breakIt;
        bool ch0, ch1;
        size_t frames;
        const char* problem;   // part of the one problem line
        bool stopped;
    };
    // Silence stops the sequence, as the first two cases show with 1 and 2 frames. A status-only
    // reply or a reply to another command fails only that channel, and the next channel is still
    // asked (2 frames, not stopped).
    const Case cases[] = {
        {"silent controller", [](SimController& s) { s.setFaults({.silent = true}); }, false, false, 1,
         "Channel 1: temperature limits (Min T, Max T, time limit) not read: no reply", true},
        {"channel 2 silent", [](SimController& s) { SilentFor(s, 0x3D, 0, 1); }, true, false, 2,
         "Channel 2: temperature limits (Min T, Max T, time limit) not read: no reply", true},
        {"status-only reply for channel 1", [](SimController& s) { StatusFor(s, 0x3D, 0, 0, 0x0010); }, false, true, 2,
         "Channel 1: temperature limits (Min T, Max T, time limit) not read: controller status 0x0010 (Error in "
         "parameters or command format)",
         false},
        {"reply to another command", [](SimController& s) { s.setFaults({.replyCommand = uint8_t(0x3E)}); }, false, false,
         2, "reply to another command", false},
    };
    for (const Case& c : cases) {
        // Clearing faults and reinstalling the command handlers undoes the previous case's
        // intercepts, so each case starts from a working controller.
        sim.clearFaults();
        InstallCommandSet(sim);
        c.breakIt(sim);
        sim.clearLog();
        const TTemperatureLimitRead read = TTemperatureLimitLogic(dev).Read();
        EXPECT_EQ(read.Channel[0].has_value(), c.ch0) << c.what;
        EXPECT_EQ(read.Channel[1].has_value(), c.ch1) << c.what;
        // Counted on the port's handle, so retries of a silent request would also show up in the
        // count.
        EXPECT_EQ(SimReadSoFar(sim, dev.GetPortSlot(0)->Handle).frames.size(), c.frames) << c.what;
        ASSERT_FALSE(read.Problems.isEmpty()) << c.what;
        EXPECT_TRUE(read.Problems[0].contains(QString::fromUtf8(c.problem))) << c.what << ": " << read.Problems[0];
        // Stopped carries text only when the read was cut short.
        EXPECT_EQ(!read.Stopped.isEmpty(), c.stopped) << c.what;
    }
}

// The intercept answers channel index 1's write with a bare "done" status but does not apply it.
// StatusFor makes channel index 0's write fail with status 0x0010.
TEST_F(SettingsLogic, LimitsTheControllerDidNotTakeAreReportedPerChannel)
{
    // Channel 2 is answered "done" but keeps its old limits; channel 1 refuses.
    Intercept(sim, 0x3C, 0, 1, [](const SimRequest&, const SimHandler&) { return SimWithStatus({}); });
    StatusFor(sim, 0x3C, 0, 0, 0x0010);
    // Problems come out in channel order: the refused write first, then the read-back mismatch.
    const TTemperatureLimitApply r = TTemperatureLimitLogic(dev).Apply({{{250.0f, 350.0f, 10}, {240.0f, 360.0f, 20}}});
    EXPECT_FALSE(r.Saved);
    ASSERT_EQ(r.Problems.size(), 2) << r.Problems.join("; ");
    EXPECT_TRUE(r.Problems[0].startsWith("Channel 1: temperature limits not written: controller status 0x0010"));
    EXPECT_TRUE(r.Problems[1].startsWith("Channel 2: the controller kept other values"));
    // A channel whose write failed is not read back, so only one 0x3D follows the two writes.
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x3C, 0x3C, 0x3D})) << "only the written channel is read back";
}

// ---------------------------------------------------------------- boot mode

TEST_F(SettingsLogic, BootModeIsReadInTheControllersOrderAndKeepsWhatWasRead)
{
    // Channel index 0 gets a start delay of 300, wider than a byte. The test checks it comes back
    // unchanged.
    commands->edit([](SimCommandState& s) {
        s.displayByte = 0x12;
        s.channel[0].bootMode = 1, s.channel[0].bootValue = 7.0f, s.channel[0].startDelay = 300;
        s.channel[1].bootMode = 3, s.channel[1].bootValue = 310.0f, s.channel[1].startDelay = 12;
        s.channel[1].setpoint = 305.0f;
    });
    const TBootModeRead read = TBootModeLogic(dev).Read();
    // The display byte is read first, then both channels' limits, then 0x34 and 0x3B per channel.
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x54, 0x3D, 0x3D, 0x34, 0x3B, 0x34, 0x3B}));
    ASSERT_TRUE(read.Display);
    EXPECT_EQ(*read.Display, 0x12);
    ASSERT_TRUE(read.Channel[0].Start && read.Channel[1].Start);
    EXPECT_EQ(read.Channel[0].Start->Delay, 300) << "a delay over 255 comes back as it is";
    EXPECT_EQ(read.Channel[1].Start->Mode, 3);
    EXPECT_FLOAT_EQ(*read.Channel[1].Setpoint, 305.0f);
    // The channel's limits are part of the boot-mode read. Channel index 0 keeps the simulator's
    // values here.
    EXPECT_FLOAT_EQ(read.Channel[0].Limits->Tmin, 253.15f);
}

TEST_F(SettingsLogic, BootModeApplyWritesDisplayAndBothModesThenReadsThemBack)
{
    TBootModeInput in;
    // Screen 2 with Units 1 is expected to go out as display byte 0x12.
    in.Screen = 2;
    in.Units = 1;
    // Channel index 0 is idle (mode 0): its Delay 99 and other fields must not reach the
    // controller.
    in.Channels[0] = {.Mode = 0, .Program = 3, .Delay = 99, .TRegulationK = 300, .PidK = 300, .Volts = 1};
    in.Channels[1] = {.Mode = 2, .Program = 0, .Delay = 45, .TRegulationK = 300.0, .PidK = 280, .Volts = 0};
    const TBootModeApply r = TBootModeLogic(dev).Apply(in);
    EXPECT_TRUE(r.Saved) << r.Problems.join("; ");
    // One display write. 0x3B is used four times: two mode writes, then two mode reads.
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x54, 0x3B, 0x3B, 0x3B, 0x3B}));
    EXPECT_EQ(PayloadsOf(sim, 0x54)[0], (std::vector<uint8_t>{0x12}));
    const auto modes = PayloadsOf(sim, 0x3B);
    // The third 0x3B payload is a one-byte read request for channel index 0.
    EXPECT_EQ(modes[0], Bytes({0x00, 0x00}, {0.0f}, {0x00, 0x00})) << "idle goes out with value 0 and delay 0";
    EXPECT_EQ(modes[1], Bytes({0x01, 0x02}, {300.0f}, {0x00, 45})) << "the delay goes back for every mode but idle";
    EXPECT_EQ(modes[2], (std::vector<uint8_t>{0x00}));
    // DisplayBack holds the byte the controller reported after the write.
    ASSERT_TRUE(r.DisplayBack);
    EXPECT_EQ(*r.DisplayBack, 0x12);
}

// A display byte answered with another one was not written: the page says which byte the
// controller holds and shows in that one.
TEST_F(SettingsLogic, BootModeApplyTellsADisplayByteAnsweredWithAnother)
{
    TBootModeInput in;
    in.Screen = 2;
    in.Units = 1;
    in.Channels[0] = {.Mode = 0, .Program = 3, .Delay = 99, .TRegulationK = 300, .PidK = 300, .Volts = 1};
    in.Channels[1] = {.Mode = 0, .Program = 0, .Delay = 0, .TRegulationK = 300.0, .PidK = 280, .Volts = 0};
    // Answers the display write of 0x12 as holding 0x02, as if the controller had kept another
    // byte.
    Intercept(sim, 0x54, 0, 0x12, [](const SimRequest&, const SimHandler&) { return SimWithStatus({0x02}); });
    const TBootModeApply r = TBootModeLogic(dev).Apply(in);
    EXPECT_FALSE(r.Saved);
    // A wrong display byte does not stop the sequence: both modes are still written and read back.
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x54, 0x3B, 0x3B, 0x3B, 0x3B}));
    EXPECT_EQ(r.Problems,
              (QStringList{"Display settings not written: the controller holds another value: display byte 0x02, not 0x12"}));
    ASSERT_TRUE(r.DisplayBack);
    EXPECT_EQ(*r.DisplayBack, 0x02);
}

TEST_F(SettingsLogic, BootModeInputOutsideItsRangesIsRefusedBeforeAnythingIsSent)
{
    // A valid input in which channel index 1 sits at the -400 V edge. Each case below breaks one
    // field of a fresh copy.
    auto base = [] {
        TBootModeInput in;
        in.Screen = 0;
        in.Units = 0;
        in.Channels[0].Mode = 0;
        in.Channels[1] = {.Mode = 4, .Program = 0, .Delay = 0, .TRegulationK = 0, .PidK = 0, .Volts = -400.0};
        return in;
    };
    // Check alone returns the problem list that Apply refuses with.
    EXPECT_TRUE(TBootModeLogic::Check(base()).isEmpty()) << "-400 V (heating) is a voltage";
    const struct {
        const char* what;
        std::function<void(TBootModeInput&)> change;
        const char* reason;
    } cases[] = {
        {"no screen", [](TBootModeInput& i) { i.Screen = -1; }, "Boot up LCD screen: nothing chosen."},
        {"no units", [](TBootModeInput& i) { i.Units = -1; }, "Temperature units: nothing chosen."},
        {"no mode", [](TBootModeInput& i) { i.Channels[0].Mode = -1; }, "Channel 1: no start mode chosen."},
        {"voltage", [](TBootModeInput& i) { i.Channels[1].Volts = 400.01; }, "Channel 2: U [V] must be from -400 to 400."},
        {"program", [](TBootModeInput& i) { i.Channels[0] = {.Mode = 1, .Program = 16}; },
         "Channel 1: the program must be a whole number from 0 to 15."},
        {"delay", [](TBootModeInput& i) { i.Channels[0] = {.Mode = 1, .Program = 2, .Delay = 256}; },
         "Channel 1: the delay before start must be a whole number from 0 to 255 s."},
        {"temperature", [](TBootModeInput& i) { i.Channels[0] = {.Mode = 3, .PidK = 202.9}; },
         "Channel 1: the PID temperature is outside the channel's limits."},
    };
    for (const auto& c : cases) {
        TBootModeInput in = base();
        c.change(in);
        // Each refused input gives exactly one reason, worded for the user with one-based channel
        // numbers.
        const TBootModeApply r = TBootModeLogic(dev).Apply(in);
        EXPECT_TRUE(r.Refused) << c.what;
        EXPECT_EQ(r.Problems, QStringList{QString::fromUtf8(c.reason)}) << c.what;
    }
    // Checked once after all cases: none of the seven refusals sent a frame.
    EXPECT_TRUE(FramesSoFar().empty());
}

// ---------------------------------------------------------------- criterion

TEST_F(SettingsLogic, CriterionIsUnsignedAndReadBackAfterBothWrites)
{
    // D1 200 is above 127, so reading it as 200 shows the byte is taken as unsigned.
    commands->edit([](SimCommandState& s) { s.channel[0].d1 = 200, s.channel[0].d2 = 3; });
    const TCriterionRead read = TCriterionLogic(dev).Read();
    ASSERT_TRUE(read.Channel[0]);
    EXPECT_EQ(read.Channel[0]->D1, 200);

    sim.clearLog();
    // Both channels are written with 0x49 before either is read back with 0x34. The payload is the
    // channel index, D1 255, D2 2 and the float 0.25.
    const TCriterionApply r = TCriterionLogic(dev).Apply({{{255, 2, 0.25}, {10, 20, 100}}});
    EXPECT_TRUE(r.Saved) << r.Problems.join("; ");
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x49, 0x49, 0x34, 0x34}));
    EXPECT_EQ(PayloadsOf(sim, 0x49)[0], Bytes({0x00, 0xFF, 0x02}, {0.25f}));

    sim.clearLog();
    // Both channels carry an input the logic refuses, so there are two problems and nothing is
    // sent.
    const TCriterionApply refused = TCriterionLogic(dev).Apply({{{1, 2, 0.25}, {10, 20, 100.5}}});
    EXPECT_TRUE(refused.Refused);
    EXPECT_EQ(refused.Problems.size(), 2);
    EXPECT_TRUE(FramesSoFar().empty());
}

TEST_F(SettingsLogic, ACriterionWriteAnsweredWithAnErrorStatusIsARefusal)
{
    // Command 0x49 counts a device error as success; the page does not.
    StatusFor(sim, 0x49, 0, 1, 0x0010);
    const TCriterionApply r = TCriterionLogic(dev).Apply({{{10, 10, 0.5}, {10, 10, 0.5}}});
    EXPECT_FALSE(r.Saved);
    EXPECT_EQ(r.Problems,
              QStringList{"Channel 2: criterion not written: controller status 0x0010 (Error in parameters or command format)"});
    // The failed channel is not read back: one 0x34, for channel index 0 only.
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x49, 0x49, 0x34}));
}

// ---------------------------------------------------------------- voltage limits

TEST_F(SettingsLogic, AVoltageLimitNotReadIsNeverTheOtherChannels)
{
    commands->edit([](SimCommandState& s) { s.channel[0].voltageLimit = 6.5f; });
    // Only the second channel's voltage-limit request goes unanswered.
    SilentFor(sim, 0x24, 0, 1);
    const TVoltageLimitRead r = ReadVoltageLimits(dev);
    ASSERT_TRUE(r.Volts[0]);
    EXPECT_FLOAT_EQ(*r.Volts[0], 6.5f);
    // The failed channel stays empty rather than taking the value read for the other channel.
    EXPECT_FALSE(r.Volts[1]);
    EXPECT_EQ(r.Problems, QStringList{"Channel 2: TEC voltage limit not read: no reply"});
}

// ---------------------------------------------------------------- digital input-output

TEST_F(SettingsLogic, DigitalInputOutputSettingsAreSplitAsTheBoardKeepsThem)
{
    commands->edit([](SimCommandState& s) {
        // Each byte holds two program numbers. 0x53 splits into falling 3 and rising 5; 0x4A gives
        // falling 10.
        s.digitalInputPrograms = {0x53, 0x4A};
        s.digitalOutput = 2;
        s.memory[4].assign(65536, 0xFF);
        // With 0x0C in the first memory byte, both inputs read as disabled.
        s.memory[4][0] = 0x0C;
    });
    const TKR7707Read read = TKR7707Logic(dev).Read();
    // Two input reads, one memory read for the enable bits, then the output read.
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x4E, 0x4E, 0x44, 0x4D}));
    ASSERT_TRUE(read.Settings.Inputs[0] && read.Settings.Inputs[1]);
    EXPECT_EQ(read.Settings.Inputs[0]->Falling, 3);
    EXPECT_EQ(read.Settings.Inputs[0]->Rising, 5);
    EXPECT_EQ(read.Settings.Inputs[1]->Falling, 10);
    EXPECT_EQ(read.Settings.InputEnabled[0], false);
    EXPECT_EQ(read.Settings.InputEnabled[1], false);
    // The simulated output value 2 counts as disabled.
    EXPECT_EQ(read.Settings.OutputEnabled, false) << "only 1 means enabled";

    // MergeInputBits clears the two input bits (0x0C) for enabled inputs and keeps every other
    // bit. For example, 0x8C with both inputs enabled becomes 0x80.
    const uint8_t memory[] = {0x00, 0x0C, 0x8C};
    const uint8_t expect[] = {0x00, 0x00, 0x80};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(TKR7707Logic::MergeInputBits(memory[i], {true, true}), expect[i]);
    // A disabled input sets its bit (0x00 becomes 0x04). An input given as nullopt leaves its bit
    // as read.
    EXPECT_EQ(TKR7707Logic::MergeInputBits(0x00, {false, std::nullopt}), 0x04) << "an unknown input keeps its bit";
}

TEST_F(SettingsLogic, DigitalApplyWritesOnlyKnownSettingsAndNamesEachFailure)
{
    commands->edit([](SimCommandState& s) {
        s.memory[4].assign(65536, 0xFF);
        // The top bit 0x80 must survive the merge, since it does not belong to the inputs.
        s.memory[4][0] = 0x8C;
    });
    TKR7707Settings all;
    all.Inputs = {TDigitalInputPrograms{3, 5}, TDigitalInputPrograms{0, 15}};
    all.InputEnabled = {true, true};
    all.OutputEnabled = true;
    TKR7707Apply r = TKR7707Logic(dev).Apply(all);
    EXPECT_TRUE(r.Saved) << r.Problems.join("; ");
    // The memory byte is read before it is written, so the merge works on what the controller
    // holds.
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x4E, 0x4E, 0x44, 0x44, 0x4D}));
    // Input index 0, falling 3 and rising 5, goes out packed as 0x53.
    EXPECT_EQ(PayloadsOf(sim, 0x4E)[0], (std::vector<uint8_t>{0x00, 0x53}));
    // The write carries the merged byte 0x80: the input bits are cleared and the top bit is kept.
    EXPECT_EQ(PayloadsOf(sim, 0x44)[1], (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(State().digitalOutput, 1);

    // Only the output is known: nothing else goes out.
    sim.clearLog();
    TKR7707Settings outputOnly;
    // Only OutputEnabled is set; the unset inputs and enables must produce no frames.
    outputOnly.OutputEnabled = false;
    EXPECT_TRUE(TKR7707Logic(dev).Apply(outputOnly).Saved);
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x4D}));

    // The memory byte cannot be read: the inputs' bits are not written, the output still is.
    sim.clearLog();
    // The memory read is refused, and the output read-back is intercepted to report 0.
    StatusFor(sim, 0x44, 0, 1, 0x0010);
    Intercept(sim, 0x4D, 0, 1, [](const SimRequest&, const SimHandler&) { return SimWithStatus({0x00}); });
    r = TKR7707Logic(dev).Apply(all);
    EXPECT_FALSE(r.Saved);
    // Without the memory byte no 0x44 write follows, yet the output is still written and checked.
    EXPECT_EQ(CommandsSeen(sim), (Cmds{0x4E, 0x4E, 0x44, 0x4D}));
    EXPECT_EQ(r.Problems,
              (QStringList{"Digital inputs on/off not written: the memory byte could not be read: controller status 0x0010 "
                           "(Error in parameters or command format)",
                           "Digital output not written: the controller holds another value: output enable 0, not 1"}));
}

TEST_F(SettingsLogic, AnInputReplyForTheOtherInputIsAFailedRead)
{
    // The reply to the request for input index 0 names input index 1 instead. It must be treated
    // as a failed read of input index 0, not stored for the other input.
    Intercept(sim, 0x4E, 0, 0, [](const SimRequest&, const SimHandler&) { return SimWithStatus({0x01, 0x77}); });
    const TKR7707Read read = TKR7707Logic(dev).Read();
    EXPECT_FALSE(read.Settings.Inputs[0]);
    // Input index 1's own request is answered normally, so that input is still read.
    EXPECT_TRUE(read.Settings.Inputs[1]);
    ASSERT_FALSE(read.Problems.isEmpty());
    EXPECT_TRUE(read.Problems[0].startsWith("Digital input 1: programs not read")) << read.Problems[0];
}
} // namespace
