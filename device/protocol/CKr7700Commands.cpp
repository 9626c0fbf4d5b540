// The controller's typed commands: one method per command and direction. Each builds one
// request, runs one transaction and, for readers, fills its outputs from the reply when the
// parsing rule allows it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/protocol/CKr7700Device.h"
#include "device/serial/SerialPort.h"
#include "device/serial/WakeFrame.h"

namespace {
// Reads one reply field into the caller's variable (when it gave one) and moves on.
class ReplyReader {
public:
    // Holds the device and the packet by reference. Each call decodes one big-endian field at the
    // packet's ReadPos and moves ReadPos on, so the calls must be chained in the order the fields
    // stand in the reply.
    ReplyReader(CKr7700Device& device, TWakePacket& packet) : device_(device), packet_(packet) {}
    template <typename T>
    ReplyReader& operator()(T* out)
    {
        // The caller's variable is written only when GetValue returned a byte count. GetValue
        // returns 0 when the field would run past the end of the reply buffer, and then the output
        // keeps its old value.
        T value{};
        int n = device_.GetValue(packet_, value);
        if (n > 0 && out)
            *out = value;
        // When n is 0 the position stays where it is, so the next field is tried at the same
        // place.
        packet_.ReadPos += n;
        return *this;
    }
    template <typename T>
    ReplyReader& skip()
    {
        // Reads into a null pointer: the field is decoded but stored nowhere, and the position
        // still moves past it. The readers use this to step over the echoed channel or input byte.
        return (*this)(static_cast<T*>(nullptr));
    }

private:
    CKr7700Device& device_;
    TWakePacket& packet_;
};

// Only 0 and 1 index the per-channel caches (Setpoint, TempMin, TempMax, StartDelay,
// ConstantVoltage). The 0xFF a reader starts from when no channel byte was read never passes.
bool IsChannel(uint8_t channel) { return channel <= 1; }

// A float's bits: a controller that gives the value back unchanged gives these.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The format attribute lets the compiler check each call's arguments against its format.
std::string Text(const char* format, ...)
{
    // vsnprintf cuts longer text to 159 characters plus the terminator, so a long number still
    // gives a valid string.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
}

// ---- identity and plain writes

bool CKr7700Device::ReadId(uint8_t* raw64, uint16_t* id)
{
    TWakePacket p;
    StartPacket(p, 0x03);
    ExpectReply(p, 2);
    // One try. When MayParse allows it, the whole reply goes to raw64 first, and then the
    // identifier is decoded from its first two bytes, high byte first.
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok)) {
        CopyRaw(p, raw64);
        if (id)
            ReplyReader(*this, p)(id);
    }
    return ok;
}

bool CKr7700Device::ReadIdRaw(TWakePacket& packet, uint8_t* raw64)
{
    // Same request as ReadId, but on the caller's packet, so the caller can look at its flags and
    // status afterwards.
    StartPacket(packet, 0x03);
    ExpectReply(packet, 2);
    bool ok = Exchange(packet, 1);
    if (MayParse(packet, ok))
        CopyRaw(packet, raw64);
    return ok;
}

bool CKr7700Device::Ping()
{
    TWakePacket p;
    StartPacket(p, 0x03);
    // Transact sets Length itself, but this frame goes straight to TxFrame, so it is set by hand.
    // Length covers the address word BeginFrame put in when Address is not 0.
    p.Length = uint8_t(p.WritePos - p.Data);
    std::unique_lock<std::recursive_mutex> lock(Lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Busy: nothing sent, and the holder's flags stay its own.
        MarkBusy();
        return false;
    }
    ClearBusy();
    // ErrorFlags is cleared only once the lock is held, so a busy Ping leaves the running
    // transaction's flags alone.
    ErrorFlags = 0;
    HANDLE port = Ports[0].Handle;
    // The read uses a copy of the slot's time-outs, given to RxFrameTimed with a fixed 800 ms. No
    // status word is parsed: any frame that comes back counts as an answer.
    const COMMTIMEOUTS readForm = Ports[0].Timeouts;
    PurgeCOM(port);
    bool got = TxFrame(port, p.Address, p.Command, p.Length, p.Data) &&
               RxFrameTimed(port, &readForm, 800, &p.ReplyAddress, &p.ReplyCommand, &p.ReplyLength, p.ReplyData);
    // The port counts as gone only on a failed exchange, and only when the last system error says
    // so or the line has hung up. Otherwise it is plain silence.
    const bool gone = !got && (PortGoneError(comm::GetLastError()) || PortHungUp(port));
    if (!got)
        ErrorFlags |= gone ? kErrPortGone : kErrNoReply;
    // NoteExchange passes the outcome to ExchangeDone, or holds a NoReply back inside an open
    // TSilenceExpected scope.
    NoteExchange(p.Command, got ? TExchangeOutcome::Answered : gone ? TExchangeOutcome::PortGone : TExchangeOutcome::NoReply);
    return got;
}

