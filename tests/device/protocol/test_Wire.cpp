// Every typed command as it goes out on the line and as its reply is taken apart. The expected
// bytes are written out by hand from the controller's layouts (floats as IEEE single, most
// significant byte first), never computed with the code under test, so a wrapper and the
// simulator that agree on a wrong layout still fail here.
#include <functional>

#include "device/serial/WakeFrame.h"
#include "tests/sim/SimLink.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Hand-made IEEE 754 single-precision values, big-endian.
const Bytes F0_5{0x3F, 0x00, 0x00, 0x00};
// 0x3F800000 is 1.0: sign 0, exponent field 127 minus the bias of 127 gives 2^0, and a zero
// fraction. The other constants follow the same rule; F1000 is 0x447A0000, whose exponent field
// 136 gives 2^9 = 512 and whose fraction 0x7A0000 / 2^23 = 0.953125 gives 1.953125 * 512 = 1000.
const Bytes F1_0{0x3F, 0x80, 0x00, 0x00};
const Bytes F1_5{0x3F, 0xC0, 0x00, 0x00};
const Bytes F2_0{0x40, 0x00, 0x00, 0x00};
const Bytes F2_5{0x40, 0x20, 0x00, 0x00};
const Bytes F3_0{0x40, 0x40, 0x00, 0x00};
const Bytes F0_25{0x3E, 0x80, 0x00, 0x00};
const Bytes F1000{0x44, 0x7A, 0x00, 0x00};
const Bytes F250{0x43, 0x7A, 0x00, 0x00};
const Bytes F290{0x43, 0x91, 0x00, 0x00};
const Bytes F300{0x43, 0x96, 0x00, 0x00};
const Bytes F350{0x43, 0xAF, 0x00, 0x00};
const Bytes F5400{0x45, 0xA8, 0xC0, 0x00};
// The top bit set makes this value and FM3_5 negative. Without it, the same exponent and fraction
// would give +12500 and +3.5.
const Bytes FM12500{0xC6, 0x43, 0x50, 0x00};
const Bytes FM3_5{0xC0, 0x60, 0x00, 0x00};
const Bytes F0_125{0x3E, 0x00, 0x00, 0x00};

// Joins the parts in the order given, so Cat({{0x05}, F1000}) gives 05 44 7A 00 00. The tables
// build every request and reply layout this way, field by field.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Appends the two-byte status word high byte first, so status 0x0010 becomes 00 10. With the
// default of zero, a reply ends in 00 00, which the readers and the simulator check treat as plain
// success.
Bytes WithStatus(Bytes data, uint16_t status = 0)
{
    data.push_back(uint8_t(status >> 8));
    data.push_back(uint8_t(status));
    return data;
}

// rule: 'S' fails on any device error, 'A' passes a device error other than unknown command,
// 'W' is rule A for a writer, which fails too when the controller refused the request
// (status bit 4), 'P' (ping) passes on any frame at all.
struct WireCase {
    // Used only in SCOPED_TRACE, so a failing row names its command.
    const char* name;
    // Several typed calls share one command byte and differ only in their fields, for example
    // 0x18, 0x33, 0x34 and 0x4D for reading and writing.
    uint8_t command;
    // These are the bytes that follow 02 00 when the frame is addressed. With address 0 they are
    // the whole data field.
    Bytes request;   // after the extended address
    // The number of frames the wrapper sends before giving up when no reply is good. The first
    // test counts them with corrupted CRCs.
    int tries;
    // One of 'S', 'A', 'W' or 'P', as defined in the comment above. It decides which of the three
    // status faults in the first test must still let the call return true.
    char rule;
    // Runs the typed method with the arguments that produce request. Output variables are locals
    // inside the lambda, so each call starts from fresh storage.
    std::function<bool(CKr7700Device&)> call;
};

