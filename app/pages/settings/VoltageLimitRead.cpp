#include "app/pages/settings/VoltageLimitRead.h"

#include "app/pages/shared/CommandRun.h"
#include "app/pages/settings/TemperatureLimitLogic.h"
#include "device/protocol/CKr7700Device.h"

TVoltageLimitRead ReadVoltageLimits(CKr7700Device& device)
{
    TVoltageLimitRead result;
    TCommandRun run(device);
    for (uint8_t ch = 0; ch < 2; ++ch) {
        // Fresh variables per channel: a failed read never shows the other channel's value.
        float dac1 = 0, dac2 = 0, limit = 0;
        if (run.Stopped()) {
            // Only channel 2 can come after a stop; channel 1's cause is why.
            result.Causes[ch] = QStringLiteral("not asked after %1: %2").arg(ChannelName(0), result.Causes[0]);
            continue;
        }
        if (run.Step(ChannelName(ch) + QStringLiteral(": TEC voltage limit not read"),
                     [&] { return device.ReadDacCoefficients(ch, &dac1, &dac2, &limit); }, TCommandRun::Rule::A))
            result.Volts[ch] = limit;
        else
            result.Causes[ch] = CommandFailureText(device);
    }
    result.Problems = run.Problems();
    return result;
}