uint16_t FirmwareNumberFromText(const std::string& text)
{
    // Only the part after the last '.' counts, or the whole text when there is none: "v1.2.305"
    // gives "305".
    const size_t dot = text.rfind('.');
    const std::string part = dot == std::string::npos ? text : text.substr(dot + 1);
    auto digits = [&](size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (part[i] < '0' || part[i] > '9')
                return false;
        return true;
    };
    // A part of three to five digits is the number itself. "1.70000" gives 0, because 70000 is
    // above 0xFFFF, and so does "1.12", which is too short.
    if (part.size() >= 3 && part.size() <= 5 && digits(part.size())) {
        const unsigned long n = std::stoul(part);
        return n <= 0xFFFF ? uint16_t(n) : uint16_t(0);
    }
    // Otherwise the first three characters must be digits: "1.123beta" gives 123. Anything else
    // gives 0, which callers take as "no version".
    if (part.size() >= 3 && digits(3))
        return uint16_t(std::stoul(part.substr(0, 3)));
    return 0;
}

bool CKr7700Device::ReadFirmware(uint8_t* raw64)
{
    TWakePacket p;
    StartPacket(p, 0x04);
    // No reply length is set for this command, so the text's length is judged below instead.
    bool ok = Exchange(p, 1);
    if (!MayParse(p, ok))
        return ok;
    // The text is the reply before its status word, up to a zero byte. One that does not end in
    // a version is a reply cut short: no layout or page may be chosen from what is left of it.
    const size_t length = p.ReplyLength >= 2 ? size_t(p.ReplyLength - 2) : 0;
    const char* text = reinterpret_cast<const char*>(p.ReplyData);
    // strnlen stops at the first zero byte inside those bytes, so a zero-padded text is cut where
    // it ends.
    if (FirmwareNumberFromText(std::string(text, strnlen(text, length))) == 0) {
        p.Flags |= kErrBadReply;
        ErrorFlags |= kErrBadReply;
        return false;
    }
    // raw64 is filled only for a reply that passed the version check, so a caller never gets a
    // cut-short text in it.
    CopyRaw(p, raw64);
    return ok;
}

bool CKr7700Device::ReadInfo(uint8_t* raw64)
{
    TWakePacket p;
    StartPacket(p, 0x05);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        CopyRaw(p, raw64);
    return ok;
}

bool CKr7700Device::SetNetworkAddress(uint8_t address)
{
    TWakePacket p;
    StartPacket(p, 0x07);
    PutValue(p, address);
    // A plain write: the result is the exchange's own, with no check of the status' parameter bit.
    return Exchange(p, 1);
}

bool CKr7700Device::ReadSerialNumber(uint16_t* serial)
{
    TWakePacket p;
    StartPacket(p, 0x08);
    ExpectReply(p, 2);
    // Two tries.
    bool ok = Exchange(p, 2);
    if (MayParse(p, ok))
        ReplyReader(*this, p)(serial);
    return ok;
}

// ---- measurement inputs and sensors