// Rebuilt on each call, and the first test iterates the whole list. Rows with channel arguments
// show the ADC input numbering on the wire: channel 0 goes out as 05 and channel 1 as 06 in the
// 0x1A and 0x1B rows.
std::vector<WireCase> WireCases()
{
    using D = CKr7700Device;
    return {
        {"ReadId", 0x03, {}, 1, 'S', [](D& d) { uint8_t raw[64] = {}; return d.ReadId(raw); }},
        {"ReadIdRaw", 0x03, {}, 1, 'S', [](D& d) { TWakePacket p; InitPacket(p); return d.ReadIdRaw(p); }},
        {"Ping", 0x03, {}, 1, 'P', [](D& d) { return d.Ping(); }},
        {"ReadFirmware", 0x04, {}, 1, 'S', [](D& d) { uint8_t raw[64] = {}; return d.ReadFirmware(raw); }},
        {"ReadInfo", 0x05, {}, 1, 'S', [](D& d) { uint8_t raw[64] = {}; return d.ReadInfo(raw); }},
        {"SetNetworkAddress", 0x07, {0x01}, 1, 'S', [](D& d) { return d.SetNetworkAddress(1); }},
        {"ReadSerialNumber", 0x08, {}, 2, 'S', [](D& d) { uint16_t s; return d.ReadSerialNumber(&s); }},
        {"WriteAdcCalibrationStep", 0x10, {0x06, 0x04}, 1, 'W', [](D& d) { return d.WriteAdcCalibrationStep(6, 4); }},
        {"WriteCalibrationResistance", 0x11, Cat({{0x05}, F1000}), 1, 'W',
         [](D& d) { return d.WriteCalibrationResistance(5, 1000.0f); }},
        {"ReadAdcSettings", 0x14, {0x06}, 1, 'A',
         [](D& d) { float v; uint8_t b, g; return d.ReadAdcSettings(6, &v, &b, &g); }},
        {"MeasureInput", 0x16, {0x02}, 2, 'S',
         [](D& d) { uint32_t r; float v, t; return d.MeasureInput(2, &r, &v, &t); }},
        {"ReadAdcChannelMask", 0x18, {}, 1, 'S', [](D& d) { uint8_t m; return d.ReadAdcChannelMask(&m); }},
        {"WriteAdcChannelMask", 0x18, {0x63}, 1, 'S', [](D& d) { return d.WriteAdcChannelMask(0x63); }},
        {"WriteAdcGain", 0x19, {0x05, 0x03}, 1, 'W', [](D& d) { return d.WriteAdcGain(5, 3); }},
        {"WriteConversionType", 0x1A, {0x06, 0x05}, 1, 'W', [](D& d) { return d.WriteConversionType(1, 5); }},
        {"WriteConversionCoefficient", 0x1A, Cat({{0x05, 0x02}, F0_125}), 1, 'W',
         [](D& d) { return d.WriteConversionCoefficient(0, 2, 0.125f); }},
        {"ReadThermistorSettings", 0x1B, {0x06, 0x04}, 1, 'A',
         [](D& d) { uint8_t t; float c; return d.ReadThermistorSettings(1, 4, &t, &c); }},
        {"WriteRangeLine", 0x1D, {0x01, 0x0B}, 1, 'S', [](D& d) { return d.WriteRangeLine(1, 0x0B); }},
        {"SetOutputVoltage", 0x21, Cat({{0x01}, F0_5}), 1, 'W', [](D& d) { return d.SetOutputVoltage(1, 0.5f); }},
        {"SetDacCode", 0x22, {0x00, 0x01, 0x90}, 1, 'S', [](D& d) { return d.SetDacCode(0, 400); }},
        {"WriteDacCoefficients", 0x23, Cat({{0x01}, F5400, FM12500}), 1, 'W',
         [](D& d) { return d.WriteDacCoefficients(1, 5400.0f, -12500.0f); }},
        {"ReadDacCoefficients", 0x24, {0x01}, 1, 'A',
         [](D& d) { float a, b, c; return d.ReadDacCoefficients(1, &a, &b, &c); }},
        {"WriteVoltageLimit", 0x25, Cat({{0x00}, F2_5}), 1, 'W', [](D& d) { return d.WriteVoltageLimit(0, 2.5f); }},
        {"WriteRegulationVoltage", 0x26, Cat({{0x01}, F1_5}), 1, 'W',
         [](D& d) { return d.WriteRegulationVoltage(1, 1.5f); }},
        {"ReadRegulationVoltage", 0x26, {0x01}, 1, 'A', [](D& d) { float v; return d.ReadRegulationVoltage(1, &v); }},
        {"SetDacMode", 0x30, {0x01, 0x02}, 1, 'S', [](D& d) { return d.SetDacMode(1, 2); }},
        {"WritePidCoefficients", 0x31, Cat({{0x00}, F1_0, F2_0, F3_0}), 1, 'S',
         [](D& d) { return d.WritePidCoefficients(0, 1.0f, 2.0f, 3.0f); }},
        {"ReadPidCoefficients", 0x32, {0x01}, 1, 'S',
         [](D& d) { float p, i, k; return d.ReadPidCoefficients(1, &p, &i, &k); }},
        {"ReadCurrentSource", 0x33, {0x01}, 1, 'S', [](D& d) { uint8_t c; return d.ReadCurrentSource(1, &c); }},
        {"WriteCurrentSource", 0x33, {0x00, 0x03}, 1, 'W', [](D& d) { return d.WriteCurrentSource(0, 3); }},
        {"ReadRegulation", 0x34, {0x01}, 1, 'S',
         [](D& d) { float s, v; uint8_t a, b; return d.ReadRegulation(1, &s, &v, &a, &b); }},
        {"WriteSetpoint", 0x34, Cat({{0x00}, F290}), 1, 'S',
         [](D& d) { float s = 290.0f, v; uint8_t a, b; return d.WriteSetpoint(0, &s, &v, &a, &b); }},
        {"SetRegulationMode(tries 3)", 0x35, Cat({{0x01, 0x03}, F300}), 3, 'S',
         [](D& d) { return d.SetRegulationMode(1, 3, 300.0f, 3); }},
        {"SetRegulationMode(tries 1)", 0x35, Cat({{0x00, 0x00}, Bytes(4, 0)}), 1, 'S',
         [](D& d) { return d.SetRegulationMode(0, 0, 0.0f, 1); }},
        {"StartZMeasurement", 0x37, {0x01, 0x14, 0x01}, 2, 'W', [](D& d) { return d.StartZMeasurement(1, 20, 1); }},
        {"StoreZReference", 0x38, {}, 1, 'W', [](D& d) { return d.StoreZReference(); }},
        {"ReadBootMode", 0x3B, {0x01}, 1, 'S',
         [](D& d) { uint8_t m; float v; uint16_t t; return d.ReadBootMode(1, &m, &v, &t); }},
        {"WriteBootMode", 0x3B, Cat({{0x00, 0x04}, F2_5, {0x01, 0x2C}}), 1, 'S',
         [](D& d) { return d.WriteBootMode(0, 4, 2.5f, 300); }},
        {"WriteTemperatureLimits", 0x3C, Cat({{0x01}, F250, F350, {0x1E}}), 1, 'S',
         [](D& d) { return d.WriteTemperatureLimits(1, 250.0f, 350.0f, 30); }},
        {"ReadTemperatureLimits", 0x3D, {0x00}, 1, 'S',
         [](D& d) { float a, b; uint8_t t; return d.ReadTemperatureLimits(0, &a, &b, &t); }},
        // With a result waiting the reply carries fields, and those count as success under a
        // device error as well.
        {"ReadZResult", 0x3E, {}, 2, 'A',
         [](D& d) { uint8_t c; float r, z, t; return d.ReadZResult(&c, &r, &z, &t); }},
        {"ReadZReference", 0x3F, {0x01}, 1, 'A',
         [](D& d) { float r, z, t; return d.ReadZReference(1, &r, &z, &t); }},
        {"SetTelemetryMask", 0x40, {0x0A, 0x33, 0x22}, 2, 'W', [](D& d) { return d.SetTelemetryMask(10, 0x3322); }},
        {"WriteMemoryByte", 0x44, {0x00, 0x04, 0x12, 0x34, 0x5A}, 2, 'S',
         [](D& d) { return d.WriteMemoryByte(4, 0x1234, 0x5A); }},
        {"ReadMemoryByte", 0x44, {0x01, 0x04, 0x12, 0x34, 0x01}, 2, 'S',
         [](D& d) { uint8_t v; return d.ReadMemoryByte(4, 0x1234, &v); }},
        {"ProgramLine", 0x45, Cat({{0x00, 0x0F, 0x31}, F300, {0x02, 0x58, 0x23, 0x07}}), 3, 'S',
         [](D& d) {
             uint8_t op = 0, prog = 15, line = 49, a = 0x23, b = 7;
             float v = 300.0f;
             uint16_t t = 600;
             return d.ProgramLine(&op, &prog, &line, &v, &t, &a, &b);
         }},
        {"ReadTelemetry", 0x46, {}, 2, 'S', [](D& d) { TTelemetryData t{}; return d.ReadTelemetry(&t); }},
        {"WriteSignalCriterion", 0x49, Cat({{0x01, 0x05, 0x06}, F0_25}), 1, 'W',
         [](D& d) { return d.WriteSignalCriterion(1, 5, 6, 0.25f); }},
        {"ReadDeviceStatus", 0x4A, {}, 2, 'A', [](D& d) { return d.ReadDeviceStatus(nullptr, nullptr, nullptr); }},
        // The method takes (interface, baud index, WAKE form); the wire wants interface, form, baud.
        {"WriteInterfaceSettings", 0x4B, {0x01, 0x00, 0x04}, 1, 'S',
         [](D& d) { return d.WriteInterfaceSettings(1, 4, 0); }},
        {"ReadInterfaceSettings", 0x4B, {}, 1, 'S',
         [](D& d) { uint8_t a, b, c; return d.ReadInterfaceSettings(&a, &b, &c); }},
        {"WriteDigitalOutput", 0x4D, {0x01}, 1, 'S', [](D& d) { uint8_t e = 1; return d.WriteDigitalOutput(&e); }},
        {"ReadDigitalOutput", 0x4D, {}, 1, 'S', [](D& d) { uint8_t e; return d.ReadDigitalOutput(&e); }},
        {"WriteDigitalInput", 0x4E, {0x01, 0x5A}, 1, 'S', [](D& d) { return d.WriteDigitalInput(1, 0x5A); }},
        {"ReadDigitalInput", 0x4E, {0x01}, 1, 'S',
         [](D& d) { uint8_t i = 1, n; return d.ReadDigitalInput(&i, &n); }},
        {"StartAutoPid", 0x51, {0x01}, 1, 'S', [](D& d) { return d.StartAutoPid(1); }},
        {"ResetDevice", 0x53, {}, 1, 'S', [](D& d) { return d.ResetDevice(); }},
        {"WriteDisplaySettings", 0x54, {0x13}, 1, 'S', [](D& d) { return d.WriteDisplaySettings(0x13); }},
        {"ReadDisplaySettings", 0x54, {}, 1, 'S', [](D& d) { uint8_t b; return d.ReadDisplaySettings(&b); }},
    };
}

