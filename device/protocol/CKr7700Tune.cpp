// Output-stage tuning: finds the second output coefficient of a channel from one measured
// point and keeps it only when a check at 0.5 V comes out closer than before.
#include <cmath>
#include <cstdio>
#include <string>
#include <limits>

#include "device/protocol/CKr7700Device.h"

namespace {
constexpr float kTarget = 0.5f;
constexpr float kStabilizedMax = 0.02f;
constexpr float kFoundMin = 0.25f;
// A measurement that brings no value leaves f1 at NaN. Every check below is written so that
// NaN fails it: the tuning then stops with its message instead of passing on a guess.
constexpr float kNoMeasurement = std::numeric_limits<float>::quiet_NaN();

std::string FloatText(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
}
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

    // Every command is checked: a value that was not read must never become a coefficient, so
    // the first failed read or write ends the tuning before anything else is written.
    enum class Written { Nothing, NewPending, New, RestorePending };
    Written written = Written::Nothing;
    float oldDac2 = 0;
    bool failed = false;
    // Each request goes out once: the tuning ends at its first failed step anyway, so a second
    // try would only hold the window another reply time-out on a controller that does not
    // answer. The one-try scope lives for the request alone, never across a wait, whose events
    // may make requests of their own.
    auto once = [this](auto&& request) {
        TFirstNoReplyEnds oneTry(*this);
        return request();
    };
    auto check = [&](bool ok, uint8_t command, const char* what) {
        if (ok)
            return true;
        failed = true;
        std::string state;
        switch (written) {
        case Written::Nothing: state = "Settings not changed."; break;
        case Written::NewPending:
            state = "Whether the controller took the new coefficient dac2 = " + FloatText(Dac2) + " is unknown.";
            break;
        case Written::New:
            state = "The controller keeps the new coefficient dac2 = " + FloatText(Dac2) + ", not checked.";
            break;
        case Written::RestorePending:
            state = "The controller may still hold the new coefficient instead of dac2 = " + FloatText(oldDac2) + ".";
            break;
        }
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", unsigned(command));
        TuneResult = std::string("Command ") + code + " (" + what + ") failed: " + LastFailureText() +
                     ". Tuning stopped. " + state;
        return false;
    };
    auto measure = [&](float& value) {
        uint32_t raw = 0;
        float temperature = 0;
        value = kNoMeasurement;   // written only when a reply could be read
        return check(once([&] { return MeasureInput(input, &raw, &value, &temperature); }), 0x16,
                     "TEC voltage measurement");
    };
    auto stop = [&] { return check(once([&] { return SetRegulationMode(ch, rmIdle, 0.0f, 1); }), 0x35, "stop regulation"); };
    auto volts = [&](float v) { return check(once([&] { return SetOutputVoltage(ch, v); }), 0x21, "output voltage"); };
    // Whether the stage may still be driven: from before the tuning until the first switch-off
    // went through, and from every switch-on until the next switch-off went through.
    bool outputMayBeOn = true;
    auto mode = [&](uint8_t m) {
        if (m != dmOff)
            outputMayBeOn = true;
        if (!check(once([&] { return SetDacMode(ch, m); }), 0x30, "output mode"))
            return false;
        if (m == dmOff)
            outputMayBeOn = false;
        return true;
    };

    bool result = false;
    float f1 = kNoMeasurement;
    DacKnown = false;
    do {
        // 1. Stop everything on the channel.
        if (!stop() || !volts(0.0f) || !mode(dmOff))
            break;

        // 2. With the output off the TEC must be quiet.
        WaitMs(1000);
        if (!measure(f1))
            break;
        if (!(f1 <= kStabilizedMax)) {
            TuneResult = "TEC is not thermally stabilized. cannot continue.";
            break;
        }

        // 3. At 0.5 V asked there must be a load that takes it.
        if (!mode(dmDirectVoltage))
            break;
        WaitMs(200);
        if (!volts(kTarget))
            break;
        WaitMs(500);
        if (!measure(f1) || !mode(dmOff) || !volts(0.0f))
            break;
        ProcessPending();
        if (!(f1 >= kFoundMin)) {
            TuneResult = "TEC is not found. cannot continue.";
            break;
        }

        // 4. Distance before, and the coefficients the controller has.
        WaitMs(1000);
        const float d0 = std::fabs(f1 - kTarget);
        Dac1 = Dac2 = Dac3 = 0;
        if (!check(once([&] { return ReadDacCoefficients(ch, &Dac1, &Dac2, &Dac3); }), 0x24, "read output coefficients"))
            break;
        DacKnown = true;

        // 5. Drive the stage with the reference code.
        const float codeValue = std::trunc(float(DacReference) + Dac1);
        const uint16_t k = std::isfinite(codeValue) && std::fabs(codeValue) < 2147483647.0f
                               ? uint16_t(int32_t(codeValue))
                               : uint16_t(0);
        if (!mode(dmDirectVoltage) || !check(once([&] { return SetDacCode(ch, k); }), 0x22, "output code"))
            break;
        WaitMs(1000);
        if (!measure(f1) || !mode(dmOff) || !volts(0.0f))
            break;

        // 6. The new coefficient. A zero measurement gives no coefficient at all: the
        // controller must never be sent an infinite or undefined one.
        oldDac2 = Dac2;
        const float fresh = float(DacReference) / f1;
        if (!std::isfinite(fresh)) {
            TuneResult = "tuning failed. settings not changed";
            break;
        }
        Dac2 = fresh;
        written = Written::NewPending;
        DacKnown = false;
        if (!check(once([&] { return WriteDacCoefficients(ch, Dac1, Dac2); }), 0x23, "write output coefficients"))
            break;
        written = Written::New;
        DacKnown = true;

        // 7. Check at 0.5 V with the new coefficient.
        WaitMs(1000);
        if (!mode(dmDirectVoltage))
            break;
        if (!volts(kTarget))
            break;
        WaitMs(500);
        if (!measure(f1) || !mode(dmOff) || !volts(0.0f))
            break;
        const float d1 = std::fabs(kTarget - f1);

        if (d1 < d0) {
            // 8. Closer: keep it.
            if (!volts(0.0f))
                break;
            result = true;
        } else {
            // 9. Not closer: put the old one back.
            written = Written::RestorePending;
            DacKnown = false;
            if (!check(once([&] { return WriteDacCoefficients(ch, Dac1, oldDac2); }), 0x23, "write output coefficients"))
                break;
            Dac2 = oldDac2;
            DacKnown = true;
            TuneResult = "tuning failed. settings not changed";
        }
    } while (false);

    // 10. The channel ends switched off. After a request without a reply (or a gone port) every
    // further request would only wait out its own time-out, so then only the output is switched
    // off, and only when it may still be driven; the rest follows if that got through.
    auto lineAlive = [&] { return !WasBusy() && (ErrorFlags & (kErrNoReply | kErrPortGone)) == 0; };
    // Once each, as every step: a silent controller holds the window two reply time-outs in all
    // (the failed request and this switch-off).
    if (failed && !lineAlive()) {
        if (!outputMayBeOn || !once([&] { return SetDacMode(ch, dmOff); }))
            return false;
    }
    once([&] { return SetRegulationMode(ch, rmIdle, 0.0f, 1); });
    if (lineAlive())
        once([&] { return SetOutputVoltage(ch, 0.0f); });
    if (lineAlive())
        once([&] { return SetDacMode(ch, dmOff); });
    return result && !failed;
}