bool CKr7700Device::WriteAdcCalibrationStep(uint8_t input, uint8_t step)
{
    TWakePacket p;
    StartPacket(p, 0x10);
    PutValue(p, input);
    PutValue(p, step);
    // RuleAWrite also fails the write when bit 0x0010 of the status is set. ParseStatus ORs the
    // status into Flags, and that bit is the one the status table names "Error in parameters or
    // command format".
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::WriteCalibrationResistance(uint8_t input, float resistance)
{
    TWakePacket p;
    StartPacket(p, 0x11);
    PutValue(p, input);
    PutValue(p, resistance);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::ReadAdcSettings(uint8_t input, float* value, uint8_t* byteValue, uint8_t* gainCode)
{
    TWakePacket p;
    StartPacket(p, 0x14);
    PutValue(p, input);
    ExpectReply(p, 7);
    ExpectEcho(p, 0, input);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p).skip<uint8_t>()(value)(byteValue)(gainCode);
    return RuleA(p, ok);
}

bool CKr7700Device::MeasureInput(uint8_t input, uint32_t* rawCode, float* value, float* temperature)
{
    TWakePacket p;
    StartPacket(p, 0x16);
    PutValue(p, input);
    ExpectReply(p, 13);
    ExpectEcho(p, 0, input);
    // Two tries. The reply is the echoed input, a 32-bit raw code and two floats: 1+4+4+4 = 13.
    bool ok = Exchange(p, 2);
    if (MayParse(p, ok))
        ReplyReader(*this, p).skip<uint8_t>()(rawCode)(value)(temperature);
    return ok;
}

bool CKr7700Device::ReadAdcChannelMask(uint8_t* mask)
{
    TWakePacket p;
    StartPacket(p, 0x18);
    ExpectReply(p, 1);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p)(mask);
    return ok;
}

bool CKr7700Device::WriteAdcChannelMask(uint8_t mask)
{
    TWakePacket p;
    StartPacket(p, 0x18);
    PutValue(p, mask);
    return Exchange(p, 1);
}

