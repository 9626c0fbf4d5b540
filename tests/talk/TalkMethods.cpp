/*
 * Parses method arguments, formats output lines and holds the table of every method kr7700-talk
 * can run. Each table entry pairs a name, an argument help text and an argument count range with a
 * lambda. The lambda parses its arguments through TalkArgs, calls the matching CKr7700Device
 * method, puts the values it got back into TalkOutput and returns the device call's result. In
 * every lambda written here, a bad argument throws TalkUsageError before that entry's device call.
 * Output values are put whatever the call returned, so a failed call shows what its variables held
 * afterwards.
 */
#include "tests/talk/TalkMethods.h"
#include "tests/talk/TalkFlash.h"
#include "tests/talk/TalkThermistorTable.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Parses with strtol base 0, so 0x1F gives 31 and, as strtol does, a leading zero reads octal (010
// gives 8). Rejects an empty text, an overflow that sets errno, any trailing character ("12abc"
// stops at 'a') and a value outside [lo, hi], throwing TalkUsageError with the method name.
// Leading whitespace is skipped by strtol and passes.
long TalkArgs::integer(size_t i, long lo, long hi) const
{
    const std::string& text = args_.at(i);
    char* end = nullptr;
    // strtol sets errno only on failure, so it must be cleared first or an earlier error would
    // reject a good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || errno || *end || v < lo || v > hi)
        throw TalkUsageError(method_ + ": bad number \"" + text + "\" (expected " + std::to_string(lo) + ".." +
                             std::to_string(hi) + ")");
    return v;
}

// Same checks with strtof. "inf" and "nan" parse as numbers, so isfinite rejects them, and a value
// too large for a float sets errno and is rejected.
float TalkArgs::real(size_t i) const
{
    const std::string& text = args_.at(i);
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text.c_str(), &end);
    if (text.empty() || errno || *end || !std::isfinite(v))
        throw TalkUsageError(method_ + ": bad number \"" + text + "\"");
    return v;
}

// Zero-pads to at least digits uppercase hex digits after 0x and never truncates: 42 with 4 digits
// gives 0x002A, and 0x12345 with 4 gives 0x12345.
void TalkOutput::putHex(const std::string& name, unsigned long v, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*lX", digits, v);
    put(name, buf);
}

// Seven significant digits, about what a float holds: 293.15f prints 293.15 and 0.00001f prints
// 1e-05.
void TalkOutput::putFloat(const std::string& name, float v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.7g", double(v));
    put(name, buf);
}

// Stops at the first zero byte or after n bytes and shows anything outside printable ASCII as '?':
// the bytes 'A', 0x01, 'B', 0x00, 'C' give "A?B".
void TalkOutput::putText(const std::string& name, const uint8_t* raw, size_t n)
{
    std::string text;
    for (size_t i = 0; i < n && raw[i]; ++i)
        text += (raw[i] >= 0x20 && raw[i] < 0x7F) ? char(raw[i]) : '?';
    put(name, text);
}

// Two uppercase hex digits per byte, with a space before every one but the first: {0x01, 0xAB}
// gives "01 AB". buf holds the space, the two digits and the terminator.
void TalkOutput::putBytes(const std::string& name, const uint8_t* raw, size_t n)
{
    std::string hex;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", raw[i]);
        hex += buf;
    }
    put(name, hex);
}

