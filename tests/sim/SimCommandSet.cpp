/*
 * Simulates the controller's binary command set on a SimController. install() registers handle()
 * for a list of command codes, plus a wrapper for 0x03. handle() takes mutex_ and first advances
 * time-driven state: the Z-measurement busy window, thermal drift and the end of auto-tuning. It
 * then calls dispatch(), which decodes the payload with In, updates state_ and builds the reply
 * with Out. When a request changes the telemetry mask or period, handle() restarts or stops the
 * simulator's ticker, whose tick() writes one text line per period. Handlers keep the set alive
 * through a shared_ptr, while the ticker holds only a weak one.
 */
#include "tests/sim/SimCommandSet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// The status 0x46 returns instead of a record when polled data may not be read.
constexpr uint16_t kNoReadyData = 0x0004;

// Reply builder: big-endian values, status word appended by done().
struct Out {
    // The payload so far; done() passes it, with the status, to SimWithStatus.
    std::vector<uint8_t> d;
    Out& b(uint8_t v) { d.push_back(v); return *this; }
    Out& u16(uint16_t v) { d.push_back(uint8_t(v >> 8)); d.push_back(uint8_t(v)); return *this; }
    Out& u32(uint32_t v) { for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s)); return *this; }
    // Sends the float's bit pattern big-endian: 1.0f goes out as 3F 80 00 00.
    Out& f(float v) { uint32_t u; std::memcpy(&u, &v, 4); return u32(u); }
    Out& text(const std::string& s) { d.insert(d.end(), s.begin(), s.end()); return *this; }
    std::vector<uint8_t> done(uint16_t status = kSimStatusOk) { return SimWithStatus(d, status); }
};

// Request reader: big-endian values from the payload; ok() false once it ran short.
struct In {
    const std::vector<uint8_t>& p;
    size_t at = 0;
    bool good = true;
    // Reading past the end clears good and yields 0, so one ok() check after all reads catches any
    // short payload.
    uint8_t b() { if (at + 1 > p.size()) { good = false; return 0; } return p[at++]; }
    // hi is read in its own statement because the two b() calls in one | expression would be
    // unsequenced, leaving the byte order unspecified.
    uint16_t u16() { uint16_t hi = b(); return uint16_t(hi << 8 | b()); }
    float f()
    {
        uint32_t u = 0;
        // Each byte is shifted in from the top, so the first payload byte becomes the most
        // significant.
        for (int i = 0; i < 4; ++i)
            u = u << 8 | b();
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    bool ok() const { return good; }
};

// A reply that carries no payload, only the status.
std::vector<uint8_t> statusOnly(uint16_t status) { return SimWithStatus({}, status); }
std::vector<uint8_t> badParameters() { return statusOnly(kSimStatusBadParameters); }

// Stores the float big-endian at mem[at..at+3], the layout floatAt() reads back. The caller keeps
// at + 3 within mem.
void putFloatAt(std::vector<uint8_t>& mem, size_t at, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i)
        mem[at + i] = uint8_t(u >> (24 - 8 * i));
}

float floatAt(const std::vector<uint8_t>& mem, size_t at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u = u << 8 | mem[at + i];
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// Thermistor resistance of a temperature (a 10 kOhm NTC, B = 3950).
float ntcOhms(float kelvin) { return 10000.0f * std::exp(3950.0f * (1.0f / kelvin - 1.0f / 298.15f)); }
}

SimCommandSet::SimCommandSet(SimController& sim) : sim_(sim)
{
    // Every program status starts at 255, which 0x45 op 3 reads back until op 2 sets it.
    state_.programStatus.fill(255);
}

