/*
 * Builds, checksums, recognises and stores the simulated controller's parameter-memory dump, and
 * installs the two raw commands that send it and take it back. SimBuildDump packs the command-set
 * state into big-endian bytes and renders each as two upper-case hex digits after a four-character
 * prefix; SimSealDump then writes the checksum into the final pair. dumpLocked returns the dump
 * stored for the current layout, else builds one. storeDump overlays received text on that dump
 * and keeps it under mutex_. Command 0x41 hands the text to the raw tap to send; 0x42 arms the tap
 * to receive a dump of the layout's length and passes what came to storeDump.
 */
#include "tests/sim/SimFlashDump.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/sim/SimCommandSet.h"

namespace {
// Collects the dump's bytes most significant first; u16 puts the high byte before the low one.
struct Bytes {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
    void f(float v)
    {
        // Copies the float's bit pattern and emits it big-endian, e.g. 1.0f (0x3F800000) gives 3F
        // 80 00 00.
        uint32_t u;
        std::memcpy(&u, &v, 4);
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(u >> s));
    }
    // Pads with zero bytes up to n, or cuts the text at n characters.
    void text(const std::string& s, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            b.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    }
};

const char kDigits[] = "0123456789ABCDEF";

uint8_t startByte(const SimChannelState& c)
{
    // Boot mode goes in bits 0-2, and only in boot mode 1 the low four bits of bootValue go in
    // bits 3-6, e.g. mode 1, value 5 gives 1 | 5 << 3 = 0x29.
    const uint8_t program = c.bootMode == 1 ? uint8_t(int(c.bootValue) & 0x0F) : 0;
    return uint8_t((c.bootMode & 0x07) | program << 3);
}

uint8_t thermistorByte(const SimChannelState& c)
{
    // Conversion type in bits 0-2, current source in bit 4.
    return uint8_t((c.conversionType & 0x07) | (c.currentSource & 1) << 4);
}
} // namespace

int SimFirmwareNumber(const std::string& firmwareText)
{
    // Takes the whole text when there is no dot. Reading stops at the first non-digit, e.g.
    // "v2.34a" gives 34 and "v2." gives 0. It also stops once the value passes 65535, so
    // "1.700000" gives 70000 rather than overflowing.
    const size_t dot = firmwareText.rfind('.');
    const std::string tail = dot == std::string::npos ? firmwareText : firmwareText.substr(dot + 1);
    int n = 0;
    bool any = false;
    for (char c : tail) {
        if (c < '0' || c > '9')
            break;
        n = n * 10 + (c - '0');
        any = true;
        if (n > 65535)
            break;
    }
    return any ? n : 0;
}

int SimDumpLayout(const SimCommandState& state)
{
    // For example "2.333" gives 333 and "2.340" gives 334; a text with no digits gives 0 and so
    // 333.
    return SimFirmwareNumber(state.firmwareText) > 333 ? 334 : 333;
}

std::string SimBuildDump(const SimCommandState& s, uint8_t address, uint8_t interfaceBits, int layout)
{
    const auto& c0 = s.channel[0];
    const auto& c1 = s.channel[1];
    Bytes m;
    m.u8(address);
    // Both branches fill 32 bytes: 32 text bytes in layout 333, or 17 text + 2 serial + 12 zero +
    // 1 units byte in 334.
    if (layout == 333) {
        m.text(s.infoText, 32);
    } else {
        m.text(s.infoText, 17);
        m.u16(s.serialNumber);
        for (int i = 0; i < 12; ++i)
            m.u8(0);
        m.u8(uint8_t(((s.displayByte >> 4) & 1) << 4));   // temperature units
    }
    m.f(c1.dac1), m.f(c1.dac2), m.f(c0.dac1), m.f(c0.dac2);   // stored 3, 4, 1, 2
    for (int i = 0; i < 7; ++i)
        m.f(s.calibrationResistance[size_t(i)]);
    for (int i = 0; i < 7; ++i)
        m.u8(0x10 + uint8_t(i));                           // ADC filters
    for (int i = 0; i < 7; ++i)
        m.u8(0x00), m.u8(0x12), m.u8(uint8_t(0x30 + i));    // register offsets
    for (const auto* c : {&c0, &c1})
        m.u16(uint16_t(int(c->dac1 + c->voltageLimit * c->dac2) & 0xFFFF));
    m.f(c0.voltageLimit), m.f(c1.voltageLimit);
    for (const auto* c : {&c0, &c1})
        m.f(c->kp), m.f(c->ki), m.f(c->kd);
    m.f(c0.zR), m.f(c0.zZ), m.f(c0.zTau), m.f(c1.zR), m.f(c1.zZ), m.f(c1.zTau), m.f(0);
    m.u8(startByte(c0)), m.u16(c0.startDelay);
    m.u8(startByte(c1)), m.u16(c1.startDelay);
    m.f(c0.tmax), m.f(c0.tmin), m.u8(c0.timeLimit);
    m.f(c1.tmax), m.f(c1.tmin), m.u8(c1.timeLimit);
    m.u8(c0.d1), m.u8(c1.d1), m.u8(c0.d2), m.u8(c1.d2);
    m.f(c0.deviation), m.f(c1.deviation);
    // Layout 334 has two more gain bytes, i.e. four more characters, matching 552 against 548 in
    // SimLooksLikeDump.
    for (int i = 0; i < (layout == 333 ? 5 : 7); ++i)
        m.u8(s.adcGain[size_t(i)]);
    m.u8(thermistorByte(c0));
    for (float v : c0.coefficients)
        m.f(v);
    m.u8(thermistorByte(c1));
    for (float v : c1.coefficients)
        m.f(v);
    m.u8(0);   // interface byte: filled by the caller's settings below
    // The interface byte's position is remembered so it can be overwritten later: caller bits 0-4,
    // digitalOutput in bit 5.
    const size_t ifaceAt = m.b.size() - 1;
    m.f(c0.regulationVoltage), m.f(c1.regulationVoltage);
    m.u8(s.digitalInputPrograms[0]), m.u8(s.digitalInputPrograms[1]);
    // Placeholder overwritten by SimSealDump.
    m.u8(0);   // checksum
    m.b[ifaceAt] = uint8_t((interfaceBits & 0x1F) | (s.digitalOutput & 1) << 5);

    // The four-character prefix is outside the checksum, which starts at position 4.
    std::string text = layout == 333 ? "0110" : "0112";
    for (uint8_t b : m.b)
        text.push_back(kDigits[b >> 4]), text.push_back(kDigits[b & 15]);
    SimSealDump(text);
    return text;
}