bool CKr7700Device::WriteAdcGain(uint8_t input, uint8_t gainCode)
{
    TWakePacket p;
    StartPacket(p, 0x19);
    PutValue(p, input);
    PutValue(p, gainCode);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::WriteConversionType(uint8_t channel, uint8_t conversionType)
{
    TWakePacket p;
    StartPacket(p, 0x1A);
    // The channel goes on the line offset by 5, as in WriteConversionCoefficient and
    // ReadThermistorSettings: channel 0 is sent as 5.
    PutValue(p, uint8_t(channel + 5));
    PutValue(p, conversionType);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::WriteConversionCoefficient(uint8_t channel, uint8_t index, float coefficient)
{
    TWakePacket p;
    StartPacket(p, 0x1A);
    PutValue(p, uint8_t(channel + 5));
    PutValue(p, index);
    PutValue(p, coefficient);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::ReadThermistorSettings(uint8_t channel, uint8_t index, uint8_t* conversionType,
                                           float* coefficient)
{
    TWakePacket p;
    StartPacket(p, 0x1B);
    PutValue(p, uint8_t(channel + 5));
    PutValue(p, index);
    ExpectReply(p, 7);
    ExpectEcho(p, 0, uint8_t(channel + 5));
    // Two echoes are checked: the offset channel at reply byte 0 and the index at byte 2.
    ExpectEcho(p, 2, index);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p).skip<uint8_t>()(conversionType).skip<uint8_t>()(coefficient);
    return RuleA(p, ok);
}

bool CKr7700Device::WriteRangeLine(uint8_t channel, uint8_t lineCode)
{
    TWakePacket p;
    StartPacket(p, 0x1D);
    PutValue(p, channel);
    PutValue(p, lineCode);
    // Plain write, like SetDacCode and SetDacMode: no status bit check beyond the exchange.
    return Exchange(p, 1);
}

// ---- output stage

bool CKr7700Device::SetOutputVoltage(uint8_t channel, float volts)
{
    TWakePacket p;
    StartPacket(p, 0x21);
    PutValue(p, channel);
    // The float goes on the line big-endian, like every value PutValue writes.
    PutValue(p, volts);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::SetDacCode(uint8_t channel, uint16_t code)
{
    TWakePacket p;
    StartPacket(p, 0x22);
    PutValue(p, channel);
    PutValue(p, code);
    return Exchange(p, 1);
}

bool CKr7700Device::WriteDacCoefficients(uint8_t channel, float dac1, float dac2)
{
    TWakePacket p;
    StartPacket(p, 0x23);
    PutValue(p, channel);
    PutValue(p, dac1);
    PutValue(p, dac2);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::ReadDacCoefficients(uint8_t channel, float* dac1, float* dac2, float* dac3)
{
    TWakePacket p;
    StartPacket(p, 0x24);
    PutValue(p, channel);
    ExpectReply(p, 13);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p).skip<uint8_t>()(dac1)(dac2)(dac3);
    return RuleA(p, ok);
}

bool CKr7700Device::WriteVoltageLimit(uint8_t channel, float volts)
{
    TWakePacket p;
    StartPacket(p, 0x25);
    PutValue(p, channel);
    PutValue(p, volts);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::WriteRegulationVoltage(uint8_t channel, float volts)
{
    TWakePacket p;
    StartPacket(p, 0x26);
    PutValue(p, channel);
    PutValue(p, volts);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::ReadRegulationVoltage(uint8_t channel, float* volts)
{
    TWakePacket p;
    // Same command as WriteRegulationVoltage. Sending only the channel, with no value, makes it a
    // read.
    StartPacket(p, 0x26);
    PutValue(p, channel);
    ExpectReply(p, 5);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p).skip<uint8_t>()(volts);
    return RuleA(p, ok);
}

bool CKr7700Device::SetDacMode(uint8_t channel, uint8_t mode)
{
    TWakePacket p;
    StartPacket(p, 0x30);
    PutValue(p, channel);
    PutValue(p, mode);
    return Exchange(p, 1);
}

// ---- regulation

bool CKr7700Device::WritePidCoefficients(uint8_t channel, float kp, float ki, float kd)
{
    TWakePacket p;
    StartPacket(p, 0x31);
    PutValue(p, channel);
    PutValue(p, kp);
    PutValue(p, ki);
    PutValue(p, kd);
    return Exchange(p, 1);
}

bool CKr7700Device::ReadPidCoefficients(uint8_t channel, float* kp, float* ki, float* kd)
{
    TWakePacket p;
    StartPacket(p, 0x32);
    PutValue(p, channel);
    ExpectReply(p, 13);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p).skip<uint8_t>()(kp)(ki)(kd);
    // Returns the exchange result as it is, without RuleA.
    return ok;
}

bool CKr7700Device::ReadCurrentSource(uint8_t channel, uint8_t* code)
{
    TWakePacket p;
    StartPacket(p, 0x33);
    PutValue(p, channel);
    ExpectReply(p, 2);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    // The reply is the echoed channel and one code byte: 1+1 = 2.
    if (MayParse(p, ok))
        ReplyReader(*this, p).skip<uint8_t>()(code);
    return ok;
}

bool CKr7700Device::WriteCurrentSource(uint8_t channel, uint8_t code)
{
    TWakePacket p;
    StartPacket(p, 0x33);
    PutValue(p, channel);
    PutValue(p, code);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::ReadRegulation(uint8_t channel, float* setpoint, float* deviation, uint8_t* d1, uint8_t* d2)
{
    TWakePacket p;
    StartPacket(p, 0x34);
    PutValue(p, channel);
    ExpectReply(p, 11);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok)) {
        uint8_t replyChannel = 0xFF;
        float value = 0;
        // The layout is channel, setpoint float, deviation float and two bytes: 1+4+4+1+1 = 11.
        // The setpoint is read into a local so the cache can be filled even when the caller passed
        // no pointer.
        ReplyReader(*this, p)(&replyChannel)(&value)(deviation)(d1)(d2);
        if (setpoint)
            *setpoint = value;
        if (IsChannel(replyChannel))
            Setpoint[replyChannel] = value;
    }
    return ok;
}

bool CKr7700Device::WriteSetpoint(uint8_t channel, float* setpoint, float* deviation, uint8_t* d1, uint8_t* d2)
{
    TWakePacket p;
    StartPacket(p, 0x34);
    PutValue(p, channel);
    // A null setpoint sends 0.0, and the reply's value is then only cached.
    const float sent = setpoint ? *setpoint : 0.0f;
    PutValue(p, sent);
    ExpectReply(p, 11);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok)) {
        uint8_t replyChannel = 0xFF;
        float value = 0;
        ReplyReader(*this, p)(&replyChannel)(&value)(deviation)(d1)(d2);
        if (setpoint)
            *setpoint = value;
        if (IsChannel(replyChannel))
            Setpoint[replyChannel] = value;
        // The comparison is of bits, so any change of the value counts. Sending 300 K and getting
        // back 299.5 K makes the call fail, with the text "setpoint 299.5 K, not 300 K".
        if (ok && !SameBits(value, sent))
            ok = HoldsOtherValue(p, Text("setpoint %.7g K", double(value)), Text("%.7g K", double(sent)));
    }
    return ok;
}