// The fixture runs every test against the simulated controller from SimLink, through dev, sim and
// commands.
class Wire : public SimLink {
protected:
    void SetUp() override
    {
        // Must run first, because the commands state edited below comes from the base setup.
        SimLink::SetUp();
        // No Z measurement keeps the simulated controller quiet, and a result is waiting.
        commands->edit([](SimCommandState& s) {
            // A zero duration means a Z measurement ends at once, so the simulated controller
            // sends nothing unsolicited that could land between a request and its reply.
            s.zDuration = std::chrono::milliseconds(0);
            // With a result already waiting, 0x3E replies carry fields, which is what the 'A' rule
            // of the ReadZResult row relies on.
            s.zResultReady = true;
        });
    }
};
}

// Each row goes through four checks in turn: addressed layout, unaddressed layout, retry count and
// result rule. The device's address and the simulator's faults carry over from row to row, so each
// phase sets what it needs.
TEST_F(Wire, EveryCommandSendsItsLayoutAndTriesAndFollowsItsResultRule)
{
    // The rows run in table order against one simulator, so writers change state that later
    // readers in the same loop then read back.
    for (const WireCase& c : WireCases()) {
        SCOPED_TRACE(c.name);

        // Addressed: frame address 1, the extended address 02 00 first, then the fields.
        dev.SetAddress(1, 0x0200);
        // The previous row left the unknown-command fault set. Without this call the plain-success
        // check would fail for every row except the first.
        sim.clearFaults();
        // Clears the log so that frames() holds only this call's request.
        sim.clearLog();
        EXPECT_TRUE(c.call(dev)) << "plain success";
        auto frames = sim.frames();
        // One frame means that a successful call never retries.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].address, 1);
        EXPECT_EQ(frames[0].command, c.command);
        // The simulator reports whether the CRC of the request it received was correct, so a
        // wrapper that frames or sums wrongly fails here even when the fields match.
        EXPECT_TRUE(frames[0].crcOk);
        EXPECT_EQ(frames[0].data, Cat({{0x02, 0x00}, c.request}));

        // Address 0: neither address byte nor extended address.
        dev.SetAddress(0, 0x0200);
        sim.clearLog();
        EXPECT_TRUE(c.call(dev));
        frames = sim.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].address, 0);
        EXPECT_EQ(frames[0].command, c.command);
        EXPECT_EQ(frames[0].data, c.request);
        // Restored before the fault phases so their requests take the same addressed path as the
        // first check.
        dev.SetAddress(1, 0x0200);

        // Tries: every reply spoiled, so each attempt fails at once and the next one goes out.
        sim.setFaults(SimFaults{.corruptCrc = true});
        sim.clearLog();
        EXPECT_FALSE(c.call(dev));
        EXPECT_EQ(dev.GetErrorFlags(), kErrNoReply);
        EXPECT_EQ(sim.frameCount(), size_t(c.tries));

        // Result rule on a device error, on a refused request (parameters) and on an unknown
        // command.
        sim.setFaults(SimFaults{.extraStatusBits = 0x0020});
        // On a device error only 'S' fails. 'A', 'W' and 'P' all return true.
        EXPECT_EQ(c.call(dev), c.rule != 'S') << "rule " << c.rule;
        sim.setFaults(SimFaults{.extraStatusBits = 0x0010});
        // On a refused request 'S' and 'W' fail while 'A' and 'P' pass. This is the one case that
        // separates a writer from a plain 'A' command.
        EXPECT_EQ(c.call(dev), c.rule == 'A' || c.rule == 'P') << "refused, rule " << c.rule;
        sim.setFaults(SimFaults{.extraStatusBits = 0x0002});
        // On an unknown command every rule but 'P' fails: Ping counts any frame as an answer.
        EXPECT_EQ(c.call(dev), c.rule == 'P') << "unknown command";
    }
    // Leaves no fault active after the loop, even when the last row ended with an unknown-command
    // status.
    sim.clearFaults();
}