namespace {
// Six flags of one channel, each named with the prefix, as in ch1.Running.
void putStatus(TalkOutput& out, const std::string& prefix, const TChannelStatus& s)
{
    out.putInt(prefix + "Running", s.Running);
    out.putInt(prefix + "TempInRange", s.TempInRange);
    out.putInt(prefix + "Heating", s.Heating);
    out.putInt(prefix + "RunPRG", s.RunPRG);
    out.putInt(prefix + "ChlPresent", s.ChlPresent);
    out.putInt(prefix + "Mode", s.Mode);
}

// Mask bits 0 to 6 select the float fields in kNames order through TelemetryValue, so mask 0x21
// prints SupplyVoltage (bit 0) and Temperature1 (bit 5). Counter and DeviceStatus print whatever
// the mask.
void putTelemetry(TalkOutput& out, uint16_t mask, const TTelemetryData& t)
{
    static const char* kNames[7] = {"SupplyVoltage", "TecVoltage1", "TecVoltage2", "TecCurrent1",
                                    "TecCurrent2", "Temperature1", "Temperature2"};
    out.putInt("Counter", t.Counter);
    for (int bit = 0; bit < 7; ++bit)
        if (mask & (1u << bit))
            out.putFloat(kNames[bit], *TelemetryValue(t, bit));
    // The status bytes and setpoints are selected by the named TelemetryBit constants, not by
    // position.
    if (mask & TelemetryBit::Status1)
        out.putHex("Status1", t.Status1, 2);
    if (mask & TelemetryBit::Status2)
        out.putHex("Status2", t.Status2, 2);
    if (mask & TelemetryBit::Setpoint1)
        out.putFloat("Setpoint1", t.Setpoint1);
    if (mask & TelemetryBit::Setpoint2)
        out.putFloat("Setpoint2", t.Setpoint2);
    out.putHex("DeviceStatus", t.DeviceStatus, 4);
}

// A raw 64-byte reader: the text and, for the identifier, the word.
bool rawText(TalkContext& c, bool (CKr7700Device::*read)(uint8_t*))
{
    // Zeroed and one byte longer than the 64 printed, so bytes the read leaves untouched end the
    // text at the first of them.
    uint8_t raw[65] = {};
    // Calls whichever member reader was passed, so ReadFirmware and ReadInfo share this code.
    const bool ok = (c.dev.*read)(raw);
    c.out.putText("text", raw, 64);
    return ok;
}
}