bool CKr7700Device::SetRegulationMode(uint8_t channel, uint8_t mode, float value, int tries)
{
    TWakePacket p;
    StartPacket(p, 0x35);
    PutValue(p, channel);
    PutValue(p, mode);
    PutValue(p, value);
    // The number of tries comes from the caller.
    bool ok = Exchange(p, tries);
    // The setpoint is taken as set whatever came back: the controller may have acted on a
    // request whose reply was lost.
    if ((mode & 0x02) && IsChannel(channel))
        Setpoint[channel] = value;
    return ok;
}

bool CKr7700Device::StartZMeasurement(uint8_t channel, uint8_t parameter, uint8_t kind)
{
    TWakePacket p;
    StartPacket(p, 0x37);
    PutValue(p, channel);
    PutValue(p, parameter);
    PutValue(p, kind);
    // Two tries, and a set parameter-error bit fails the start.
    return RuleAWrite(p, Exchange(p, 2));
}

bool CKr7700Device::StoreZReference()
{
    TWakePacket p;
    StartPacket(p, 0x38);
    // No payload beyond the address word BeginFrame may add.
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::ReadBootMode(uint8_t channel, uint8_t* mode, float* value, uint16_t* delay)
{
    TWakePacket p;
    StartPacket(p, 0x3B);
    PutValue(p, channel);
    ExpectReply(p, 8);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok)) {
        uint8_t replyChannel = 0xFF, m = 0;
        float v = 0;
        uint16_t d = 0;
        // The layout is channel, mode, value float, 16-bit delay: 1+1+4+2 = 8.
        ReplyReader(*this, p)(&replyChannel)(&m)(&v)(&d);
        if (mode)
            *mode = m;
        if (value)
            *value = v;
        if (delay)
            *delay = d;
        // StartDelay is always cached for a valid channel. The value goes to Setpoint for the two
        // regulation modes and to ConstantVoltage for constant voltage. Any other mode touches
        // neither.
        if (IsChannel(replyChannel)) {
            StartDelay[replyChannel] = d;
            if (m == rmTRegulation || m == rmPid)
                Setpoint[replyChannel] = v;
            else if (m == rmConstantVoltage)
                ConstantVoltage[replyChannel] = v;
        }
    }
    return ok;
}

bool CKr7700Device::WriteBootMode(uint8_t channel, uint8_t mode, float value, uint16_t delay)
{
    TWakePacket p;
    StartPacket(p, 0x3B);
    PutValue(p, channel);
    PutValue(p, mode);
    PutValue(p, value);
    PutValue(p, delay);
    // No cache is updated here. Only ReadBootMode refreshes StartDelay, Setpoint and
    // ConstantVoltage from what the controller reports.
    return Exchange(p, 1);
}

bool CKr7700Device::WriteTemperatureLimits(uint8_t channel, float tmin, float tmax, uint8_t timeLimit)
{
    TWakePacket p;
    StartPacket(p, 0x3C);
    PutValue(p, channel);
    PutValue(p, tmin);
    PutValue(p, tmax);
    PutValue(p, timeLimit);
    bool ok = Exchange(p, 1);
    // The caches take the values that were sent, not values read back, once the reply may be
    // parsed.
    if (MayParse(p, ok) && IsChannel(channel)) {
        TempMax[channel] = tmax;
        TempMin[channel] = tmin;
    }
    return ok;
}

bool CKr7700Device::ReadTemperatureLimits(uint8_t channel, float* tmin, float* tmax, uint8_t* timeLimit)
{
    TWakePacket p;
    StartPacket(p, 0x3D);
    PutValue(p, channel);
    ExpectReply(p, 10);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok)) {
        uint8_t replyChannel = 0xFF;
        float lo = 0, hi = 0;
        // The layout is channel, two floats, time-limit byte: 1+4+4+1 = 10.
        ReplyReader(*this, p)(&replyChannel)(&lo)(&hi)(timeLimit);
        if (tmin)
            *tmin = lo;
        if (tmax)
            *tmax = hi;
        if (IsChannel(replyChannel)) {
            TempMax[replyChannel] = hi;
            TempMin[replyChannel] = lo;
        }
    }
    return ok;
}