// Readers against replies laid out by hand, each field with a value of its own, so that a
// swapped, dropped or mis-sized field shows.
TEST_F(Wire, EveryReaderTakesItsReplyApartInTableOrder)
{
    // Replaces the simulator's answer for one command with fixed data followed by status 00 00.
    // Every request with that command then gets these bytes whatever its fields, until the handler
    // is replaced.
    auto answer = [this](uint8_t command, Bytes data) {
        sim.setHandler(command, [data](const SimRequest&) { return std::optional(WithStatus(data)); });
    };

    {
        // The identifier is the first two bytes read big-endian: 12 34 gives 0x1234.
        answer(0x03, {0x12, 0x34, 0x56});
        uint8_t raw[64] = {};
        uint16_t id = 0;
        ASSERT_TRUE(dev.ReadId(raw, &id));
        EXPECT_EQ(id, 0x1234);
        // The raw buffer gets the data bytes followed by the status word, five bytes in all. The
        // sixth byte stays at its zero start, so it shows that nothing past the reply is written.
        EXPECT_EQ(Bytes(raw, raw + 6), (Bytes{0x12, 0x34, 0x56, 0x00, 0x00, 0x00}))
            << "the status bytes are copied too";
    }
    {
        answer(0x05, {'K', 'R', '-', '2'});
        uint8_t raw[64];
        // Filling the buffer with 0xEE shows where writing stops. The bytes after the two status
        // bytes must keep their fill.
        std::memset(raw, 0xEE, sizeof raw);
        ASSERT_TRUE(dev.ReadInfo(raw));
        EXPECT_EQ(Bytes(raw, raw + 7), (Bytes{'K', 'R', '-', '2', 0x00, 0x00, 0xEE})) << "no terminator added";
    }
    {
        // 04 D2 read high byte first gives 4 * 256 + 210 = 1234.
        answer(0x08, {0x04, 0xD2});
        uint16_t serial = 0;
        ASSERT_TRUE(dev.ReadSerialNumber(&serial));
        EXPECT_EQ(serial, 1234);
    }
    {
        // The reply first repeats the channel (06), then holds the float and the two bytes in that
        // order. Distinct values (1.5, 0x21, 5) show a swap.
        answer(0x14, Cat({{0x06}, F1_5, {0x21, 0x05}}));
        float value = 0;
        uint8_t b = 0, gain = 0;
        ASSERT_TRUE(dev.ReadAdcSettings(6, &value, &b, &gain));
        EXPECT_EQ(value, 1.5f);
        EXPECT_EQ(b, 0x21);
        EXPECT_EQ(gain, 5);
    }
    {
        // After the echoed input 05, the raw count is four bytes high first, so 01 02 03 04 gives
        // 0x01020304. Two floats follow.
        answer(0x16, Cat({{0x05, 0x01, 0x02, 0x03, 0x04}, F1000, F300}));
        uint32_t raw = 0;
        float value = 0, kelvin = 0;
        ASSERT_TRUE(dev.MeasureInput(5, &raw, &value, &kelvin));
        EXPECT_EQ(raw, 0x01020304u);
        EXPECT_EQ(value, 1000.0f);
        EXPECT_EQ(kelvin, 300.0f);
    }
    {
        answer(0x18, {0x42});
        uint8_t mask = 0;
        ASSERT_TRUE(dev.ReadAdcChannelMask(&mask));
        EXPECT_EQ(mask, 0x42);
    }
    {
        // 06 is channel 1 as it goes out on the wire, followed by the type (5) and the coefficient
        // index (3), which must match the call's third argument, then the coefficient.
        answer(0x1B, Cat({{0x06, 0x05, 0x03}, FM3_5}));
        uint8_t type = 0;
        float coefficient = 0;
        ASSERT_TRUE(dev.ReadThermistorSettings(1, 3, &type, &coefficient));
        EXPECT_EQ(type, 5);
        EXPECT_EQ(coefficient, -3.5f);
    }
    {
        // There are three floats, where the 0x23 write sends only two. The third, 2.5, fills the
        // reader's last output.
        answer(0x24, Cat({{0x01}, F5400, FM12500, F2_5}));
        float a = 0, b = 0, c = 0;
        ASSERT_TRUE(dev.ReadDacCoefficients(1, &a, &b, &c));
        EXPECT_EQ(a, 5400.0f);
        EXPECT_EQ(b, -12500.0f);
        EXPECT_EQ(c, 2.5f);
    }
    {
        answer(0x26, Cat({{0x01}, F1_5}));
        float v = 0;
        ASSERT_TRUE(dev.ReadRegulationVoltage(1, &v));
        EXPECT_EQ(v, 1.5f);
    }
    {
        // The echo here is channel 0, matching the call. Ascending values 1, 2 and 3 show the
        // order kp, ki, kd.
        answer(0x32, Cat({{0x00}, F1_0, F2_0, F3_0}));
        float kp = 0, ki = 0, kd = 0;
        ASSERT_TRUE(dev.ReadPidCoefficients(0, &kp, &ki, &kd));
        EXPECT_EQ(kp, 1.0f);
        EXPECT_EQ(ki, 2.0f);
        EXPECT_EQ(kd, 3.0f);
    }
    {
        // The first byte echoes channel 1 and the second is the source code.
        answer(0x33, {0x01, 0x04});
        uint8_t code = 0;
        ASSERT_TRUE(dev.ReadCurrentSource(1, &code));
        EXPECT_EQ(code, 4);
    }
    {
        answer(0x34, Cat({{0x01}, F290, F0_25, {0x07, 0x09}}));
        // Zeroing the cache makes the later check prove that ReadRegulation stores the read
        // setpoint in Setpoint[1].
        dev.Setpoint[0] = dev.Setpoint[1] = 0;
        float sp = 0, dv = 0;
        uint8_t d1 = 0, d2 = 0;
        ASSERT_TRUE(dev.ReadRegulation(1, &sp, &dv, &d1, &d2));
        EXPECT_EQ(sp, 290.0f);
        EXPECT_EQ(dv, 0.25f);
        EXPECT_EQ(d1, 7);
        EXPECT_EQ(d2, 9);
        EXPECT_EQ(dev.Setpoint[1], 290.0f);
        sp = 350.0f, dv = 0, d1 = d2 = 0;
        // The controller holds another setpoint than the one written: not done, and the
        // outputs say which one it holds.
        EXPECT_FALSE(dev.WriteSetpoint(1, &sp, &dv, &d1, &d2));
        EXPECT_TRUE(dev.HeldOtherValue());
        EXPECT_EQ(sp, 290.0f) << "the setpoint that came back";
        EXPECT_EQ(dv, 0.25f);
        EXPECT_EQ(d2, 9);
    }
    {
        // Layout: channel 00, mode 03, value F300, then the delay 01 2C = 300. The value and the
        // delay also go into the device's Setpoint[0] and StartDelay[0] caches.
        answer(0x3B, Cat({{0x00, 0x03}, F300, {0x01, 0x2C}}));
        uint8_t mode = 0;
        float value = 0;
        uint16_t delay = 0;
        ASSERT_TRUE(dev.ReadBootMode(0, &mode, &value, &delay));
        EXPECT_EQ(mode, 3);
        EXPECT_EQ(value, 300.0f);
        EXPECT_EQ(delay, 300);
        EXPECT_EQ(dev.StartDelay[0], 300);
        EXPECT_EQ(dev.Setpoint[0], 300.0f);
    }
    {
        // Low limit, high limit, then one byte of seconds (1E = 30). Both limits are also cached
        // in TempMin[0] and TempMax[0].
        answer(0x3D, Cat({{0x00}, F250, F350, {0x1E}}));
        float lo = 0, hi = 0;
        uint8_t seconds = 0;
        ASSERT_TRUE(dev.ReadTemperatureLimits(0, &lo, &hi, &seconds));
        EXPECT_EQ(lo, 250.0f);
        EXPECT_EQ(hi, 350.0f);
        EXPECT_EQ(seconds, 30);
        EXPECT_EQ(dev.TempMin[0], 250.0f);
        EXPECT_EQ(dev.TempMax[0], 350.0f);
    }
    {
        // Unlike the other readers, the result is not requested for a channel. The first byte
        // reports which channel it belongs to.
        answer(0x3E, Cat({{0x01}, F2_0, F0_125, F2_5}));
        uint8_t ch = 0;
        float r = 0, z = 0, tau = 0;
        ASSERT_TRUE(dev.ReadZResult(&ch, &r, &z, &tau));
        EXPECT_EQ(ch, 1);
        EXPECT_EQ(r, 2.0f);
        EXPECT_EQ(z, 0.125f);
        EXPECT_EQ(tau, 2.5f);
    }
    {
        answer(0x3F, Cat({{0x01}, F2_0, F0_125, F2_5}));
        float r = 0, z = 0, tau = 0;
        ASSERT_TRUE(dev.ReadZReference(1, &r, &z, &tau));
        EXPECT_EQ(r, 2.0f);
        EXPECT_EQ(z, 0.125f);
        EXPECT_EQ(tau, 2.5f);
    }
    {
        // The reply to a memory read carries only the byte itself. The address does not come back.
        answer(0x44, {0xA5});
        uint8_t v = 0;
        ASSERT_TRUE(dev.ReadMemoryByte(4, 0x10, &v));
        EXPECT_EQ(v, 0xA5);
    }
    {
        // With op 1 the request's program and line come back in the reply. They are written back
        // into op, prog and line along with the line's values, 2.5, 01 2C = 300, 0x41 and 5.
        answer(0x45, Cat({{0x01, 0x0E, 0x30}, F2_5, {0x01, 0x2C, 0x41, 0x05}}));
        uint8_t op = 1, prog = 14, line = 48, a = 0, b = 0;
        float v = 0;
        uint16_t t = 0;
        ASSERT_TRUE(dev.ProgramLine(&op, &prog, &line, &v, &t, &a, &b));
        EXPECT_EQ(op, 1);
        EXPECT_EQ(prog, 14);
        EXPECT_EQ(line, 48);
        EXPECT_EQ(v, 2.5f);
        EXPECT_EQ(t, 300);
        EXPECT_EQ(a, 0x41);
        EXPECT_EQ(b, 5);
    }
    {
        // Counter, the floats of bits 1 and 5, status 1 and 2, setpoints 1 and 2.
        answer(0x46, Cat({{0x00, 0x00, 0x01, 0x02}, F1_5, F300, {0x13, 0xA2}, F290, F350}));
        // Set directly on the cached mask without sending 0x40. The reader takes its layout from
        // this field.
        dev.TelemetryMask = 0x3322;
        TTelemetryData t{};
        // A field missing from the mask must keep what the caller put there, so -1 marks it.
        t.SupplyVoltage = -1;
        ASSERT_TRUE(dev.ReadTelemetry(&t));
        EXPECT_EQ(t.Counter, 258);
        EXPECT_EQ(t.TecVoltage1, 1.5f);
        EXPECT_EQ(t.Temperature1, 300.0f);
        EXPECT_EQ(t.Status1, 0x13);
        EXPECT_EQ(t.Status2, 0xA2);
        EXPECT_EQ(t.Setpoint1, 290.0f);
        EXPECT_EQ(t.Setpoint2, 350.0f);
        EXPECT_EQ(t.SupplyVoltage, -1.0f) << "not in the mask";
        // Reset so later reads of 0x46 in this fixture expect a reply without optional fields.
        dev.TelemetryMask = 0;
    }
    {
        // Device byte 0x0A is 01010 in binary, so from bit 0 upward the flags are EEPROM 0, data
        // LCD 1, control LCD 0, RTC 1 and KR7707 0.
        answer(0x4A, {0x0A, 0x6B, 0x94});
        TDeviceStatus d{};
        TChannelStatus c1{}, c2{};
        ASSERT_TRUE(dev.ReadDeviceStatus(&d, &c1, &c2));
        EXPECT_EQ(d.isEEPROM, 0);
        EXPECT_EQ(d.isPCF8574DataLcd, 1);
        EXPECT_EQ(d.isPCF8574CntrlLcd, 0);
        EXPECT_EQ(d.isRTCDS1307, 1);
        EXPECT_EQ(d.isKR7707, 0);
        // 0x6B = 011 0 1 0 1 1: mode 3, program running, in range, running.
        EXPECT_EQ(c1.Running, 1);
        EXPECT_EQ(c1.TempInRange, 1);
        EXPECT_EQ(c1.Heating, 0);
        EXPECT_EQ(c1.RunPRG, 1);
        EXPECT_EQ(c1.ChlPresent, 0);
        EXPECT_EQ(c1.Mode, 3);
        // 0x94 = 100 1 0 1 0 0: mode 4, present, heating.
        EXPECT_EQ(c2.Running, 0);
        EXPECT_EQ(c2.Heating, 1);
        EXPECT_EQ(c2.ChlPresent, 1);
        EXPECT_EQ(c2.RunPRG, 0);
        EXPECT_EQ(c2.Mode, 4);
    }
    {
        // On the wire the order is interface, form, baud. The method returns them as (interface,
        // baud, form), so baud comes from the third byte and form from the second. The 9s show
        // that each output is written.
        answer(0x4B, {0x01, 0x00, 0x03});   // RS-485, binary, 57600
        uint8_t iface = 9, baud = 9, wake = 9;
        ASSERT_TRUE(dev.ReadInterfaceSettings(&iface, &baud, &wake));
        EXPECT_EQ(iface, 1);
        EXPECT_EQ(wake, 0);
        EXPECT_EQ(baud, 3);
    }
    {
        // Writing 1 while the handler answers 00 counts as a held other value. The reply's 0 is
        // copied into enable.
        answer(0x4D, {0x00});
        uint8_t enable = 1;
        EXPECT_FALSE(dev.WriteDigitalOutput(&enable)) << "another value came back";
        EXPECT_TRUE(dev.HeldOtherValue());
        EXPECT_EQ(enable, 0) << "written back";
        enable = 9;
        ASSERT_TRUE(dev.ReadDigitalOutput(&enable));
        EXPECT_EQ(enable, 0);
    }
    {
        // The first byte echoes the input requested through the pointer. The second holds the
        // nibbles.
        answer(0x4E, {0x01, 0x3C});
        uint8_t input = 1, nibbles = 0;
        ASSERT_TRUE(dev.ReadDigitalInput(&input, &nibbles));
        EXPECT_EQ(input, 1) << "written back";
        EXPECT_EQ(nibbles, 0x3C);
    }
    {
        // Besides the output, reading 0x12 fills the StartScreen and TemperatureUnits caches, with
        // 2 and 1 as the test expects.
        answer(0x54, {0x12});
        uint8_t display = 0;
        ASSERT_TRUE(dev.ReadDisplaySettings(&display));
        EXPECT_EQ(display, 0x12);
        EXPECT_EQ(dev.StartScreen, 2);
        EXPECT_EQ(dev.TemperatureUnits, 1);
    }
}

