/*
 * Reads and writes the boot-mode settings through one TCommandRun per call, which gathers each
 * failed step's message and feeds the Stopped text. Read asks the display byte, then the limits of
 * both channels, then each channel's setpoint and start mode, filling only the optionals whose
 * step succeeded. Apply checks the input first and sends nothing on any refusal; it then writes
 * the display byte and both start modes, reads back every start mode that was written, and reports
 * Saved only when all of them match.
 */
#include "app/pages/settings/BootModeLogic.h"

#include <cmath>

#include "app/pages/shared/CommandRun.h"
#include "device/protocol/CKr7700Device.h"

TBootModeRead TBootModeLogic::Read()
{
    TBootModeRead result;
    TCommandRun run(device_);
    uint8_t display = 0;
    if (run.Step(QStringLiteral("Display settings (LCD screen, temperature units) not read"),
                 [&] { return device_.ReadDisplaySettings(&display); }))
        result.Display = display;
    for (uint8_t ch = 0; ch < 2; ++ch) {
        TTemperatureLimits limits;
        if (run.Step(ChannelName(ch) + QStringLiteral(": temperature limits not read"),
                     [&] { return device_.ReadTemperatureLimits(ch, &limits.Tmin, &limits.Tmax, &limits.TimeLimit); }))
            result.Channel[ch].Limits = limits;
    }
    for (uint8_t ch = 0; ch < 2; ++ch) {
        float setpoint = 0, deviation = 0;
        uint8_t d1 = 0, d2 = 0;
        // Only the setpoint is kept; the deviation and the two bytes are read and dropped.
        if (run.Step(ChannelName(ch) + QStringLiteral(": setpoint not read"),
                     [&] { return device_.ReadRegulation(ch, &setpoint, &deviation, &d1, &d2); }))
            result.Channel[ch].Setpoint = setpoint;
        TStartMode start;
        if (run.Step(ChannelName(ch) + QStringLiteral(": start mode not read"),
                     [&] { return device_.ReadBootMode(ch, &start.Mode, &start.Value, &start.Delay); }))
            result.Channel[ch].Start = start;
    }
    result.Problems = run.Problems();
    result.Stopped = StoppedText(run);
    return result;
}

TStartMode TBootModeLogic::StartModeOf(const TBootModeInput::Channel& c)
{
    TStartMode s;
    s.Mode = static_cast<uint8_t>(c.Mode);
    switch (c.Mode) {
    case 1: s.Value = static_cast<float>(c.Program); break;
    case 2: s.Value = static_cast<float>(c.TRegulationK); break;
    case 3: s.Value = static_cast<float>(c.PidK); break;
    case 4: s.Value = static_cast<float>(c.Volts); break;
    // Any mode outside 1..4, including 0 and the unchosen -1, gives an all-zero start mode.
    default: return TStartMode{};   // idle: value 0, delay 0
    }
    // The delay read is sent back for every mode that starts something, not only programs.
    s.Delay = static_cast<uint16_t>(c.Delay);
    return s;
}