// ---- Z-meter

bool CKr7700Device::ReadZResult(uint8_t* channel, float* r, float* z, float* tau)
{
    TWakePacket p;
    StartPacket(p, 0x3E);
    ExpectReply(p, 13);
    // This lets a two-byte status-only reply through ReplyCarriesRequest, which then skips the
    // length and echo checks. The controller answers so when it has no result yet.
    p.ReplyStatusOnlyOk = 1;
    bool ok = Exchange(p, 2);
    // Fields only from a reply that carries more than its status word: a shorter frame has
    // none to give, and zeros from the empty reply area must not pass for a result.
    if (MayParse(p, ok) && p.ReplyLength > 2) {
        // The channel byte and three floats, 1+12 bytes. Reading them counts as success.
        ReplyReader(*this, p)(channel)(r)(z)(tau);
        return true;
    }
    return ok;
}

bool CKr7700Device::ReadZReference(uint8_t channel, float* r, float* z, float* tau)
{
    TWakePacket p;
    StartPacket(p, 0x3F);
    PutValue(p, channel);
    ExpectReply(p, 13);
    ExpectEcho(p, 0, channel);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p).skip<uint8_t>()(r)(z)(tau);
    return RuleA(p, ok);
}

// ---- telemetry mask, memory, programs

bool CKr7700Device::SetTelemetryMask(uint8_t period, uint16_t mask)
{
    // The mask is stored before the request goes out, so it holds the requested mask even when the
    // write fails.
    TelemetryMask = mask;
    TWakePacket p;
    StartPacket(p, 0x40);
    PutValue(p, period);
    // The high byte is sent first: 0x0161 goes as 0x01 then 0x61.
    PutValue(p, uint8_t(mask >> 8));
    PutValue(p, uint8_t(mask & 0xFF));
    return RuleAWrite(p, Exchange(p, 2));
}

bool CKr7700Device::WriteMemoryByte(uint8_t bank, uint16_t address, uint8_t value)
{
    TWakePacket p;
    StartPacket(p, 0x44);
    // The first byte is 0 here and 1 in ReadMemoryByte: it tells the two requests apart on the
    // same command.
    PutValue(p, uint8_t(0));
    PutValue(p, bank);
    PutValue(p, address);
    PutValue(p, value);
    return Exchange(p, 2);
}

bool CKr7700Device::ReadMemoryByte(uint8_t bank, uint16_t address, uint8_t* value)
{
    TWakePacket p;
    StartPacket(p, 0x44);
    PutValue(p, uint8_t(1));
    PutValue(p, bank);
    PutValue(p, address);
    PutValue(p, uint8_t(1));
    ExpectReply(p, 1);
    bool ok = Exchange(p, 2);
    if (MayParse(p, ok))
        ReplyReader(*this, p)(value);
    return ok;
}