// The simulated controller's replies, byte for byte, against the same layouts: a simulator
// that mirrored a wrong wrapper would hide the fault from every other test.
TEST_F(Wire, SimulatorAnswersInTheControllersLayouts)
{
    // Each field gets a value of its own, so the replies checked below show which stored field
    // lands in which place.
    commands->edit([](SimCommandState& s) {
        s.serialNumber = 0x1234;
        s.adcChannelMask = 0x63;
        auto& c = s.channel[1];
        c.setpoint = 290.0f;
        c.deviation = 0.25f;
        c.d1 = 7, c.d2 = 9;
        c.bootMode = 3, c.bootValue = 300.0f, c.startDelay = 300;
        c.tmin = 250.0f, c.tmax = 350.0f, c.timeLimit = 30;
        c.kp = 1.0f, c.ki = 2.0f, c.kd = 3.0f;
        c.currentSource = 4;
        c.regulationVoltage = 1.5f;
        c.dac1 = 5400.0f, c.dac2 = -12500.0f, c.voltageLimit = 2.5f;
        c.conversionType = 5;
        c.coefficients[3] = -3.5f;
        c.refR = 2.0f, c.refZ = 0.125f, c.refTau = 2.5f;
        c.zR = 2.0f, c.zZ = 0.125f, c.zTau = 2.5f;
        s.zChannel = 1;
        s.zResultReady = true;
        s.calibrationResistance[6] = 1.5f;
        s.adcCalibrationStep[6] = 0x21;
        s.adcGain[6] = 5;
        s.digitalOutput = 1;
        s.digitalInputPrograms[1] = 0x3C;
        s.displayByte = 0x12;
        s.deviceByte = 0x0A;
    });
    // Stored as interface 1, form 0, baud 3, so the 0x4B reply must come out in the wire order 01
    // 00 03.
    sim.setInterfaceSettings({1, 0, 3});

    struct Case {
        uint8_t command;
        Bytes request;
        Bytes reply;   // before the status word, which must be 00 00
    };
    // The order matters. The 0x44 write of A5 comes before the read of the same address, and the
    // 0x45 write of a line comes before the read that returns it.
    const std::vector<Case> cases = {
        {0x08, {}, {0x12, 0x34}},
        {0x14, {0x06}, Cat({{0x06}, F1_5, {0x21, 0x05}})},
        {0x18, {}, {0x63}},
        {0x1B, {0x06, 0x03}, Cat({{0x06, 0x05, 0x03}, FM3_5})},
        {0x24, {0x01}, Cat({{0x01}, F5400, FM12500, F2_5})},
        {0x26, {0x01}, Cat({{0x01}, F1_5})},
        {0x32, {0x01}, Cat({{0x01}, F1_0, F2_0, F3_0})},
        {0x33, {0x01}, {0x01, 0x04}},
        {0x34, {0x01}, Cat({{0x01}, F290, F0_25, {0x07, 0x09}})},
        {0x3B, {0x01}, Cat({{0x01, 0x03}, F300, {0x01, 0x2C}})},
        {0x3D, {0x01}, Cat({{0x01}, F250, F350, {0x1E}})},
        {0x3E, {}, Cat({{0x01}, F2_0, F0_125, F2_5})},
        {0x3F, {0x01}, Cat({{0x01}, F2_0, F0_125, F2_5})},
        {0x44, {0x00, 0x04, 0x12, 0x34, 0xA5}, {}},
        {0x44, {0x01, 0x04, 0x12, 0x34, 0x01}, {0xA5}},
        {0x45, Cat({{0x00, 0x0E, 0x30}, F2_5, {0x01, 0x2C, 0x41, 0x05}}),
         Cat({{0x00, 0x0E, 0x30}, F2_5, {0x01, 0x2C, 0x41, 0x05}})},
        {0x45, Cat({{0x01, 0x0E, 0x30}, Bytes(4, 0), {0x00, 0x00, 0x00, 0x00}}),
         Cat({{0x01, 0x0E, 0x30}, F2_5, {0x01, 0x2C, 0x41, 0x05}})},
        {0x4A, {}, {0x0A, 0x10, 0x10}},
        {0x4B, {}, {0x01, 0x00, 0x03}},
        {0x4D, {}, {0x01}},
        {0x4E, {0x01}, {0x01, 0x3C}},
        {0x54, {}, {0x12}},
        {0x1D, {0x01, 0x0B}, {0x0B}},
        {0x21, Cat({{0x01}, F0_5}), {}},
    };
    // The wrapper's open port is reused to send raw frames, which bypasses the typed methods so
    // that only the simulator's layout is under test.
    HANDLE port = dev.GetPortSlot(0)->Handle;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int(c.command));
        // Addressed frames always carry the extended address 02 00 before the fields, as in the
        // first test.
        const Bytes request = Cat({{0x02, 0x00}, c.request});
        // Purging first drops any bytes left from the previous case, so RxFrame reads this case's
        // reply.
        PurgeCOM(port);
        ASSERT_TRUE(TxFrame(port, 1, c.command, uint8_t(request.size()), request.data()));
        uint8_t address = 0, command = 0, length = 0;
        uint8_t data[256] = {};
        // Returns as soon as a full frame arrives, so the large timeout matters only when no reply
        // comes.
        ASSERT_TRUE(RxFrame(port, 10000, &address, &command, &length, data));   // a reply ends the wait
        EXPECT_EQ(address, 1);
        EXPECT_EQ(command, c.command);
        // Compares the data together with the status word, so a reply with a nonzero status also
        // fails.
        EXPECT_EQ(Bytes(data, data + length), WithStatus(c.reply));
    }
}