void SimSealDump(std::string& dump)
{
    if (dump.size() < 6)
        return;
    // Sum starts at 1 and adds every byte pair except the final one; only its low 8 bits are kept.
    // E.g. pairs 01 and FF give 1+1+255 = 257, written as "01".
    unsigned sum = 1;
    for (size_t at = 4; at + 2 < dump.size(); at += 2)
        sum += unsigned(std::strtoul(dump.substr(at, 2).c_str(), nullptr, 16));
    dump[dump.size() - 2] = kDigits[(sum >> 4) & 15];
    dump[dump.size() - 1] = kDigits[sum & 15];
}

bool SimLooksLikeDump(const std::string& text)
{
    return (text.size() == 548 && text.compare(0, 4, "0110") == 0) ||
           (text.size() == 552 && text.compare(0, 4, "0112") == 0);
}

// ---- the command set's dump commands

std::string SimCommandSet::dumpLocked()
{
    // A dump stored for the layout the firmware text now calls for takes precedence; the other
    // layout's store is ignored.
    const int layout = SimDumpLayout(state_);
    const std::string& stored = layout == 333 ? state_.dump333 : state_.dump334;
    if (!stored.empty())
        return stored;
    const auto iface = sim_.interfaceSettings();
    // Interface in bit 0, wake form in bit 1, baud index in bits 2-4.
    const uint8_t bits = uint8_t((iface.interface & 1) | (iface.wakeForm & 1) << 1 | (iface.baudIndex & 7) << 2);
    return SimBuildDump(state_, sim_.address(), bits, layout);
}

std::string SimCommandSet::currentDump()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dumpLocked();
}

void SimCommandSet::storeDump(const std::string& received, int layout)
{
    std::function<void(const std::string&)> notify;
    std::string stored;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty reception changes nothing and does not notify.
        if (received.empty())
            return;
        // The memory takes the characters as they come: a short write leaves the rest as it was.
        std::string text = dumpLocked();
        // If the firmware layout changed since the receive was armed, the text is dropped.
        if (SimDumpLayout(state_) != layout)
            return;
        // Characters beyond the dump's length are dropped, and no checksum is recomputed, so a
        // short write keeps the old tail including its old checksum pair.
        text.replace(0, std::min(received.size(), text.size()), received.substr(0, text.size()));
        // The changeByte fault turns byte k's low digit to '1' if it was '0', else to '0'; k = 0
        // hits character 5, the address byte.
        if (const auto k = state_.dumpFaults.changeByte; k && 4 + 2 * *k + 1 < text.size()) {
            char& digit = text[4 + 2 * *k + 1];
            digit = digit == '0' ? '1' : '0';
        }
        (layout == 333 ? state_.dump333 : state_.dump334) = text;
        ++state_.dumpWrites;
        // The callback is copied under the lock and called after it is released, so it may lock
        // mutex_ again.
        notify = state_.onDumpStored;
        stored = text;
    }
    if (notify)
        notify(stored);
}

void SimCommandSet::installDump()
{
    // The handlers hold only a weak pointer, so the simulator does not keep the command set alive;
    // once it is gone they return nothing.
    std::weak_ptr<SimCommandSet> weak = weak_from_this();
    // Neither command has a reply frame: the text itself is the answer.
    sim_.setHandler(0x41, [weak](const SimRequest&) -> std::optional<std::vector<uint8_t>> {
        auto self = weak.lock();
        if (!self)
            return std::nullopt;
        std::string text;
        SimRawSendFaults faults;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            text = self->dumpLocked();
            faults = self->state_.dumpFaults.send;
        }
        self->sim_.rawTap().armSend(text, faults);
        return std::nullopt;
    });
    sim_.setHandler(0x42, [weak](const SimRequest&) -> std::optional<std::vector<uint8_t>> {
        auto self = weak.lock();
        if (!self)
            return std::nullopt;
        int layout;
        size_t cut;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            layout = SimDumpLayout(self->state_);
            // With no cut configured, max is passed, which armReceive clamps to the dump size.
            cut = self->state_.dumpFaults.cutWriteAt.value_or(std::numeric_limits<size_t>::max());
        }
        const size_t size = layout == 333 ? 548 : 552;
        self->sim_.rawTap().armReceive(size, [weak, layout](const std::string& got, bool) {
            if (auto s = weak.lock())
                s->storeDump(got, layout);
        }, cut);
        return std::nullopt;
    });
}
