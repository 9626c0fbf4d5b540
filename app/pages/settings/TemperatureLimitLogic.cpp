/*
 * Reads and writes the temperature limits of two channels: Min T, Max T and a time limit. The
 * device calls run through a TCommandRun, which gathers the failures. Apply checks both channels
 * first and writes nothing if either is refused. It then writes each channel, reads back only the
 * channels that were written, and compares the read-back values within kTolerance. Saved is true
 * only when both channels matched.
 */
#include "app/pages/settings/TemperatureLimitLogic.h"

#include <cmath>

#include "app/pages/shared/CommandRun.h"
#include "device/protocol/CKr7700Device.h"

// Channels are counted from 0 in code and shown from 1, so 0 becomes "Channel 1".
QString ChannelName(int channel)
{
    return QStringLiteral("Channel %1").arg(channel + 1);
}

TTemperatureLimitRead TTemperatureLimitLogic::Read()
{
    TTemperatureLimitRead result;
    TCommandRun run(device_);
    for (uint8_t ch = 0; ch < 2; ++ch) {
        TTemperatureLimits v;
        const QString what = ChannelName(ch) + QStringLiteral(": temperature limits (Min T, Max T, time limit) not read");
        // Only a successful read assigns values to the channel. A failed one adds `what` to the
        // run's problems.
        if (run.Step(what, [&] { return device_.ReadTemperatureLimits(ch, &v.Tmin, &v.Tmax, &v.TimeLimit); }))
            result.Channel[ch] = v;
    }
    result.Problems = run.Problems();
    result.Stopped = StoppedText(run);
    return result;
}

QString TTemperatureLimitLogic::Check(int channel, double tminK, double tmaxK, double timeLimit)
{
    const QString name = ChannelName(channel);
    // Values that are not finite are rejected first, with their own message.
    if (!std::isfinite(tminK) || !std::isfinite(tmaxK))
        return name + QStringLiteral(": Min T and Max T must be numbers.");
    if (!(tminK < tmaxK))
        return name + QStringLiteral(": Min T must be below Max T.");
    if (tminK <= 0)
        return name + QStringLiteral(": Min T must be above absolute zero.");
    // The time limit must be a whole number from 1 to 255. For example, 2.5 fails the floor test,
    // and 0 or NaN fails the range test, because every comparison with NaN is false.
    if (!(timeLimit >= 1 && timeLimit <= 255) || std::floor(timeLimit) != timeLimit)
        return name + QStringLiteral(": the time limit must be a whole number of seconds from 1 to 255.");
    return QString();
}

TTemperatureLimitApply TTemperatureLimitLogic::Apply(const std::array<TTemperatureLimits, 2>& values)
{
    TTemperatureLimitApply result;
    for (int ch = 0; ch < 2; ++ch) {
        const QString why = Check(ch, values[ch].Tmin, values[ch].Tmax, values[ch].TimeLimit);
        if (!why.isEmpty()) {
            result.Refused = true;
            result.Problems << why;
        }
    }
    // Every refusal reason of both channels is collected before returning, and no write happens.
    if (result.Refused)
        return result;

    TCommandRun run(device_);
    bool written[2] = {false, false};
    for (uint8_t ch = 0; ch < 2; ++ch) {
        const TTemperatureLimits& v = values[ch];
        written[ch] = run.Step(ChannelName(ch) + QStringLiteral(": temperature limits not written"),
                               [&] { return device_.WriteTemperatureLimits(ch, v.Tmin, v.Tmax, v.TimeLimit); });
    }
    bool matched[2] = {false, false};
    // A channel that was not written is not read back, and its matched flag stays false.
    for (uint8_t ch = 0; ch < 2; ++ch) {
        if (!written[ch])
            continue;
        TTemperatureLimits back;
        if (!run.Step(ChannelName(ch) + QStringLiteral(": temperature limits not read back"),
                      [&] { return device_.ReadTemperatureLimits(ch, &back.Tmin, &back.Tmax, &back.TimeLimit); }))
            continue;
        const TTemperatureLimits& v = values[ch];
        // The temperatures may differ by up to kTolerance, but the time limit must match exactly.
        matched[ch] = std::fabs(double(v.Tmin) - back.Tmin) <= kTolerance &&
                      std::fabs(double(v.Tmax) - back.Tmax) <= kTolerance && v.TimeLimit == back.TimeLimit;
        if (!matched[ch])
            run.Problem(ChannelName(ch) + QStringLiteral(": the controller kept other values (read back %1 K, %2 K, %3 s)")
                                              .arg(double(back.Tmin), 0, 'f', 2)
                                              .arg(double(back.Tmax), 0, 'f', 2)
                                              .arg(back.TimeLimit));
    }
    // One unwritten or differing channel leaves Saved false, even if the other channel matched.
    result.Saved = matched[0] && matched[1];
    result.Problems = run.Problems();
    result.Stopped = StoppedText(run);
    return result;
}