SimCommandState SimCommandSet::snapshot() const
{
    // The copy is taken under the lock, so a test sees one consistent state.
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// Creates a bank on first use as 65536 bytes of FF, so any 16-bit address indexes it. Callers hold
// mutex_.
std::vector<uint8_t>& SimCommandSet::bank(uint8_t b)
{
    auto& mem = state_.memory[b];
    if (mem.empty())
        mem.assign(65536, 0xFF);
    return mem;
}

// Precedence: no TEC gives 0. A DAC mode of 2 converts the raw code through the true gain and
// offset. Mode 4 gives its fixed value, and modes 2 and 3 give half the temperature error. Any
// other mode returns residualVoltage without clamping. Example: temperature 30 with setpoint 25
// gives 2.5 V, clamped to ±voltageLimit.
float SimCommandSet::outputVolts(const SimChannelState& c) const
{
    if (!c.tecPresent)
        return 0.0f;
    float v;
    if (c.dacMode == 2)
        v = (c.code - c.trueOffset) / c.trueGain;
    else if (c.mode == 4)
        v = c.modeValue;
    else if (c.mode == 2 || c.mode == 3)
        v = (c.temperature - c.setpoint) * 0.5f;   // cooling pulls a positive voltage
    else
        return c.residualVoltage;
    return std::clamp(v, -c.voltageLimit, c.voltageLimit);
}

float SimCommandSet::measuredTecVoltage(int channel)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // channel & 1 maps any index onto channel 0 or 1.
    return outputVolts(state_.channel[channel & 1]);
}

// Example: present, mode 2, temperature 24.9, setpoint 25 and deviation 0.2 give 0x10 | 0x01 |
// 0x02 | 0x04 | 0x40 = 0x57.
uint8_t SimCommandSet::channelStatus(const SimChannelState& c) const
{
    uint8_t s = c.present ? 0x10 : 0x00;   // channel present
    const bool regulating = c.mode == 2 || c.mode == 3;
    if (c.mode != 0)
        s |= 0x01;
    if (regulating && std::fabs(c.temperature - c.setpoint) <= c.deviation)
        s |= 0x02;
    if (regulating && c.temperature < c.setpoint)
        s |= 0x04;
    if (c.mode == 1 || c.programRunning)
        s |= 0x08;
    // The mode sits in the top three bits, so mode 3 adds 0x60.
    s |= uint8_t((c.mode & 0x07) << 5);
    return s;
}

// Moves each regulating channel toward its setpoint as a first-order lag over the time since the
// last call. Other modes leave the temperature where it is.
void SimCommandSet::advanceThermal()
{
    const auto now = std::chrono::steady_clock::now();
    const float dt = std::chrono::duration<float>(now - lastThermal_).count();
    lastThermal_ = now;
    for (auto& c : state_.channel) {
        if (c.mode == 2 || c.mode == 3) {
            // In PID mode a larger proportional coefficient settles faster (3 s at Kp 10), so
            // runs with different coefficients draw different curves.
            const float tau = c.mode == 3 ? std::clamp(30.0f / std::max(c.kp, 0.01f), 0.5f, 30.0f) : 3.0f;
            // Example: with dt equal to tau, k = 1 - e^-1 ≈ 0.63, so the temperature covers 63% of
            // the remaining gap.
            const float k = 1.0f - std::exp(-dt / tau);
            c.temperature += (c.setpoint - c.temperature) * k;
        }
    }
}