bool CKr7700Device::ProgramLine(uint8_t* operation, uint8_t* program, uint8_t* line, float* value,
                                uint16_t* value16, uint8_t* b1, uint8_t* b2)
{
    TWakePacket p;
    StartPacket(p, 0x45);
    // Null pointers send zeros, and the same zeros are what the reply is later compared against.
    const uint8_t op = operation ? *operation : uint8_t(0);
    const uint8_t sentLine = line ? *line : uint8_t(0);
    const float sentValue = value ? *value : 0.0f;
    const uint16_t sentValue16 = value16 ? *value16 : uint16_t(0);
    const uint8_t sentB1 = b1 ? *b1 : uint8_t(0), sentB2 = b2 ? *b2 : uint8_t(0);
    PutValue(p, op);
    PutValue(p, program ? *program : uint8_t(0));
    PutValue(p, sentLine);
    PutValue(p, sentValue);
    PutValue(p, sentValue16);
    PutValue(p, sentB1);
    PutValue(p, sentB2);
    ExpectReply(p, 11);
    // The program byte is expected back at reply byte 1. The layout is op, program, line, float,
    // 16-bit value, two bytes: 1+1+1+4+2+1+1 = 11.
    ExpectEcho(p, 1, program ? *program : uint8_t(0));
    // Operations on a line echo it; a status read (3) answers the status in its place.
    if (op <= 1)
        ExpectEcho(p, 2, sentLine);
    // Three tries.
    bool ok = Exchange(p, 3);
    if (!MayParse(p, ok))
        return ok;
    // Fields the reply does not reach keep the caller's values, as the outputs would.
    uint8_t backOp = op, backProgram = program ? *program : uint8_t(0), backLine = sentLine, backB1 = sentB1,
            backB2 = sentB2;
    float backValue = sentValue;
    uint16_t backValue16 = sentValue16;
    // The locals start from the sent values, so a field the reply does not reach passes the sent
    // value back, not zero.
    ReplyReader(*this, p)(&backOp)(&backProgram)(&backLine)(&backValue)(&backValue16)(&backB1)(&backB2);
    auto give = [](auto* out, auto v) {
        if (out)
            *out = v;
    };
    give(operation, backOp), give(program, backProgram), give(line, backLine), give(value, backValue);
    give(value16, backValue16), give(b1, backB1), give(b2, backB2);
    // The writing operations give back what the controller now holds: a line (0) or a
    // program's status (2).
    if (ok && backOp == op && op == 0
        && (!SameBits(backValue, sentValue) || backValue16 != sentValue16 || backB1 != sentB1 || backB2 != sentB2)) {
        auto fields = [](float v, uint16_t t, uint8_t a, uint8_t b) {
            return Text("%.7g, %u, 0x%02X, %u", double(v), unsigned(t), unsigned(a), unsigned(b));
        };
        ok = HoldsOtherValue(p, "line " + fields(backValue, backValue16, backB1, backB2),
                             fields(sentValue, sentValue16, sentB1, sentB2));
    } else if (ok && backOp == op && op == 2 && backLine != sentLine) {
        ok = HoldsOtherValue(p, Text("status %u", unsigned(backLine)), Text("%u", unsigned(sentLine)));
    }
    return ok;
}

bool CKr7700Device::WriteSignalCriterion(uint8_t channel, uint8_t d1, uint8_t d2, float deviation)
{
    TWakePacket p;
    StartPacket(p, 0x49);
    PutValue(p, channel);
    PutValue(p, d1);
    PutValue(p, d2);
    PutValue(p, deviation);
    return RuleAWrite(p, Exchange(p, 1));
}

bool CKr7700Device::ReadDeviceStatus(TDeviceStatus* device, TChannelStatus* channel1, TChannelStatus* channel2)
{
    TWakePacket p;
    StartPacket(p, 0x4A);
    ExpectReply(p, 3);
    bool ok = Exchange(p, 2);
    // Returns false, not ok, when the reply may not be parsed, so the outputs are never filled
    // from a refused reply.
    if (!MayParse(p, ok))
        return false;
    uint8_t dev = 0, s1 = 0, s2 = 0;
    // Three bytes: the device's status, then one per channel. The Decode functions turn each into
    // flag fields, and a channel's mode sits in bits 5 to 7.
    ReplyReader(*this, p)(&dev)(&s1)(&s2);
    if (device)
        *device = DecodeDeviceStatus(dev);
    if (channel1)
        *channel1 = DecodeChannelStatus(s1);
    if (channel2)
        *channel2 = DecodeChannelStatus(s2);
    return true;
}

// ---- interface, digital input-output, display

bool CKr7700Device::WriteInterfaceSettings(uint8_t interfaceKind, uint8_t baudIndex, uint8_t wakeForm)
{
    TWakePacket p;
    StartPacket(p, 0x4B);
    PutValue(p, interfaceKind);
    // The wire order is kind, Wake form, baud index, which differs from the parameter order.
    // ReadInterfaceSettings reads the fields in this same order. The index maps to a speed through
    // BaudFromIndex: 0 is 9600 and 4 is 115200.
    PutValue(p, wakeForm);
    PutValue(p, baudIndex);
    return Exchange(p, 1);
}

bool CKr7700Device::ReadInterfaceSettings(uint8_t* interfaceKind, uint8_t* baudIndex, uint8_t* wakeForm)
{
    TWakePacket p;
    StartPacket(p, 0x4B);
    ExpectReply(p, 3);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p)(interfaceKind)(wakeForm)(baudIndex);
    return ok;
}

