/*
 * Reads and writes the signal criterion (d1, d2, allowable deviation) of both channels through a
 * TCommandRun, which collects the problem texts and any stop reason. Read takes the values from
 * the regulation read and drops the setpoint. Apply checks the input, writes both channels, reads
 * back each channel whose write succeeded and compares the values. Saved is true only when both
 * channels match.
 */
#include "app/pages/settings/CriterionLogic.h"

#include <cmath>

#include "app/pages/shared/CommandRun.h"
#include "app/pages/settings/TemperatureLimitLogic.h"
#include "device/protocol/CKr7700Device.h"

TCriterionRead TCriterionLogic::Read()
{
    TCriterionRead result;
    TCommandRun run(device_);
    // A channel whose read fails keeps an empty optional.
    for (uint8_t ch = 0; ch < 2; ++ch) {
        TCriterion c;
        float setpoint = 0;
        if (run.Step(ChannelName(ch) + QStringLiteral(": d1, d2 and allowable deviation not read"),
                     [&] { return device_.ReadRegulation(ch, &setpoint, &c.Deviation, &c.D1, &c.D2); }))
            result.Channel[ch] = c;
    }
    result.Problems = run.Problems();
    result.Stopped = StoppedText(run);
    return result;
}

QStringList TCriterionLogic::Check(const std::array<TCriterionInput, 2>& input)
{
    QStringList why;
    // A value must be finite, whole and between 2 and 255 inclusive: 255 passes, while 2.5, 1 and
    // NaN fail.
    auto whole = [](double v) { return std::isfinite(v) && v >= 2 && v <= 255 && std::floor(v) == v; };
    for (int ch = 0; ch < 2; ++ch) {
        const auto& c = input[ch];
        if (!whole(c.D1) || !whole(c.D2))
            why << ChannelName(ch) + QStringLiteral(": d1 and d2 must be whole numbers from 2 to 255.");
        // The deviation must be finite and between 0 and kMaxDeviation inclusive.
        if (!std::isfinite(c.Deviation) || c.Deviation < 0 || c.Deviation > kMaxDeviation)
            why << ChannelName(ch) + QStringLiteral(": the allowable deviation must be from 0 to 100.");
    }
    return why;
}

TCriterionApply TCriterionLogic::Apply(const std::array<TCriterionInput, 2>& input)
{
    TCriterionApply result;
    // Apply runs Check itself, so unchecked input never reaches the device; a refusal returns
    // before any command is sent.
    result.Problems = Check(input);
    if (!result.Problems.isEmpty()) {
        result.Refused = true;
        return result;
    }
    TCommandRun run(device_);
    TCriterion sent[2];
    bool written[2] = {false, false};
    for (uint8_t ch = 0; ch < 2; ++ch) {
        // After Check, d1 and d2 are whole numbers from 2 to 255, so the casts to uint8_t cannot
        // wrap.
        sent[ch] = {static_cast<uint8_t>(input[ch].D1), static_cast<uint8_t>(input[ch].D2),
                    static_cast<float>(input[ch].Deviation)};
        // written records whether each channel's write step succeeded.
        written[ch] = run.Step(ChannelName(ch) + QStringLiteral(": criterion not written"),
                               [&] { return device_.WriteSignalCriterion(ch, sent[ch].D1, sent[ch].D2, sent[ch].Deviation); },
                               TCommandRun::Rule::A);
    }
    bool matched[2] = {false, false};
    for (uint8_t ch = 0; ch < 2; ++ch) {
        // Only written channels are read back; the others stay unmatched.
        if (!written[ch])
            continue;
        TCriterion b;
        float setpoint = 0;
        if (!run.Step(ChannelName(ch) + QStringLiteral(": criterion not read back"),
                      [&] { return device_.ReadRegulation(ch, &setpoint, &b.Deviation, &b.D1, &b.D2); }))
            continue;
        // d1 and d2 must match exactly, while the deviation may differ from the sent float by up
        // to kTolerance.
        matched[ch] = b.D1 == sent[ch].D1 && b.D2 == sent[ch].D2 &&
                      std::fabs(double(b.Deviation) - sent[ch].Deviation) <= TTemperatureLimitLogic::kTolerance;
        if (!matched[ch])
            run.Problem(ChannelName(ch) + QStringLiteral(": the controller kept other values (d1 %1, d2 %2, deviation %3)")
                                              .arg(b.D1)
                                              .arg(b.D2)
                                              .arg(double(b.Deviation), 0, 'f', 2));
    }
    result.Saved = matched[0] && matched[1];
    result.Problems = run.Problems();
    result.Stopped = StoppedText(run);
    return result;
}