// The tuning's whole conversation on success, command by command with its fields.
TEST_F(Wire, TuneDacSendsItsStepsInOrder)
{
    // Each call to Now moves 50 ms forward, so every wait in TuneDac runs out after a few reads
    // instead of real time.
    dev.WaitClock.Now = [t = std::chrono::steady_clock::time_point{}]() mutable {
        return t += std::chrono::milliseconds(50);
    };
    // With a pause that returns at once, the test's duration depends only on the simulated
    // exchanges.
    dev.WaitClock.Pause = [](std::chrono::milliseconds) {};
    // A stage whose gain differs from the coefficient the controller holds.
    commands->edit([](SimCommandState& s) { s.channel[1].trueGain = -12500.0f; });
    sim.clearLog();
    ASSERT_TRUE(dev.TuneDac(1));

    // off and direct are 0x30 with channel 1 and mode 0 or 2. measure is the 0x16 request for
    // input 2.
    const Bytes off{0x01, 0x00}, direct{0x01, 0x02}, measure{0x02};
    // 0x21 for channel 1 with 0 V, sent after each measurement, or with F0_5 = 0.5 V for the test
    // steps.
    const Bytes zeroVolts = Cat({{0x01}, Bytes(4, 0)}), halfVolt = Cat({{0x01}, F0_5});
    // Dac1 5400 and the reference -5000 give the code 400; the stage then measures 0.4 V and
    // the new second coefficient is -5000 / 0.4 = -12500.
    const std::vector<std::pair<uint8_t, Bytes>> expected = {
        {0x35, Cat({{0x01, 0x00}, Bytes(4, 0)})}, {0x21, zeroVolts}, {0x30, off},   // stop
        {0x16, measure},                                                            // TEC quiet?
        {0x30, direct}, {0x21, halfVolt}, {0x16, measure}, {0x30, off}, {0x21, zeroVolts},
        {0x24, {0x01}},
        {0x30, direct}, {0x22, {0x01, 0x01, 0x90}}, {0x16, measure}, {0x30, off}, {0x21, zeroVolts},
        {0x23, Cat({{0x01}, F5400, FM12500})},
        {0x30, direct}, {0x21, halfVolt}, {0x16, measure}, {0x30, off}, {0x21, zeroVolts},
        {0x21, zeroVolts},                                                          // kept
        {0x35, Cat({{0x01, 0x00}, Bytes(4, 0)})}, {0x21, zeroVolts}, {0x30, off},   // switch off
    };
    // Requests() lists each logged request as its command and fields. The comparison fails on any
    // step that is added, dropped or reordered, and on any field that changes.
    EXPECT_EQ(Requests(), expected);
    // After the 0x23 write the cached Dac2 holds the same -12500 that was sent.
    EXPECT_EQ(dev.Dac2, -12500.0f);
}