bool CKr7700Device::WriteDigitalOutput(uint8_t* enable)
{
    TWakePacket p;
    StartPacket(p, 0x4D);
    const uint8_t sent = enable ? *enable : uint8_t(0);
    PutValue(p, sent);
    // The reply gives back the state now set, which is compared with what was sent below.
    ExpectReply(p, 1);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok)) {
        uint8_t back = sent;
        ReplyReader(*this, p)(&back);
        if (enable)
            *enable = back;
        // Getting back 0 after sending 1 fails the call with "output enable 0, not 1", and the
        // caller's variable holds 0.
        if (ok && back != sent)
            ok = HoldsOtherValue(p, Text("output enable %u", unsigned(back)), Text("%u", unsigned(sent)));
    }
    return ok;
}

bool CKr7700Device::ReadDigitalOutput(uint8_t* enable)
{
    TWakePacket p;
    StartPacket(p, 0x4D);
    ExpectReply(p, 1);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p)(enable);
    return ok;
}

bool CKr7700Device::WriteDigitalInput(uint8_t input, uint8_t programNibbles)
{
    TWakePacket p;
    StartPacket(p, 0x4E);
    PutValue(p, input);
    PutValue(p, programNibbles);
    return Exchange(p, 1);
}

bool CKr7700Device::ReadDigitalInput(uint8_t* input, uint8_t* programNibbles)
{
    TWakePacket p;
    StartPacket(p, 0x4E);
    // A null input sends 0, and 0 is then expected at reply byte 0. The reply's first byte is
    // written back into input.
    PutValue(p, input ? *input : uint8_t(0));
    ExpectReply(p, 2);
    ExpectEcho(p, 0, input ? *input : uint8_t(0));
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok))
        ReplyReader(*this, p)(input)(programNibbles);
    return ok;
}

bool CKr7700Device::StartAutoPid(uint8_t channel)
{
    TWakePacket p;
    StartPacket(p, 0x51);
    PutValue(p, channel);
    return Exchange(p, 1);
}

// One try, with the exchange's result as it is.
bool CKr7700Device::ResetDevice()
{
    TWakePacket p;
    StartPacket(p, 0x53);
    return Exchange(p, 1);
}

bool CKr7700Device::WriteDisplaySettings(uint8_t display, uint8_t* replied)
{
    TWakePacket p;
    StartPacket(p, 0x54);
    PutValue(p, display);
    ExpectReply(p, 1);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok)) {
        uint8_t back = 0;
        ReplyReader(*this, p)(&back);
        if (replied)
            *replied = back;
        // The low nibble is stored as StartScreen and the high nibble as TemperatureUnits: 0x21
        // gives screen 1 and units 2. These come from the reply even when it differs from the byte
        // sent.
        StartScreen = back & 0x0F;
        TemperatureUnits = back >> 4;
        if (ok && back != display)
            ok = HoldsOtherValue(p, Text("display byte 0x%02X", unsigned(back)), Text("0x%02X", unsigned(display)));
    }
    return ok;
}

bool CKr7700Device::ReadDisplaySettings(uint8_t* display)
{
    TWakePacket p;
    StartPacket(p, 0x54);
    ExpectReply(p, 1);
    bool ok = Exchange(p, 1);
    if (MayParse(p, ok)) {
        uint8_t back = 0;
        ReplyReader(*this, p)(&back);
        if (display)
            *display = back;
        StartScreen = back & 0x0F;
        TemperatureUnits = back >> 4;
    }
    return ok;
}

bool CKr7700Device::ReadZResult(uint8_t* channel, float* r, float* z, float* tau, bool* complete)
{
    TWakePacket p;
    StartPacket(p, 0x3E);
    // No reply length or echo is set up, so any answer to this command passes. Whether it holds a
    // result is judged below.
    const bool ok = Exchange(p, 2);
    // Channel byte, three floats and the status word.
    constexpr int kFullReply = 1 + 3 * 4 + 2;
    // kFullReply is 15. A status-only reply of 2 bytes sets complete to false, leaves the outputs
    // untouched and still returns ok.
    const bool full = MayParse(p, ok) && p.ReplyLength >= kFullReply;
    if (complete)
        *complete = full;
    if (full)
        ReplyReader(*this, p)(channel)(r)(z)(tau);
    return ok;
}
