// Output-stage tuning: finds the second output coefficient of a channel from one measured
// point and keeps it only when a check at 0.5 V comes out closer than before.
#include <cmath>
#include <limits>

#include "device/protocol/CKr7700Device.h"

namespace {
constexpr float kTarget = 0.5f;
constexpr float kStabilizedMax = 0.02f;
constexpr float kFoundMin = 0.25f;
// A measurement that brings no value leaves f1 at NaN. Every check below is written so that
// NaN fails it: the tuning then stops with its message instead of passing on a guess.
constexpr float kNoMeasurement = std::numeric_limits<float>::quiet_NaN();
}

void CKr7700Device::ProcessPending()
{
    if (Application)
        Application();
}

void CKr7700Device::WaitMs(int ms)
{
    // The owner's events keep running while the time passes; the short pause only keeps the
    // loop from spinning a core.
    const auto start = WaitClock.Now();
    const auto span = std::chrono::milliseconds(ms);
    while (WaitClock.Now() - start < span) {
        ProcessPending();
        WaitClock.Pause(std::chrono::milliseconds(1));
    }
}

bool CKr7700Device::TuneDac(int channel)
{
    const uint8_t ch = uint8_t(channel);
    const uint8_t input = uint8_t(channel + 1);   // the channel's TEC voltage input
    auto measure = [&] {
        uint32_t raw = 0;
        float temperature = 0;
        float value = kNoMeasurement;   // written only when a reply could be read
        MeasureInput(input, &raw, &value, &temperature);
        return value;
    };
    auto outputsOff = [&] {
        SetDacMode(ch, dmOff);
        SetOutputVoltage(ch, 0.0f);
    };

    bool result = false;
    float f1 = kNoMeasurement;
    do {
        // 1. Stop everything on the channel.
        SetRegulationMode(ch, rmIdle, 0.0f, 2);
        SetOutputVoltage(ch, 0.0f);
        SetDacMode(ch, dmOff);

        // 2. With the output off the TEC must be quiet.
        WaitMs(1000);
        f1 = measure();
        if (!(f1 <= kStabilizedMax)) {
            TuneResult = "TEC is not thermally stabilized. cannot continue.";
            break;
        }

        // 3. At 0.5 V asked there must be a load that takes it.
        SetDacMode(ch, dmDirectVoltage);
        WaitMs(200);
        SetOutputVoltage(ch, kTarget);
        WaitMs(500);
        f1 = measure();
        SetDacMode(ch, dmOff);
        SetOutputVoltage(ch, 0.0f);
        ProcessPending();
        if (!(f1 >= kFoundMin)) {
            TuneResult = "TEC is not found. cannot continue.";
            break;
        }

        // 4. Distance before, and the coefficients the controller has.
        WaitMs(1000);
        const float d0 = std::fabs(f1 - kTarget);
        Dac1 = Dac2 = Dac3 = 0;
        ReadDacCoefficients(ch, &Dac1, &Dac2, &Dac3);

        // 5. Drive the stage with the reference code.
        const float codeValue = std::trunc(float(DacReference) + Dac1);
        const uint16_t k = std::isfinite(codeValue) && std::fabs(codeValue) < 2147483647.0f
                               ? uint16_t(int32_t(codeValue))
                               : uint16_t(0);
        SetDacMode(ch, dmDirectVoltage);
        SetDacCode(ch, k);
        WaitMs(1000);
        f1 = measure();
        outputsOff();

        // 6. The new coefficient. A missing or zero measurement gives no coefficient at all:
        // the controller must never be sent an infinite or undefined one.
        const float old = Dac2;
        const float fresh = float(DacReference) / f1;
        if (!std::isfinite(fresh)) {
            TuneResult = "tuning failed. settings not changed";
            break;
        }
        Dac2 = fresh;
        WriteDacCoefficients(ch, Dac1, Dac2);

        // 7. Check at 0.5 V with the new coefficient.
        WaitMs(1000);
        SetDacMode(ch, dmDirectVoltage);
        SetOutputVoltage(ch, kTarget);
        WaitMs(500);
        f1 = measure();
        outputsOff();
        const float d1 = std::fabs(kTarget - f1);

        if (d1 < d0) {
            // 8. Closer: keep it.
            SetOutputVoltage(ch, 0.0f);
            result = true;
        } else {
            // 9. Not closer (or not measured): put the old one back.
            Dac2 = old;
            WriteDacCoefficients(ch, Dac1, old);
            TuneResult = "tuning failed. settings not changed";
        }
    } while (false);

    // 10. The channel ends switched off whatever happened.
    SetRegulationMode(ch, rmIdle, 0.0f, 2);
    SetOutputVoltage(ch, 0.0f);
    SetDacMode(ch, dmOff);
    return result;
}