QStringList TBootModeLogic::Check(const TBootModeInput& input)
{
    QStringList why;
    // Screen and Units are list positions; -1 means nothing chosen and fails here.
    if (input.Screen < 0 || input.Screen > 3)
        why << QStringLiteral("Boot up LCD screen: nothing chosen.");
    if (input.Units < 0 || input.Units > 1)
        why << QStringLiteral("Temperature units: nothing chosen.");
    for (int ch = 0; ch < 2; ++ch) {
        const auto& c = input.Channels[ch];
        const QString name = ChannelName(ch) + QStringLiteral(": ");
        const auto [lo, hi] = input.LimitsK[ch];
        auto inRange = [](double v, double a, double b) { return std::isfinite(v) && v >= a && v <= b; };
        switch (c.Mode) {
        case 0: break;
        case 1:
            // Whole as well as in range: 3.5 is refused while 3 passes, and NaN fails inRange.
            if (!inRange(c.Program, 0, 15) || std::floor(c.Program) != c.Program)
                why << name + QStringLiteral("the program must be a whole number from 0 to 15.");
            break;
        case 2:
            // Checked against this channel's LimitsK, in kelvin like the value.
            if (!inRange(c.TRegulationK, lo, hi))
                why << name + QStringLiteral("the T-regulation temperature is outside the channel's limits.");
            break;
        case 3:
            if (!inRange(c.PidK, lo, hi))
                why << name + QStringLiteral("the PID temperature is outside the channel's limits.");
            break;
        case 4:
            if (!inRange(c.Volts, -kVoltageLimit, kVoltageLimit))
                why << name + QStringLiteral("U [V] must be from -400 to 400.");
            break;
        default:
            why << name + QStringLiteral("no start mode chosen.");
            // continue skips the delay check, which has no meaning without a mode.
            continue;
        }
        // Mode 0 sends no delay, so only the starting modes check it.
        if (c.Mode >= 1 && (!inRange(c.Delay, 0, 255) || std::floor(c.Delay) != c.Delay))
            why << name + QStringLiteral("the delay before start must be a whole number from 0 to 255 s.");
    }
    return why;
}

TBootModeApply TBootModeLogic::Apply(const TBootModeInput& input)
{
    TBootModeApply result;
    result.Problems = Check(input);
    if (!result.Problems.isEmpty()) {
        result.Refused = true;
        return result;
    }
    TCommandRun run(device_);
    // Units go in the high nibble and Screen in the low one: Units 1, Screen 2 gives 18 (0x12).
    const auto display = static_cast<uint8_t>(input.Units * 16 + input.Screen);
    uint8_t back = 0;
    // A reply with another byte fails the step, naming both; the byte that came back is the one
    // the controller shows in.
    const bool displayOk =
        run.Step(QStringLiteral("Display settings not written"), [&] { return device_.WriteDisplaySettings(display, &back); });
    // On any other failure DisplayBack stays empty.
    if (displayOk || device_.HeldOtherValue())
        result.DisplayBack = back;
    bool written[2] = {false, false};
    TStartMode sent[2];
    for (uint8_t ch = 0; ch < 2; ++ch) {
        sent[ch] = StartModeOf(input.Channels[ch]);
        // Both channels are written before either is read back; a channel whose write failed is
        // not read back.
        written[ch] = run.Step(ChannelName(ch) + QStringLiteral(": start mode not written"), [&] {
            return device_.WriteBootMode(ch, sent[ch].Mode, sent[ch].Value, sent[ch].Delay);
        });
    }
    bool matched[2] = {false, false};
    for (uint8_t ch = 0; ch < 2; ++ch) {
        if (!written[ch])
            continue;
        TStartMode b;
        if (!run.Step(ChannelName(ch) + QStringLiteral(": start mode not read back"),
                      [&] { return device_.ReadBootMode(ch, &b.Mode, &b.Value, &b.Delay); }))
            continue;
        // Mode and delay must match exactly and the value within
        // TTemperatureLimitLogic::kTolerance, e.g. program 3 read back as 3.0 matches.
        matched[ch] = b.Mode == sent[ch].Mode && b.Delay == sent[ch].Delay &&
                      std::fabs(double(b.Value) - sent[ch].Value) <= TTemperatureLimitLogic::kTolerance;
        if (!matched[ch])
            run.Problem(ChannelName(ch) + QStringLiteral(": the controller kept another start mode (mode %1, value %2, delay %3 s)")
                                              .arg(b.Mode)
                                              .arg(double(b.Value), 0, 'f', 2)
                                              .arg(b.Delay));
    }
    // Needs the display write and both start modes read back equal; a failed or unread channel
    // keeps matched false.
    result.Saved = displayOk && matched[0] && matched[1];
    result.Problems = run.Problems();
    result.Stopped = StoppedText(run);
    return result;
}