// Builds one stream line: the counter, then the fields whose mask bits are set. Bits 0–6 are
// values, printed with three decimals, or two for the temperatures. 0x0100 and 0x0200 give the
// channel statuses and 0x0400 the device byte, all in hex. 0x1000 and 0x2000 give the setpoints.
// Example: mask 0x0021, counter 7, supply 12 and temperature 25 give "7 12.000 25.00;\r\n".
std::string SimCommandSet::lineLocked(int32_t counter)
{
    const uint16_t mask = state_.telemetryMask;
    const auto& c0 = state_.channel[0];
    const auto& c1 = state_.channel[1];
    float values[7] = {state_.supplyVoltage,
                       outputVolts(c0),
                       outputVolts(c1),
                       outputVolts(c0) / c0.tecResistance,
                       outputVolts(c1) / c1.tecResistance,
                       c0.temperature,
                       c1.temperature};
    float sp1 = c0.setpoint, sp2 = c1.setpoint;
    uint8_t s1 = channelStatus(c0), s2 = channelStatus(c1);
    if (state_.streamPattern) {
        // Every field tells the counter it belongs to: a record mixed from two lines shows.
        const float base = float(counter % 100);
        for (int bit = 0; bit < 7; ++bit)
            values[bit] = base + 0.25f * float(bit % 4);
        sp1 = base + 0.5f;
        sp2 = base + 0.75f;
        s1 = uint8_t(counter & 0xFF);
        s2 = uint8_t((counter + 1) & 0xFF);
    }
    char buf[160];
    int n = std::snprintf(buf, sizeof buf, "%d", int(counter));
    for (int bit = 0; bit < 7; ++bit)
        if (mask & (1u << bit))
            n += std::snprintf(buf + n, sizeof buf - n, bit >= 5 ? " %.2f" : " %.3f", double(values[bit]));
    if (mask & 0x0100)
        n += std::snprintf(buf + n, sizeof buf - n, " %02x", s1);
    if (mask & 0x0200)
        n += std::snprintf(buf + n, sizeof buf - n, " %02x", s2);
    if (mask & 0x0400)
        n += std::snprintf(buf + n, sizeof buf - n, " %02x", state_.deviceByte);
    if (mask & 0x1000)
        n += std::snprintf(buf + n, sizeof buf - n, " %.2f", double(sp1));
    if (mask & 0x2000)
        n += std::snprintf(buf + n, sizeof buf - n, " %.2f", double(sp2));
    std::snprintf(buf + n, sizeof buf - n, ";\r\n");
    return buf;
}

// Reports the current counter without advancing it or the temperatures.
std::string SimCommandSet::streamLine()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lineLocked(state_.counter);
}

void SimCommandSet::tick()
{
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With the streaming bit 0x8000 clear, a tick writes nothing.
        if (!(state_.telemetryMask & 0x8000))
            return;
        advanceThermal();
        // The counter is raised first, so after 0x40 resets it the first line reads 1.
        line = lineLocked(++state_.counter);
        ++state_.linesStreamed;
    }
    // The write happens after the lock is released.
    sim_.writeStream(line);
}

void SimCommandSet::install()
{
    // shared_from_this() needs the set to be owned by a shared_ptr, which InstallCommandSet
    // arranges.
    auto self = shared_from_this();
    // 0x03 and 0x4B: the simulator's own identity and interface handlers answer those; 0x03
    // gets a wrapper below.
    static const uint8_t kCommands[] = {0x04, 0x05, 0x07, 0x08, 0x10, 0x11, 0x14, 0x16, 0x18, 0x19, 0x1A,
                                        0x1B, 0x1D, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x31, 0x32,
                                        0x33, 0x34, 0x35, 0x37, 0x38, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                        0x44, 0x45, 0x46, 0x49, 0x4A, 0x4D, 0x4E, 0x51, 0x53, 0x54};
    for (uint8_t command : kCommands)
        sim_.setHandler(command, [self](const SimRequest& r) { return self->handle(r); });
    // While a Z measurement runs the controller answers nothing, not even the identifier.
    sim_.setHandler(0x03, [self](const SimRequest&) -> std::optional<std::vector<uint8_t>> {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            auto& until = self->state_.zBusyUntil;
            if (until && std::chrono::steady_clock::now() < *until)
                return std::nullopt;
        }
        // The identifier comes from the simulator, two bytes big-endian.
        const uint16_t id = self->sim_.deviceId();
        return SimWithStatus({uint8_t(id >> 8), uint8_t(id & 0xFF)});
    });
    installDump();
}