// Every reader against replies that do not carry what it reads: the status word alone, one
// byte short, over 64 data bytes, or about another channel, input, program or line. Each fails
// with the bad-reply bit and leaves every output as the caller set it.
TEST_F(Wire, RepliesThatDoNotCarryWhatIsReadFailAndTouchNothing)
{
    // ok is the return value. touched is set when any output differs from the sentinel the case
    // put in before the call.
    struct Probe {
        bool ok;
        bool touched;
    };
    struct ReaderCase {
        const char* name;
        bool echoes;   // the reply repeats a channel, input, program or line of the request
        std::function<Probe(CKr7700Device&)> call;
    };
    using D = CKr7700Device;
    // Every output starts at a sentinel: -7 for floats, 0xEE or 0xEEEE for integers. Reply values
    // that match a sentinel would hide a write, so the simulator's stored values are chosen to
    // differ.
    const ReaderCase readers[] = {
        {"ReadId", false, [](D& d) { uint8_t raw[64] = {}; uint16_t id = 0xEEEE; bool ok = d.ReadId(raw, &id);
                                     // raw[0] is also checked, because ReadId copies the reply
                                     // into raw and a partial copy must count as touching it.
                                     return Probe{ok, id != 0xEEEE || raw[0] != 0}; }},
        {"ReadSerialNumber", false, [](D& d) { uint16_t v = 0xEEEE; bool ok = d.ReadSerialNumber(&v); return Probe{ok, v != 0xEEEE}; }},
        {"ReadAdcSettings", true, [](D& d) { float v = -7; uint8_t b = 0xEE, g = 0xEE; bool ok = d.ReadAdcSettings(6, &v, &b, &g);
                                             return Probe{ok, v != -7 || b != 0xEE || g != 0xEE}; }},
        {"MeasureInput", true, [](D& d) { uint32_t r = 7; float v = -7, t = -7; bool ok = d.MeasureInput(6, &r, &v, &t);
                                          return Probe{ok, r != 7 || v != -7 || t != -7}; }},
        {"ReadAdcChannelMask", false, [](D& d) { uint8_t m = 0xEE; bool ok = d.ReadAdcChannelMask(&m); return Probe{ok, m != 0xEE}; }},
        {"ReadThermistorSettings", true, [](D& d) { uint8_t t = 0xEE; float c = -7; bool ok = d.ReadThermistorSettings(1, 2, &t, &c);
                                                    return Probe{ok, t != 0xEE || c != -7}; }},
        {"ReadDacCoefficients", true, [](D& d) { float a = -7, b = -7, c = -7; bool ok = d.ReadDacCoefficients(1, &a, &b, &c);
                                                 return Probe{ok, a != -7 || b != -7 || c != -7}; }},
        {"ReadRegulationVoltage", true, [](D& d) { float v = -7; bool ok = d.ReadRegulationVoltage(1, &v); return Probe{ok, v != -7}; }},
        {"ReadPidCoefficients", true, [](D& d) { float a = -7, b = -7, c = -7; bool ok = d.ReadPidCoefficients(1, &a, &b, &c);
                                                 return Probe{ok, a != -7 || b != -7 || c != -7}; }},
        {"ReadCurrentSource", true, [](D& d) { uint8_t c = 0xEE; bool ok = d.ReadCurrentSource(1, &c); return Probe{ok, c != 0xEE}; }},
        {"ReadRegulation", true, [](D& d) { float s = -7, v = -7; uint8_t a = 0xEE, b = 0xEE; bool ok = d.ReadRegulation(1, &s, &v, &a, &b);
                                            return Probe{ok, s != -7 || v != -7 || a != 0xEE || b != 0xEE}; }},
        {"WriteSetpoint", true, [](D& d) { float s = 290, v = -7; uint8_t a = 0xEE, b = 0xEE; d.Setpoint[1] = -7;
                                           bool ok = d.WriteSetpoint(1, &s, &v, &a, &b);
                                           return Probe{ok, s != 290 || v != -7 || a != 0xEE || b != 0xEE || d.Setpoint[1] != -7}; }},
        {"ReadBootMode", true, [](D& d) { uint8_t m = 0xEE; float v = -7; uint16_t t = 0xEEEE; bool ok = d.ReadBootMode(1, &m, &v, &t);
                                          return Probe{ok, m != 0xEE || v != -7 || t != 0xEEEE}; }},
        {"ReadTemperatureLimits", true, [](D& d) { float a = -7, b = -7; uint8_t t = 0xEE; bool ok = d.ReadTemperatureLimits(1, &a, &b, &t);
                                                   return Probe{ok, a != -7 || b != -7 || t != 0xEE}; }},
        {"ReadZReference", true, [](D& d) { float r = -7, z = -7, t = -7; bool ok = d.ReadZReference(1, &r, &z, &t);
                                            return Probe{ok, r != -7 || z != -7 || t != -7}; }},
        {"ReadMemoryByte", false, [](D& d) { uint8_t v = 0xEE; bool ok = d.ReadMemoryByte(4, 0x10, &v); return Probe{ok, v != 0xEE}; }},
        {"ProgramLine", true, [](D& d) {
             uint8_t op = 1, prog = 3, line = 5, a = 0xEE, b = 0xEE;
             float v = -7;
             uint16_t t = 0xEEEE;
             bool ok = d.ProgramLine(&op, &prog, &line, &v, &t, &a, &b);
             return Probe{ok, op != 1 || prog != 3 || line != 5 || v != -7 || t != 0xEEEE || a != 0xEE || b != 0xEE};
         }},
        {"ReadTelemetry", false, [](D& d) { TTelemetryData t{}; t.Counter = -7; t.Temperature1 = -7; bool ok = d.ReadTelemetry(&t);
                                            return Probe{ok, t.Counter != -7 || t.Temperature1 != -7}; }},
        {"ReadDeviceStatus", false, [](D& d) { TDeviceStatus s{7, 7, 7, 7, 7}; bool ok = d.ReadDeviceStatus(&s, nullptr, nullptr);
                                               return Probe{ok, s.isEEPROM != 7}; }},
        {"ReadInterfaceSettings", false, [](D& d) { uint8_t a = 0xEE, b = 0xEE, c = 0xEE; bool ok = d.ReadInterfaceSettings(&a, &b, &c);
                                                    return Probe{ok, a != 0xEE || b != 0xEE || c != 0xEE}; }},
        {"WriteDigitalOutput", false, [](D& d) { uint8_t e = 0xEE; bool ok = d.WriteDigitalOutput(&e); return Probe{ok, e != 0xEE}; }},
        {"ReadDigitalOutput", false, [](D& d) { uint8_t e = 0xEE; bool ok = d.ReadDigitalOutput(&e); return Probe{ok, e != 0xEE}; }},
        {"ReadDigitalInput", true, [](D& d) { uint8_t i = 1, n = 0xEE; bool ok = d.ReadDigitalInput(&i, &n); return Probe{ok, i != 1 || n != 0xEE}; }},
        {"WriteDisplaySettings", false, [](D& d) { uint8_t b = 0xEE; d.StartScreen = 9; bool ok = d.WriteDisplaySettings(0x11, &b);
                                                   return Probe{ok, b != 0xEE || d.StartScreen != 9}; }},
        {"ReadDisplaySettings", false, [](D& d) { uint8_t b = 0xEE; d.StartScreen = 9; bool ok = d.ReadDisplaySettings(&b);
                                                  return Probe{ok, b != 0xEE || d.StartScreen != 9}; }},
        {"ReadZResult (cut inside the fields)", false, [](D& d) { uint8_t c = 0xEE; float r = -7, z = -7, t = -7; bool ok = d.ReadZResult(&c, &r, &z, &t);
                                                                  return Probe{ok, c != 0xEE || r != -7}; }},
    };
    struct FaultCase {
        const char* name;
        SimFaults faults;
        bool echoOnly;
    };
    // echoOnly marks a fault that can only be detected by readers whose reply repeats a request
    // field. The other three faults apply to every reader.
    const FaultCase faults[] = {
        {"status word alone", SimFaults{.statusOnly = true}, false},
        {"one data byte short", SimFaults{.shortBy = 1}, false},
        {"over 64 data bytes", SimFaults{.extraBytes = 64}, false},
        {"about another channel, input, program or line", SimFaults{.otherEcho = true}, true},
    };
    // Sets both the controller's and the wrapper's mask, so ReadTelemetry expects a reply with
    // fields and a short one can fail it.
    ASSERT_TRUE(dev.SetTelemetryMask(10, 0x3322));
    for (const ReaderCase& r : readers) {
        for (const FaultCase& f : faults) {
            // A status-only reply is a complete 0x3E reply: that case has its own test.
            if ((f.echoOnly && !r.echoes) || (f.faults.statusOnly && std::string(r.name).rfind("ReadZResult", 0) == 0))
                continue;
            SCOPED_TRACE(std::string(r.name) + ": " + f.name);
            // Each fault replaces the previous one. The simulator's stored state is not changed.
            sim.setFaults(f.faults);
            const Probe p = r.call(dev);
            EXPECT_FALSE(p.ok);
            // Only the bits under 0xF0000 are compared, so these checks ignore any other flags the
            // call sets. Among those bits, kErrBadReply must be set alone.
            EXPECT_EQ(dev.GetErrorFlags() & 0xF0000u, kErrBadReply);
            EXPECT_FALSE(p.touched);
        }
        // The same reader with a whole reply passes: the faults above are what failed it. A
        // writer's sentinel (0xEE) is no value the controller keeps: its whole reply is read,
        // and the call says the controller holds another value.
        sim.clearFaults();
        const Probe whole = r.call(dev);
        // A writer whose sentinel differs from the stored value gets a full reply about another
        // value. That is the only case where a good reply both returns false and writes the
        // outputs, with kErrBadReply set as the whole flag word.
        if (dev.HeldOtherValue())
            EXPECT_TRUE(whole.touched && dev.GetErrorFlags() == kErrBadReply) << r.name;
        else
            EXPECT_TRUE(whole.ok) << r.name;
    }
}