const std::vector<TalkMethod>& TalkMethods()
{
    // A function-local static, built once on the first call. Its order is the order --help lists
    // the methods in, and FindTalkMethod returns the first entry whose name matches.
    static const std::vector<TalkMethod> methods = {
        {"ReadId", "", 0, 0, [](TalkContext& c) {
             // The identifier's text is read into raw, but only the word is printed.
             uint8_t raw[65] = {};
             uint16_t id = 0;
             const bool ok = c.dev.ReadId(raw, &id);
             c.out.putHex("id", id, 4);
             return ok;
         }},
        {"Ping", "", 0, 0, [](TalkContext& c) { return c.dev.Ping(); }},
        {"ReadFirmware", "", 0, 0, [](TalkContext& c) { return rawText(c, &CKr7700Device::ReadFirmware); }},
        {"ReadInfo", "", 0, 0, [](TalkContext& c) { return rawText(c, &CKr7700Device::ReadInfo); }},
        {"SetNetworkAddress", "ADDRESS", 1, 1,
         [](TalkContext& c) { return c.dev.SetNetworkAddress(uint8_t(c.args.integer(0, 1, 127))); }},
        {"ReadSerialNumber", "", 0, 0, [](TalkContext& c) {
             uint16_t serial = 0;
             const bool ok = c.dev.ReadSerialNumber(&serial);
             c.out.putInt("serial", serial);
             return ok;
         }},
        {"WriteAdcCalibrationStep", "INPUT STEP", 2, 2,
         [](TalkContext& c) { return c.dev.WriteAdcCalibrationStep(c.args.byte(0), c.args.byte(1)); }},
        {"WriteCalibrationResistance", "INPUT OHMS", 2, 2,
         [](TalkContext& c) { return c.dev.WriteCalibrationResistance(c.args.byte(0), c.args.real(1)); }},
        {"ReadAdcSettings", "INPUT", 1, 1, [](TalkContext& c) {
             float value = 0;
             uint8_t b = 0, gain = 0;
             const bool ok = c.dev.ReadAdcSettings(c.args.byte(0), &value, &b, &gain);
             // value, byte and gain print whatever the variables hold after the call, success or
             // not.
             c.out.putFloat("value", value);
             c.out.putInt("byte", b);
             c.out.putInt("gain", gain);
             return ok;
         }},
        {"MeasureInput", "INPUT", 1, 1, [](TalkContext& c) {
             uint32_t raw = 0;
             float value = 0, kelvin = 0;
             // The kelvin figure prints under the name temperature, and raw prints as a decimal
             // integer.
             const bool ok = c.dev.MeasureInput(c.args.byte(0), &raw, &value, &kelvin);
             c.out.putInt("raw", raw);
             c.out.putFloat("value", value);
             c.out.putFloat("temperature", kelvin);
             return ok;
         }},
        {"ReadAdcChannelMask", "", 0, 0, [](TalkContext& c) {
             uint8_t mask = 0;
             const bool ok = c.dev.ReadAdcChannelMask(&mask);
             c.out.putHex("mask", mask, 2);
             return ok;
         }},
        {"WriteAdcChannelMask", "MASK", 1, 1, [](TalkContext& c) { return c.dev.WriteAdcChannelMask(c.args.byte(0)); }},
        {"WriteAdcGain", "INPUT GAIN", 2, 2,
         [](TalkContext& c) { return c.dev.WriteAdcGain(c.args.byte(0), uint8_t(c.args.integer(1, 1, 7))); }},
        {"WriteConversionType", "CH TYPE", 2, 2,
         [](TalkContext& c) { return c.dev.WriteConversionType(c.args.channel(0), c.args.byte(1)); }},
        {"WriteConversionCoefficient", "CH INDEX VALUE", 3, 3, [](TalkContext& c) {
             // Coefficient index 0..5, the same range ReadThermistorSettings takes.
             return c.dev.WriteConversionCoefficient(c.args.channel(0), uint8_t(c.args.integer(1, 0, 5)),
                                                     c.args.real(2));
         }},
        {"ReadThermistorSettings", "CH INDEX", 2, 2, [](TalkContext& c) {
             uint8_t type = 0;
             float coefficient = 0;
             const bool ok = c.dev.ReadThermistorSettings(c.args.channel(0), uint8_t(c.args.integer(1, 0, 5)),
                                                          &type, &coefficient);
             c.out.putInt("type", type);
             c.out.putFloat("coefficient", coefficient);
             return ok;
         }},
        {"WriteRangeLine", "CH CODE", 2, 2,
         [](TalkContext& c) { return c.dev.WriteRangeLine(c.args.channel(0), c.args.byte(1)); }},
        {"SetOutputVoltage", "CH VOLTS", 2, 2,
         [](TalkContext& c) { return c.dev.SetOutputVoltage(c.args.channel(0), c.args.real(1)); }},
        {"SetDacCode", "CH CODE", 2, 2,
         [](TalkContext& c) { return c.dev.SetDacCode(c.args.channel(0), c.args.word(1)); }},
        {"WriteDacCoefficients", "CH DAC1 DAC2", 3, 3, [](TalkContext& c) {
             return c.dev.WriteDacCoefficients(c.args.channel(0), c.args.real(1), c.args.real(2));
         }},
        {"ReadDacCoefficients", "CH", 1, 1, [](TalkContext& c) {
             float d1 = 0, d2 = 0, d3 = 0;
             const bool ok = c.dev.ReadDacCoefficients(c.args.channel(0), &d1, &d2, &d3);
             c.out.putFloat("dac1", d1);
             c.out.putFloat("dac2", d2);
             c.out.putFloat("dac3", d3);
             return ok;
         }},
        {"WriteVoltageLimit", "CH VOLTS", 2, 2,
         [](TalkContext& c) { return c.dev.WriteVoltageLimit(c.args.channel(0), c.args.real(1)); }},
        {"WriteRegulationVoltage", "CH VOLTS", 2, 2,
         [](TalkContext& c) { return c.dev.WriteRegulationVoltage(c.args.channel(0), c.args.real(1)); }},
        {"ReadRegulationVoltage", "CH", 1, 1, [](TalkContext& c) {
             float v = 0;
             const bool ok = c.dev.ReadRegulationVoltage(c.args.channel(0), &v);
             c.out.putFloat("voltage", v);
             return ok;
         }},
        {"SetDacMode", "CH MODE", 2, 2,
         [](TalkContext& c) { return c.dev.SetDacMode(c.args.channel(0), c.args.byte(1)); }},
        {"WritePidCoefficients", "CH KP KI KD", 4, 4, [](TalkContext& c) {
             return c.dev.WritePidCoefficients(c.args.channel(0), c.args.real(1), c.args.real(2), c.args.real(3));
         }},
        {"ReadPidCoefficients", "CH", 1, 1, [](TalkContext& c) {
             float kp = 0, ki = 0, kd = 0;
             const bool ok = c.dev.ReadPidCoefficients(c.args.channel(0), &kp, &ki, &kd);
             c.out.putFloat("kp", kp);
             c.out.putFloat("ki", ki);
             c.out.putFloat("kd", kd);
             return ok;
         }},
        {"ReadCurrentSource", "CH", 1, 1, [](TalkContext& c) {
             uint8_t code = 0;
             const bool ok = c.dev.ReadCurrentSource(c.args.channel(0), &code);
             c.out.putInt("source", code);
             return ok;
         }},
        {"WriteCurrentSource", "CH CODE", 2, 2,
         [](TalkContext& c) { return c.dev.WriteCurrentSource(c.args.channel(0), c.args.byte(1)); }},
        {"ReadRegulation", "CH", 1, 1, [](TalkContext& c) {
             float sp = 0, dev = 0;
             uint8_t d1 = 0, d2 = 0;
             const bool ok = c.dev.ReadRegulation(c.args.channel(0), &sp, &dev, &d1, &d2);
             c.out.putFloat("setpoint", sp);
             c.out.putFloat("deviation", dev);
             c.out.putInt("d1", d1);
             c.out.putInt("d2", d2);
             return ok;
         }},
        {"WriteSetpoint", "CH KELVIN", 2, 2, [](TalkContext& c) {
             // WriteSetpoint takes the setpoint by pointer, so the printed setpoint is the value
             // sp holds after the call. The deviation and the two bytes are printed as they stand
             // after it.
             float sp = c.args.real(1), dev = 0;
             uint8_t d1 = 0, d2 = 0;
             const bool ok = c.dev.WriteSetpoint(c.args.channel(0), &sp, &dev, &d1, &d2);
             c.out.putFloat("setpoint", sp);
             c.out.putFloat("deviation", dev);
             c.out.putInt("d1", d1);
             c.out.putInt("d2", d2);
             return ok;
         }},
        {"SetRegulationMode", "CH MODE VALUE [TRIES]", 3, 4, [](TalkContext& c) {
             // TRIES is optional: 0..3 when given, otherwise 2.
             const int tries = c.args.size() > 3 ? int(c.args.integer(3, 0, 3)) : 2;
             return c.dev.SetRegulationMode(c.args.channel(0), uint8_t(c.args.integer(1, 0, 4)), c.args.real(2),
                                            tries);
         }},
        {"StartZMeasurement", "CH PARAMETER KIND", 3, 3, [](TalkContext& c) {
             // KIND is 0 or 1, and PARAMETER is any byte.
             return c.dev.StartZMeasurement(c.args.channel(0), c.args.byte(1), uint8_t(c.args.integer(2, 0, 1)));
         }},
        {"StoreZReference", "", 0, 0, [](TalkContext& c) { return c.dev.StoreZReference(); }},
        {"ReadBootMode", "CH", 1, 1, [](TalkContext& c) {
             uint8_t mode = 0;
             float value = 0;
             uint16_t delay = 0;
             const bool ok = c.dev.ReadBootMode(c.args.channel(0), &mode, &value, &delay);
             c.out.putInt("mode", mode);
             c.out.putFloat("value", value);
             c.out.putInt("delay", delay);
             return ok;
         }},
        {"WriteBootMode", "CH MODE VALUE DELAY", 4, 4, [](TalkContext& c) {
             return c.dev.WriteBootMode(c.args.channel(0), uint8_t(c.args.integer(1, 0, 4)), c.args.real(2),
                                        c.args.word(3));
         }},
        {"WriteTemperatureLimits", "CH TMIN TMAX SECONDS", 4, 4, [](TalkContext& c) {
             // SECONDS must be 1..255. TMIN and TMAX are not compared with each other here.
             return c.dev.WriteTemperatureLimits(c.args.channel(0), c.args.real(1), c.args.real(2),
                                                 uint8_t(c.args.integer(3, 1, 255)));
         }},
        {"ReadTemperatureLimits", "CH", 1, 1, [](TalkContext& c) {
             float lo = 0, hi = 0;
             uint8_t seconds = 0;
             const bool ok = c.dev.ReadTemperatureLimits(c.args.channel(0), &lo, &hi, &seconds);
             c.out.putFloat("tmin", lo);
             c.out.putFloat("tmax", hi);
             c.out.putInt("time", seconds);
             return ok;
         }},
        {"ReadZResult", "", 0, 0, [](TalkContext& c) {
             uint8_t ch = 0;
             float r = 0, z = 0, tau = 0;
             const bool ok = c.dev.ReadZResult(&ch, &r, &z, &tau);
             c.out.putInt("channel", ch);
             c.out.putFloat("r", r);
             c.out.putFloat("z", z);
             c.out.putFloat("tau", tau);
             return ok;
         }},
        {"ReadZReference", "CH", 1, 1, [](TalkContext& c) {
             float r = 0, z = 0, tau = 0;
             const bool ok = c.dev.ReadZReference(c.args.channel(0), &r, &z, &tau);
             c.out.putFloat("r", r);
             c.out.putFloat("z", z);
             c.out.putFloat("tau", tau);
             return ok;
         }},
        {"SetTelemetryMask", "PERIOD MASK", 2, 2, [](TalkContext& c) {
             // The period must be 1..255, so 0 is refused here, while the mask is a full 16-bit
             // word.
             return c.dev.SetTelemetryMask(uint8_t(c.args.integer(0, 1, 255)), c.args.word(1));
         }},
        {"ReadTelemetry", "[MASK]", 0, 1, [](TalkContext& c) {
             // Another run may have set the mask: the reply layout depends on it.
             if (c.args.size() > 0)
                 c.dev.TelemetryMask = c.args.word(0);
             TTelemetryData t{};
             bool ok = false;
             // With a stream port, telemetry is started and then polled repeatedly. Without one, a
             // single ReadTelemetry call decides the result.
             if (c.streamPortOpen) {
                 c.dev.StartTelemetry();
                 // A sample within two seconds, then stop the reader.
                 for (int i = 0; i < 200 && !ok; ++i)
                     ok = c.dev.ReadTelemetry(&t);
                 // Stopped whether or not a sample came, so no reader is left running when the
                 // tool closes its ports.
                 c.dev.StopTelemetry(true);
             } else {
                 ok = c.dev.ReadTelemetry(&t);
             }
             // Printed with the device's mask, the one the reply was read with, so the named
             // fields match its layout.
             putTelemetry(c.out, c.dev.TelemetryMask, t);
             return ok;
         }},
        {"WriteMemoryByte", "BANK ADDRESS VALUE", 3, 3, [](TalkContext& c) {
             // The bank is any byte and the address a 16-bit word.
             return c.dev.WriteMemoryByte(c.args.byte(0), c.args.word(1), c.args.byte(2));
         }},
        {"ReadMemoryByte", "BANK ADDRESS", 2, 2, [](TalkContext& c) {
             uint8_t v = 0;
             const bool ok = c.dev.ReadMemoryByte(c.args.byte(0), c.args.word(1), &v);
             c.out.putHex("value", v, 2);
             return ok;
         }},
        {"ProgramLine", "OP PROGRAM LINE VALUE TIME MODENEXT NEXTLINE", 7, 7, [](TalkContext& c) {
             // Every field goes to ProgramLine by pointer, so the printed values are what the call
             // left in them. OP is 0..3 and PROGRAM is 0..15.
             uint8_t op = uint8_t(c.args.integer(0, 0, 3)), prog = uint8_t(c.args.integer(1, 0, 15)),
                     line = c.args.byte(2), modeNext = c.args.byte(5), nextLine = c.args.byte(6);
             float value = c.args.real(3);
             uint16_t time = c.args.word(4);
             const bool ok = c.dev.ProgramLine(&op, &prog, &line, &value, &time, &modeNext, &nextLine);
             c.out.putInt("operation", op);
             c.out.putInt("program", prog);
             c.out.putInt("line", line);
             c.out.putFloat("value", value);
             c.out.putInt("time", time);
             // modeNext prints as two hex digits; the other fields print as decimal.
             c.out.putHex("modeNext", modeNext, 2);
             c.out.putInt("nextLine", nextLine);
             return ok;
         }},
        {"WriteSignalCriterion", "CH D1 D2 DEVIATION", 4, 4, [](TalkContext& c) {
             return c.dev.WriteSignalCriterion(c.args.channel(0), c.args.byte(1), c.args.byte(2), c.args.real(3));
         }},
        {"ReadDeviceStatus", "", 0, 0, [](TalkContext& c) {
             // Zero-initialized so every printed field has a defined value even when the call
             // fails.
             TDeviceStatus d{};
             TChannelStatus s1{}, s2{};
             const bool ok = c.dev.ReadDeviceStatus(&d, &s1, &s2);
             c.out.putInt("isEEPROM", d.isEEPROM);
             c.out.putInt("isPCF8574DataLcd", d.isPCF8574DataLcd);
             c.out.putInt("isPCF8574CntrlLcd", d.isPCF8574CntrlLcd);
             c.out.putInt("isRTCDS1307", d.isRTCDS1307);
             c.out.putInt("isKR7707", d.isKR7707);
             putStatus(c.out, "ch1.", s1);
             putStatus(c.out, "ch2.", s2);
             return ok;
         }},
        {"WriteInterfaceSettings", "INTERFACE BAUDINDEX WAKEFORM", 3, 3, [](TalkContext& c) {
             // Interface and wake form are 0 or 1, and the baud index is 0..4.
             return c.dev.WriteInterfaceSettings(uint8_t(c.args.integer(0, 0, 1)), uint8_t(c.args.integer(1, 0, 4)),
                                                 uint8_t(c.args.integer(2, 0, 1)));
         }},
        {"ReadInterfaceSettings", "", 0, 0, [](TalkContext& c) {
             uint8_t iface = 0, baud = 0, wake = 0;
             const bool ok = c.dev.ReadInterfaceSettings(&iface, &baud, &wake);
             c.out.putInt("interface", iface);
             c.out.putInt("baudIndex", baud);
             c.out.putInt("wakeForm", wake);
             return ok;
         }},
        {"WriteDigitalOutput", "ENABLE", 1, 1, [](TalkContext& c) {
             // Enable goes in by pointer and is printed after the call, showing the value it then
             // holds.
             uint8_t enable = uint8_t(c.args.integer(0, 0, 1));
             const bool ok = c.dev.WriteDigitalOutput(&enable);
             c.out.putInt("enable", enable);
             return ok;
         }},
        {"ReadDigitalOutput", "", 0, 0, [](TalkContext& c) {
             uint8_t enable = 0;
             const bool ok = c.dev.ReadDigitalOutput(&enable);
             c.out.putInt("enable", enable);
             return ok;
         }},
        {"WriteDigitalInput", "INPUT NIBBLES", 2, 2, [](TalkContext& c) {
             // INPUT is 0 or 1, and NIBBLES is any byte.
             return c.dev.WriteDigitalInput(uint8_t(c.args.integer(0, 0, 1)), c.args.byte(1));
         }},
        {"ReadDigitalInput", "INPUT", 1, 1, [](TalkContext& c) {
             // The input number, 0 or 1, goes in by pointer. nibbles comes back and prints as two
             // hex digits under the name programs.
             uint8_t input = uint8_t(c.args.integer(0, 0, 1)), nibbles = 0;
             const bool ok = c.dev.ReadDigitalInput(&input, &nibbles);
             c.out.putInt("input", input);
             c.out.putHex("programs", nibbles, 2);
             return ok;
         }},
        {"StartAutoPid", "CH", 1, 1, [](TalkContext& c) { return c.dev.StartAutoPid(c.args.channel(0)); }},
        {"ResetDevice", "", 0, 0, [](TalkContext& c) { return c.dev.ResetDevice(); }},
        {"WriteDisplaySettings", "BYTE", 1, 1, [](TalkContext& c) {
             // The byte the call hands back in back is printed as display. StartScreen and
             // TemperatureUnits are then read from the device object after the call.
             uint8_t back = 0;
             const bool ok = c.dev.WriteDisplaySettings(c.args.byte(0), &back);
             c.out.putHex("display", back, 2);
             c.out.putInt("StartScreen", c.dev.StartScreen);
             c.out.putInt("TemperatureUnits", c.dev.TemperatureUnits);
             return ok;
         }},
        {"ReadDisplaySettings", "", 0, 0, [](TalkContext& c) {
             uint8_t display = 0;
             const bool ok = c.dev.ReadDisplaySettings(&display);
             c.out.putHex("display", display, 2);
             c.out.putInt("StartScreen", c.dev.StartScreen);
             c.out.putInt("TemperatureUnits", c.dev.TemperatureUnits);
             return ok;
         }},
        {"TuneDac", "CH", 1, 1, [](TalkContext& c) {
             const bool ok = c.dev.TuneDac(c.args.channel(0));
             // TuneResult is printed empty on success and carries the device's text only when
             // tuning failed.
             c.out.put("TuneResult", ok ? std::string() : c.dev.TuneResult);
             // A tuning that stopped before the read (or with a write unanswered) has no
             // coefficients to tell.
             if (c.dev.DacKnown) {
                 c.out.putFloat("dac1", c.dev.Dac1);
                 c.out.putFloat("dac2", c.dev.Dac2);
                 c.out.putFloat("dac3", c.dev.Dac3);
             }
             return ok;
         }},
        {"ReadFlashDump", "[FILE]", 0, 1, TalkReadFlashDump},
        {"WriteFlashDump", "FILE", 1, 1, TalkWriteFlashDump},
        {"ReadThermistorTable", "", 0, 0, TalkReadThermistorTable},
    };
    return methods;
}

// A linear, case-sensitive exact match over the table, returning nullptr for an unknown name. A
// returned pointer stays valid for the program's lifetime because the table is static.
const TalkMethod* FindTalkMethod(const std::string& name)
{
    for (const TalkMethod& m : TalkMethods())
        if (name == m.name)
            return &m;
    return nullptr;
}