SimCommandSet::Reply SimCommandSet::handle(const SimRequest& r)
{
    Reply reply;
    std::optional<std::chrono::milliseconds> tickerPeriod;
    bool stopTicker = false;
    std::optional<uint8_t> newAddress;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& until = state_.zBusyUntil;
        // The first request after the busy window has passed clears it and makes the Z result
        // ready.
        if (until) {
            if (std::chrono::steady_clock::now() < *until)
                return std::nullopt;
            until.reset();
            state_.zResultReady = true;
        }
        advanceThermal();
        auto& tuning = state_.autoPidUntil;
        // An endless tuning never ends on time. A finished tuning gives the channel the tuned
        // coefficients and setpoint.
        if (tuning && !state_.autoPidEndless && std::chrono::steady_clock::now() >= *tuning) {
            tuning.reset();
            auto& c = state_.channel[state_.autoPidChannel];
            c.kp = c.autoKp, c.ki = c.autoKi, c.kd = c.autoKd, c.setpoint = c.autoSetpoint;
            c.autoPid = false;
        }
        if (tuning && r.command == 0x05) {
            // Tuning: the information request goes unanswered or gets no text.
            if (state_.autoPidQuiet == SimCommandState::AutoPidQuiet::Silent)
                return std::nullopt;
            return statusOnly(kSimStatusOk);
        }
        // Mask and period are compared before and after dispatch to see whether the ticker must
        // change.
        const uint16_t maskBefore = state_.telemetryMask;
        const uint8_t periodBefore = state_.telemetryPeriod;
        // The same bounds as dispatch's 0x07 check. The new address is applied only after the lock
        // is released.
        if (r.command == 0x07 && r.payload.size() == 1 && r.payload[0] >= 1 && r.payload[0] <= 127)
            newAddress = r.payload[0];
        reply = dispatch(r);
        if (state_.telemetryMask != maskBefore || state_.telemetryPeriod != periodBefore) {
            if (state_.telemetryMask & 0x8000)
                tickerPeriod = std::chrono::milliseconds(10 * std::max<int>(1, state_.telemetryPeriod));
            else
                stopTicker = true;
        }
    }
    if (tickerPeriod) {
        std::weak_ptr<SimCommandSet> weak = weak_from_this();
        // The line feed that opens the first line.
        sim_.writeStream(std::string("\r\n"));
        // The ticker holds a weak pointer, so once the set is gone the ticks do nothing.
        sim_.setTicker([weak] { if (auto s = weak.lock()) s->tick(); }, *tickerPeriod);
    } else if (stopTicker) {
        // An empty callback stops the ticker, e.g. after 0x53 clears the mask.
        sim_.setTicker({}, std::chrono::milliseconds(0));
    }
    if (newAddress)
        sim_.setAddress(*newAddress);
    return reply;
}

SimCommandSet::Reply SimCommandSet::dispatch(const SimRequest& r)
{
    // Fields are read in order, while n is the whole payload size, which chooses between a
    // command's read and write forms.
    In in{r.payload};
    const size_t n = r.payload.size();
    // Only channels 0 and 1 exist, and any other number yields null, answered with bad parameters.
    auto channelOf = [&](uint8_t ch) -> SimChannelState* { return ch <= 1 ? &state_.channel[ch] : nullptr; };

    switch (r.command) {
    case 0x04:
        return Out().text(state_.firmwareText).done();
    case 0x05:
        return Out().text(state_.infoText).done();
    case 0x07:
        if (n != 1 || r.payload[0] < 1 || r.payload[0] > 127)
            return badParameters();
        return statusOnly(kSimStatusOk);
    case 0x08:
        return Out().u16(state_.serialNumber).done();

    case 0x10: {   // calibration step
        uint8_t input = in.b(), step = in.b();
        if (!in.ok() || input > 7)
            return badParameters();
        state_.adcCalibrationStep[input] = step;
        return statusOnly(kSimStatusOk);
    }
    case 0x11: {
        uint8_t input = in.b();
        float ohms = in.f();
        if (!in.ok() || input > 7)
            return badParameters();
        state_.calibrationResistance[input] = ohms;
        return statusOnly(kSimStatusOk);
    }
    case 0x14: {
        uint8_t input = in.b();
        if (!in.ok() || input > 7)
            return badParameters();
        return Out().b(input).f(state_.calibrationResistance[input]).b(state_.adcCalibrationStep[input])
            .b(state_.adcGain[input]).done();
    }
    case 0x16: {   // measure an input
        uint8_t input = in.b();
        if (!in.ok())
            return badParameters();
        // Inputs 1 and 2 report the TEC voltage, with the raw field |v| × 10000 rounded: -1.2345 V
        // gives 12345.
        if (input == 1 || input == 2) {
            const float v = outputVolts(state_.channel[input - 1]);
            return Out().b(input).u32(uint32_t(std::lround(std::fabs(v) * 10000.0f))).f(v).f(0.0f).done();
        }
        // Inputs 5 and 6 report the thermistor, with the raw field in whole ohms.
        if (input == 5 || input == 6) {
            const float t = state_.channel[input - 5].temperature;
            const float ohms = ntcOhms(t);
            return Out().b(input).u32(uint32_t(std::lround(ohms))).f(ohms).f(t).done();
        }
        return badParameters();
    }
    case 0x18:
        // An empty payload reads the mask. Otherwise the first byte is written and any further
        // bytes are ignored.
        if (n == 0)
            return Out().b(state_.adcChannelMask).done();
        state_.adcChannelMask = r.payload[0];
        return statusOnly(kSimStatusOk);
    case 0x19: {
        uint8_t input = in.b(), gain = in.b();
        if (!in.ok() || input > 7 || gain < 1 || gain > 7)
            return badParameters();
        state_.adcGain[input] = gain;
        return statusOnly(kSimStatusOk);
    }
    case 0x1A: {
        uint8_t selector = in.b();
        if (!in.ok() || (selector != 5 && selector != 6))
            return badParameters();
        auto& c = state_.channel[selector - 5];
        // A two-byte payload sets the conversion type, 3 or 5 only. A longer one sets coefficient
        // 0–5.
        if (n == 2) {
            uint8_t type = in.b();
            if (type != 3 && type != 5)
                return badParameters();
            c.conversionType = type;
            return statusOnly(kSimStatusOk);
        }
        uint8_t index = in.b();
        float coefficient = in.f();
        if (!in.ok() || index > 5)
            return badParameters();
        c.coefficients[index] = coefficient;
        return statusOnly(kSimStatusOk);
    }
    case 0x1B: {
        uint8_t selector = in.b(), index = in.b();
        if (!in.ok() || (selector != 5 && selector != 6) || index > 5)
            return badParameters();
        const auto& c = state_.channel[selector - 5];
        return Out().b(selector).b(c.conversionType).b(index).f(c.coefficients[index]).done();
    }
    case 0x1D: {
        SimChannelState* c = channelOf(in.b());
        uint8_t code = in.b();
        if (!in.ok() || !c)
            return badParameters();
        c->rangeLine = code;
        // The accepted code is echoed back.
        return Out().b(code).done();
    }

    case 0x21: {   // output voltage through the coefficients
        SimChannelState* c = channelOf(in.b());
        float volts = in.f();
        if (!in.ok() || !c)
            return badParameters();
        // Volts are checked against the limit before conversion. For example, dac1 32768, dac2
        // 1000 and 1.5 V give code 34268.
        if (std::fabs(volts) > c->voltageLimit)
            return badParameters();
        c->code = c->dac1 + volts * c->dac2;
        return statusOnly(kSimStatusOk);
    }
    case 0x22: {
        SimChannelState* c = channelOf(in.b());
        uint16_t code = in.u16();
        if (!in.ok() || !c)
            return badParameters();
        c->code = float(code);
        return statusOnly(kSimStatusOk);
    }
    case 0x23: {
        SimChannelState* c = channelOf(in.b());
        float dac1 = in.f(), dac2 = in.f();
        // Non-finite coefficients are refused, since they would poison every later code.
        if (!in.ok() || !c || !std::isfinite(dac1) || !std::isfinite(dac2))
            return badParameters();
        c->dac1 = dac1;
        c->dac2 = dac2;
        return statusOnly(kSimStatusOk);
    }
    case 0x24: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c)
            return badParameters();
        return Out().b(ch).f(c->dac1).f(c->dac2).f(c->voltageLimit).done();
    }
    case 0x25: {
        SimChannelState* c = channelOf(in.b());
        float limit = in.f();
        // The limit must lie in (0, 30], and NaN fails because every comparison with it is false.
        if (!in.ok() || !c || !(limit > 0.0f && limit <= 30.0f))
            return badParameters();
        c->voltageLimit = limit;
        return statusOnly(kSimStatusOk);
    }
    case 0x26: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c)
            return badParameters();
        // One byte reads the value, and a longer payload writes it without a range check.
        if (n == 1)
            return Out().b(ch).f(c->regulationVoltage).done();
        float v = in.f();
        if (!in.ok())
            return badParameters();
        c->regulationVoltage = v;
        return statusOnly(kSimStatusOk);
    }
    case 0x30: {
        SimChannelState* c = channelOf(in.b());
        uint8_t mode = in.b();
        // Only DAC modes 0 and 2 are accepted.
        if (!in.ok() || !c || (mode != 0 && mode != 2))
            return badParameters();
        c->dacMode = mode;
        if (mode == 0)
            c->code = c->dac1;   // the stage rests at 0 V asked
        return statusOnly(kSimStatusOk);
    }

    case 0x31: {
        SimChannelState* c = channelOf(in.b());
        float kp = in.f(), ki = in.f(), kd = in.f();
        if (!in.ok() || !c)
            return badParameters();
        c->kp = kp, c->ki = ki, c->kd = kd;
        return statusOnly(kSimStatusOk);
    }
    case 0x32: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c)
            return badParameters();
        return Out().b(ch).f(c->kp).f(c->ki).f(c->kd).done();
    }
    case 0x33: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c)
            return badParameters();
        if (n == 1)
            return Out().b(ch).b(c->currentSource).done();
        c->currentSource = in.b();
        return statusOnly(kSimStatusOk);
    }
    case 0x34: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c)
            return badParameters();
        if (n >= 5) {
            float sp = in.f();
            if (!in.ok() || !(sp >= c->tmin && sp <= c->tmax))
                return badParameters();
            c->setpoint = sp;
        }
        return Out().b(ch).f(c->setpoint).f(c->deviation).b(c->d1).b(c->d2).done();
    }
    case 0x35: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        uint8_t mode = in.b();
        float value = in.f();
        // Each mode has its own range for the value: 0–15 for mode 1, tmin–tmax for modes 2 and 3,
        // and ±voltageLimit for mode 4. The negated comparisons also refuse NaN for those modes.
        if (!in.ok() || !c || mode > 4)
            return badParameters();
        if (mode == 1 && !(value >= 0 && value <= 15))
            return badParameters();
        if ((mode == 2 || mode == 3) && !(value >= c->tmin && value <= c->tmax))
            return badParameters();
        if (mode == 4 && !(std::fabs(value) <= c->voltageLimit))
            return badParameters();
        c->mode = mode;
        c->modeValue = value;
        if (mode == 2 || mode == 3)
            c->setpoint = value;
        // Any mode other than 0 ends raw DAC output, so outputVolts() follows the mode.
        if (mode != 0)
            c->dacMode = 0;
        // Every accepted mode change is logged with its channel.
        state_.modeLog.emplace_back(ch, mode);
        return statusOnly(kSimStatusOk);
    }
    case 0x37: {
        uint8_t ch = in.b(), parameter = in.b(), kind = in.b();
        if (!in.ok() || ch > 1)
            return badParameters();
        // A nonzero low byte in zStartStatus makes the start fail with that status.
        if (state_.zStartStatus & 0xFF)
            return statusOnly(state_.zStartStatus);
        state_.zChannel = ch;
        state_.zLastParameter = parameter;
        state_.zLastKind = kind;
        state_.zResultReady = false;
        // With a duration, handlers stay quiet until it passes, and handle() then marks the result
        // ready. Without one, the result is ready at once.
        if (state_.zDuration.count() > 0)
            state_.zBusyUntil = std::chrono::steady_clock::now() + state_.zDuration;
        else
            state_.zResultReady = true;
        return statusOnly(kSimStatusOk);
    }
    case 0x38: {
        // The reference is taken from the channel of the last 0x37.
        auto& c = state_.channel[state_.zChannel];
        c.refR = c.zR, c.refZ = c.zZ, c.refTau = c.zTau;
        c.refErased = false;
        return statusOnly(kSimStatusOk);
    }
    case 0x3B: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c)
            return badParameters();
        if (n == 1)
            return Out().b(ch).b(c->bootMode).f(c->bootValue).u16(c->startDelay).done();
        uint8_t mode = in.b();
        float value = in.f();
        uint16_t delay = in.u16();
        if (!in.ok() || mode > 4)
            return badParameters();
        c->bootMode = mode, c->bootValue = value, c->startDelay = delay;
        return statusOnly(kSimStatusOk);
    }
    case 0x3C: {
        SimChannelState* c = channelOf(in.b());
        float lo = in.f(), hi = in.f();
        uint8_t seconds = in.b();
        if (!in.ok() || !c || !(lo < hi) || seconds < 1)
            return badParameters();
        c->tmin = lo, c->tmax = hi, c->timeLimit = seconds;
        return statusOnly(kSimStatusOk);
    }
    case 0x3D: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c)
            return badParameters();
        return Out().b(ch).f(c->tmin).f(c->tmax).b(c->timeLimit).done();
    }
    case 0x3E: {
        // Until a result is ready, only the status goes back.
        if (!state_.zResultReady)
            return statusOnly(kSimStatusOk);
        const auto& c = state_.channel[state_.zChannel];
        Out out;
        out.b(state_.zChannel).f(c.zR).f(c.zZ).f(c.zTau);
        // zResultBytes cuts the 13-byte payload: 5 leaves the channel and R only.
        out.d.resize(std::min(out.d.size(), state_.zResultBytes));
        return out.done();
    }
    case 0x3F: {
        uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c)
            return badParameters();
        // An erased reference reads back as all FF bytes.
        if (c->refErased)
            return Out().b(ch).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).done();
        return Out().b(ch).f(c->refR).f(c->refZ).f(c->refTau).done();
    }

    case 0x40: {
        uint8_t period = in.b(), hi = in.b(), lo = in.b();
        if (!in.ok() || period == 0)
            return badParameters();
        state_.telemetryPeriod = period;
        state_.telemetryMask = uint16_t(hi << 8 | lo);
        // Streaming lines and 0x46 records share this counter.
        state_.counter = 0;   // a new mask starts the record count again
        return statusOnly(kSimStatusOk);
    }
    case 0x44: {
        uint8_t op = in.b(), b = in.b();
        uint16_t address = in.u16();
        uint8_t value = in.b();
        if (!in.ok() || op > 1)
            return badParameters();
        // Op 0 writes and op 1 reads one byte of the chosen bank, created on first use.
        auto& mem = bank(b);
        if (op == 0) {
            mem[address] = value;
            return statusOnly(kSimStatusOk);
        }
        return Out().b(mem[address]).done();
    }
    case 0x45: {
        uint8_t op = in.b(), program = in.b(), line = in.b();
        float value = in.f();
        uint16_t time = in.u16();
        uint8_t modeNext = in.b(), nextLine = in.b();
        if (!in.ok() || op > 3 || program > 15)
            return badParameters();
        auto& mem = bank(0);
        if (op <= 1) {
            if (line > 49)
                return badParameters();
            const size_t at = size_t(program) * 400 + 16 + size_t(line) * 8;
            if (op == 0) {
                putFloatAt(mem, at, value);
                mem[at + 4] = uint8_t(time >> 8);
                mem[at + 5] = uint8_t(time);
                mem[at + 6] = modeNext;
                mem[at + 7] = nextLine;
            } else {
                value = floatAt(mem, at);
                time = uint16_t(mem[at + 4] << 8 | mem[at + 5]);
                modeNext = mem[at + 6];
                nextLine = mem[at + 7];
            }
        } else if (op == 2) {
            // Ops 2 and 3 keep the status in the line byte, and the reply echoes the value, time
            // and next fields as they were sent.
            state_.programStatus[program] = line;
        } else {
            line = state_.programStatus[program];
        }
        return Out().b(op).b(program).b(line).f(value).u16(time).b(modeNext).b(nextLine).done();
    }
    case 0x46: {
        const uint16_t mask = state_.telemetryMask;
        // Polled records are refused while streaming, or when noReadyData is set.
        if (state_.noReadyData || (mask & 0x8000))
            return statusOnly(kNoReadyData);
        Out out;
        // Unlike a stream line, a record never carries the device byte.
        out.u32(uint32_t(++state_.counter));
        const auto& c0 = state_.channel[0];
        const auto& c1 = state_.channel[1];
        const float values[7] = {state_.supplyVoltage, outputVolts(c0), outputVolts(c1),
                                 outputVolts(c0) / c0.tecResistance, outputVolts(c1) / c1.tecResistance,
                                 c0.temperature, c1.temperature};
        for (int bit = 0; bit < 7; ++bit)
            if (mask & (1u << bit))
                out.f(values[bit]);
        if (mask & 0x0100)
            out.b(channelStatus(c0));
        if (mask & 0x0200)
            out.b(channelStatus(c1));
        if (mask & 0x1000)
            out.f(c0.setpoint);
        if (mask & 0x2000)
            out.f(c1.setpoint);
        return out.done();
    }
    case 0x49: {
        SimChannelState* c = channelOf(in.b());
        uint8_t d1 = in.b(), d2 = in.b();
        float deviation = in.f();
        // d1 and d2 must be at least 2. The deviation is taken as sent.
        if (!in.ok() || !c || d1 < 2 || d2 < 2)
            return badParameters();
        c->d1 = d1, c->d2 = d2, c->deviation = deviation;
        return statusOnly(kSimStatusOk);
    }
    case 0x4A:
        return Out().b(state_.deviceByte).b(channelStatus(state_.channel[0])).b(channelStatus(state_.channel[1]))
            .done();
    case 0x4D:
        // Any nonzero byte turns the output on as 1.
        if (n >= 1)
            state_.digitalOutput = r.payload[0] ? 1 : 0;
        return Out().b(state_.digitalOutput).done();
    case 0x4E: {
        uint8_t input = in.b();
        if (!in.ok() || input > 1)
            return badParameters();
        // One byte reads the input's program, and two bytes set it.
        if (n == 1)
            return Out().b(input).b(state_.digitalInputPrograms[input]).done();
        state_.digitalInputPrograms[input] = in.b();
        return statusOnly(kSimStatusOk);
    }
    case 0x51: {
        const uint8_t ch = in.b();
        SimChannelState* c = channelOf(ch);
        if (!in.ok() || !c || state_.refuseAutoPid)
            return badParameters();
        c->autoPid = true;
        state_.autoPidChannel = ch;
        ++state_.autoPidStarts;
        // handle() ends the tuning once this time has passed, unless it is endless.
        state_.autoPidUntil = std::chrono::steady_clock::now() + state_.autoPidDuration;
        return statusOnly(kSimStatusOk);
    }
    case 0x53:
        // Reset puts each channel back in its boot mode and clears the mask, which makes handle()
        // stop the ticker.
        state_.resetRequested = true;
        for (auto& c : state_.channel) {
            c.mode = c.bootMode;
            c.modeValue = c.bootValue;
            c.dacMode = 0;
        }
        state_.telemetryMask = 0;
        return statusOnly(kSimStatusOk);
    case 0x54:
        if (n >= 1)
            state_.displayByte = r.payload[0];
        return Out().b(state_.displayByte).done();
    default:
        // Any other code gets the unknown-command status.
        return statusOnly(kSimStatusUnknownCommand);
    }
}

std::shared_ptr<SimCommandSet> InstallCommandSet(SimController& sim)
{
    // make_shared supplies the owner that install() needs for shared_from_this(); the caller must
    // keep the pointer for as long as the set is used.
    auto set = std::make_shared<SimCommandSet>(sim);
    set->install();
    return set;
}
