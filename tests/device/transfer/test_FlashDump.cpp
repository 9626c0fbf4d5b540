// The memory dump's text format: checksum, decoding of every field of both layouts, the layout
// conversion and the checks a dump file must pass before it may be written to a controller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "device/transfer/FlashDump.h"

namespace {

// Turns bytes into upper-case hexadecimal, two characters per byte, high half first: {0x5A, 0x07}
// gives "5A07".
std::string Hex(const std::vector<uint8_t>& bytes)
{
    static constexpr char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(d[b >> 4]);
        s.push_back(d[b & 15]);
    }
    return s;
}

// A dump text from its data bytes; the last byte made the right checksum unless told otherwise.
std::string Dump(int layout, std::vector<uint8_t> bytes, bool seal = true)
{
    // Sealing overwrites the last byte, so it needs at least one byte. The sum starts at 1 and
    // keeps its low eight bits: data 0xFF, 0x02 and a last byte give 1 + 0xFF + 0x02 = 0x102,
    // stored as 0x02.
    if (seal) {
        unsigned sum = 1;
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            sum += bytes[i];
        bytes.back() = uint8_t(sum);
    }
    // Any layout other than 333 gets the "0112" header. The text is 4 + 2n characters long: 548
    // for 272 bytes and 552 for 274.
    return std::string(layout == 333 ? "0110" : "0112") + Hex(bytes);
}

// Byte i is i*7+3 kept to eight bits (3, 10, 17, … 255 at i=36, then 6). Neighbours therefore
// always differ by 7 modulo 256, so a byte read one place off shows.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + 3);
    return b;
}

// Writes the float's bit pattern most significant byte first; memcpy gets the bits without
// reinterpreting a pointer. For 1.5f the bytes are 3F C0 00 00.
void PutFloat(std::vector<uint8_t>& b, size_t at, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    b[at] = uint8_t(u >> 24), b[at + 1] = uint8_t(u >> 16), b[at + 2] = uint8_t(u >> 8), b[at + 3] = uint8_t(u);
}

TEST(FlashDumpChecksum, SumOfAllDataBytesButTheLastPlusOne)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;   // without the checksum byte
        uint8_t expected;
    };
    std::vector<uint8_t> to2ff(271, 0);
    to2ff[0] = 0xFF, to2ff[1] = 0xFF, to2ff[2] = 0xFF, to2ff[3] = 0x02;   // 0x2FF
    const Case cases[] = {
        {"all zero", std::vector<uint8_t>(271, 0), 0x01},
        {"sum 0x2FF wraps to 0x00", to2ff, 0x00},
        {"single byte", [] { std::vector<uint8_t> v(271, 0); v[270] = 0x41; return v; }(), 0x42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        bytes.push_back(0xEE);   // whatever the stored checksum, it is not summed
        const std::string text = Dump(333, bytes, false);
        // The all-zero case shows the "0110" header is not summed: its 0x01 and 0x10 would make
        // 0x12, not 0x01. In the second case 0x2FF + 1 = 0x300 keeps 0x00.
        EXPECT_EQ(FlashDumpChecksum(text.data(), text.size()), c.expected);
    }
    // Layout 334: bytes 0..272.
    std::vector<uint8_t> b(274, 1);
    const std::string t = Dump(334, b, false);
    // The same call sums 273 data bytes of the 552-character text, one more than layout 333's 271.
    // Here 273 ones plus 1 is 274, kept to eight bits as 0x12.
    EXPECT_EQ(FlashDumpChecksum(t.data(), t.size()), uint8_t(273 + 1));
}

TEST(FlashDumpSwap, ReversesInPlace)
{
    uint8_t b[4] = {1, 2, 3, 4};
    // SwapBytes4 reverses all four places; SwapBytes2 then exchanges the first two of the reversed
    // 4, 3, giving 3, 4.
    SwapBytes4(&b[0], &b[1], &b[2], &b[3]);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    SwapBytes2(&b[0], &b[1]);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 2), (std::vector<uint8_t>{3, 4}));
}

// One row of the layout table: where the field sits in each layout and what it decodes to.
struct FieldCase {
    const char* name;
    size_t at333, at334;
    std::vector<uint8_t> stored;     // the bytes at that place
    double expected;
    std::function<double(const TFlashCommon&, const TFlashTail&)> get;
};

std::vector<FieldCase> Fields()
{
    // Float rows state the expected value as a float literal such as 1.95f, so the widened decoded
    // float matches without a rounding difference.
    auto f = [](float v) { std::vector<uint8_t> b(4); PutFloat(b, 0, v); return b; };
    using C = const TFlashCommon&;
    using T = const TFlashTail&;
    // Fields up to deviation 2 (bytes 201..204) sit at the same place in both layouts. From the
    // thermistor byte on, layout 334 is two bytes later, because its gains fill seven bytes at
    // 205..211 against 333's five at 205..209. Integers are read most significant byte first:
    // 0x01, 0x2C is 300. In the start byte 0b1'0110'011, the low three bits give mode 3, the next
    // four give program 6, and bit 7 is ignored.
    return {
        {"DAC 3", 33, 33, f(1.5f), 1.5, [](C c, T) { return c.Dac3; }},
        {"DAC 4", 37, 37, f(-2.25f), -2.25, [](C c, T) { return c.Dac4; }},
        {"DAC 1", 41, 41, f(5400.f), 5400, [](C c, T) { return c.Dac1; }},
        {"DAC 2", 45, 45, f(-12000.f), -12000, [](C c, T) { return c.Dac2; }},
        {"ADC 0", 49, 49, f(0.125f), 0.125, [](C c, T) { return c.Adc[0]; }},
        {"ADC 6", 73, 73, f(7.f), 7, [](C c, T) { return c.Adc[6]; }},
        {"ADC filter 1", 77, 77, {0x5A}, 0x5A, [](C c, T) { return c.AdcFilter[0]; }},
        {"ADC filter 7", 83, 83, {0xA5}, 0xA5, [](C c, T) { return c.AdcFilter[6]; }},
        {"offset 1, first byte", 84, 84, {0x12, 0x34, 0x56}, 0x12, [](C c, T) { return c.Offset[0][0]; }},
        {"offset 1, last byte", 84, 84, {0x12, 0x34, 0x56}, 0x56, [](C c, T) { return c.Offset[0][2]; }},
        {"offset 7", 102, 102, {0xAB, 0xCD, 0xEF}, 0xCD, [](C c, T) { return c.Offset[6][1]; }},
        {"U max code 1", 105, 105, {0x12, 0x34}, 0x1234, [](C c, T) { return c.UMaxCode[0]; }},
        {"U max code 2", 107, 107, {0xFE, 0xDC}, 0xFEDC, [](C c, T) { return c.UMaxCode[1]; }},
        {"U max volts 1", 109, 109, f(6.5f), 6.5, [](C c, T) { return c.UMaxVolts[0]; }},
        {"U max volts 2", 113, 113, f(12.f), 12, [](C c, T) { return c.UMaxVolts[1]; }},
        {"PID 1", 117, 117, f(10.f), 10, [](C c, T) { return c.Pid[0]; }},
        {"PID 6", 137, 137, f(0.5f), 0.5, [](C c, T) { return c.Pid[5]; }},
        {"Z 1", 141, 141, f(1.95f), 1.95f, [](C c, T) { return c.Z[0]; }},
        {"Z 7", 165, 165, f(2.5e-3f), 2.5e-3f, [](C c, T) { return c.Z[6]; }},
        {"start 1 mode", 169, 169, {0b1'0110'011}, 3, [](C c, T) { return c.Start1.Mode; }},
        {"start 1 program, bit 7 dropped", 169, 169, {0b1'0110'011}, 6, [](C c, T) { return c.Start1.Program; }},
        {"start 1 time", 170, 170, {0x01, 0x2C}, 300, [](C c, T) { return c.StartTime1; }},
        {"start 2 mode", 172, 172, {0b0'1111'100}, 4, [](C c, T) { return c.Start2.Mode; }},
        {"start 2 program", 172, 172, {0b0'1111'100}, 15, [](C c, T) { return c.Start2.Program; }},
        {"start 2 time", 173, 173, {0xFF, 0xFF}, 65535, [](C c, T) { return c.StartTime2; }},
        {"T max 1", 175, 175, f(353.15f), 353.15f, [](C c, T) { return c.TMax1; }},
        {"T min 1", 179, 179, f(253.15f), 253.15f, [](C c, T) { return c.TMin1; }},
        {"limit time 1", 183, 183, {30}, 30, [](C c, T) { return c.TimeLimit1; }},
        {"T max 2", 184, 184, f(300.f), 300, [](C c, T) { return c.TMax2; }},
        {"T min 2", 188, 188, f(200.f), 200, [](C c, T) { return c.TMin2; }},
        {"limit time 2", 192, 192, {45}, 45, [](C c, T) { return c.TimeLimit2; }},
        {"criterion ON 1", 193, 193, {11}, 11, [](C c, T) { return c.CriterionOn1; }},
        {"criterion ON 2", 194, 194, {12}, 12, [](C c, T) { return c.CriterionOn2; }},
        {"criterion OFF 1", 195, 195, {13}, 13, [](C c, T) { return c.CriterionOff1; }},
        {"criterion OFF 2", 196, 196, {14}, 14, [](C c, T) { return c.CriterionOff2; }},
        {"deviation 1", 197, 197, f(0.5f), 0.5, [](C c, T) { return c.Deviation1; }},
        {"deviation 2", 201, 201, f(0.25f), 0.25, [](C c, T) { return c.Deviation2; }},
        {"thermistor 1 degree", 210, 212, {0b111'1'1'101}, 5, [](C, T t) { return t.Thermistor1.Degree; }},
        {"thermistor 1 current", 210, 212, {0b111'1'1'101}, 1, [](C, T t) { return t.Thermistor1.Current; }},
        {"thermistor 1 spare", 210, 212, {0b000'0'1'000}, 1, [](C, T t) { return t.Thermistor1.Spare; }},
        {"A0 channel 1", 211, 213, f(1.129148e-3f), 1.129148e-3f, [](C, T t) { return t.A1[0]; }},
        {"A5 channel 1", 231, 233, f(-4.5e-12f), -4.5e-12f, [](C, T t) { return t.A1[5]; }},
        {"thermistor 2 degree", 235, 237, {0b000'0'0'011}, 3, [](C, T t) { return t.Thermistor2.Degree; }},
        {"thermistor 2 current", 235, 237, {0b000'0'0'011}, 0, [](C, T t) { return t.Thermistor2.Current; }},
        {"A0 channel 2", 236, 238, f(2.34125e-4f), 2.34125e-4f, [](C, T t) { return t.A2[0]; }},
        {"A5 channel 2", 256, 258, f(8.5f), 8.5, [](C, T t) { return t.A2[5]; }},
        {"interface", 260, 262, {0b11'1'011'0'1}, 1, [](C, T t) { return t.Interface.Interface; }},
        {"WAKE mode", 260, 262, {0b11'1'011'0'1}, 0, [](C, T t) { return t.Interface.WakeMode; }},
        {"speed", 260, 262, {0b11'1'011'0'1}, 3, [](C, T t) { return t.Interface.Speed; }},
        {"digital output", 260, 262, {0b11'1'011'0'1}, 1, [](C, T t) { return t.Interface.DigitalOutput; }},
        {"U T-regulation 1", 261, 263, f(1.25f), 1.25, [](C, T t) { return t.UTreg1; }},
        {"U T-regulation 2", 265, 267, f(2.5f), 2.5, [](C, T t) { return t.UTreg2; }},
        {"digital program 1", 269, 271, {0x21}, 0x21, [](C, T t) { return t.DigitalProgram1; }},
        {"digital program 2", 270, 272, {0x43}, 0x43, [](C, T t) { return t.DigitalProgram2; }},
    };
}

TEST(FlashDumpDecode, EveryFieldOfBothLayouts)
{
    for (const FieldCase& c : Fields()) {
        SCOPED_TRACE(c.name);
        // Each row is placed into otherwise zero data. Dump reseals the data, so the checksum
        // passes and the placed bytes are the only non-zero field.
        std::vector<uint8_t> b333(272, 0), b334(274, 0);
        std::copy(c.stored.begin(), c.stored.end(), b333.begin() + c.at333);
        std::copy(c.stored.begin(), c.stored.end(), b334.begin() + c.at334);
        const std::string t333 = Dump(333, b333), t334 = Dump(334, b334);
        TFlashParams333 p3;
        TFlashParams334 p4;
        // The length given includes the terminating zero and still decodes.
        ASSERT_EQ(DecodeFlashDump333(t333.c_str(), t333.size() + 1, p3).Verdict, TFlashDecodeVerdict::Decoded);
        ASSERT_EQ(DecodeFlashDump334(t334.c_str(), t334.size() + 1, p4).Verdict, TFlashDecodeVerdict::Decoded);
        EXPECT_DOUBLE_EQ(c.get(p3.Common, p3.Tail), c.expected);
        EXPECT_DOUBLE_EQ(c.get(p4.Common, p4.Tail), c.expected);
    }
}

TEST(FlashDumpDecode, FieldsOnlyOneLayoutHas)
{
    // Layout 333 holds the address at byte 0, a 32-character text at 1..32 and five gains at 205.
    // Layout 334 holds the address, a 17-byte text at 1..17, a serial at 18..19, twelve kept bytes
    // at 20..31, a flags byte at 32 and seven gains.
    std::vector<uint8_t> b333(272, 0), b334(274, 0);
    b333[0] = 0x05;
    const char info333[] = "KR7700-2 #S01234-2024 thirty-two";   // 32 characters
    std::memcpy(&b333[1], info333, 32);
    for (int i = 0; i < 5; ++i)
        b333[205 + i] = uint8_t(0x10 + i);

    b334[0] = 0x7F;
    std::memcpy(&b334[1], "KR7700-2 #S01234\0", 17);
    // 0x04 then 0xD2 is 0x04D2.
    b334[18] = 0x04, b334[19] = 0xD2;                        // serial 1234
    for (int i = 0; i < 12; ++i)
        b334[20 + i] = uint8_t(0xA0 + i);
    b334[32] = 0b11'10'101'1;                                  // unused bits set; fast 1, screen 5, units 2
    for (int i = 0; i < 7; ++i)
        b334[205 + i] = uint8_t(0x20 + i);

    const std::string t333 = Dump(333, b333), t334 = Dump(334, b334);
    TFlashParams333 p3;
    TFlashParams334 p4;
    // Here the length excludes the terminating zero, and the text decodes as well.
    ASSERT_EQ(DecodeFlashDump333(t333.c_str(), t333.size(), p3).Result(), 1);
    ASSERT_EQ(DecodeFlashDump334(t334.c_str(), t334.size(), p4).Result(), 1);
    EXPECT_EQ(p3.Address, 0x05);
    EXPECT_STREQ(p3.Info, info333);
    EXPECT_EQ(std::vector<uint8_t>(p3.Pga, p3.Pga + 5), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14}));
    // Characters 546 and 547 are the last data byte, the checksum Dump wrote, and Tail.Checksum
    // carries that byte as stored.
    EXPECT_EQ(p3.Tail.Checksum, uint8_t(std::stoi(t333.substr(546), nullptr, 16)));

    EXPECT_EQ(p4.Address, 0x7F);
    EXPECT_STREQ(p4.Info, "KR7700-2 #S01234");
    EXPECT_EQ(p4.SerialNumber, 1234u);
    EXPECT_EQ(p4.Kept[0], 0xA0);
    EXPECT_EQ(p4.Kept[11], 0xAB);
    EXPECT_EQ(p4.Flags.Fast, 1);
    EXPECT_EQ(p4.Flags.StartScreen, 5);
    EXPECT_EQ(p4.Flags.TempUnits, 2);
    EXPECT_EQ(std::vector<uint8_t>(p4.Pga, p4.Pga + 7), (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26}));
}

TEST(FlashDumpDecode, EmptyShortAndGarbledBuffersLeaveTheStructureZero)
{
    struct Case {
        const char* name;
        std::string text;
        TFlashDecodeVerdict verdict;
        int result;
        size_t position;
    };
    std::string bad = Dump(333, Pattern(272));
    bad[101] = 'G';
    std::string lower = Dump(333, Pattern(272));
    for (char& c : lower)
        c = char(std::tolower(c));
    // An empty buffer still gives result 1 and position 0. A text one byte (two characters) short
    // is WrongSize. For a bad digit, Position is the character index with the header counted, 101
    // here.
    const Case cases[] = {
        {"empty", "", TFlashDecodeVerdict::Empty, 1, 0},
        {"300 characters then zeros", Dump(333, Pattern(272)).substr(0, 300), TFlashDecodeVerdict::WrongSize, 0, 0},
        {"one byte short", Dump(333, Pattern(272)).substr(0, 546), TFlashDecodeVerdict::WrongSize, 0, 0},
        {"not a hexadecimal digit", bad, TFlashDecodeVerdict::BadDigit, 0, 101},
        {"lower-case digits decode", lower, TFlashDecodeVerdict::Decoded, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text goes into a zeroed buffer and the full size is passed, so a short text is
        // followed by zeros.
        char buffer[kFlashDump333Size + 1] = {};
        std::memcpy(buffer, c.text.data(), std::min(c.text.size(), kFlashDump333Size));
        TFlashParams333 p;
        // The 0x55 fill exposes any field a refused decode leaves unwritten, since refusal must
        // zero the whole structure.
        std::memset(&p, 0x55, sizeof p);
        const TFlashDecode d = DecodeFlashDump333(buffer, kFlashDump333Size, p);
        EXPECT_EQ(d.Verdict, c.verdict);
        EXPECT_EQ(d.Result(), c.result);
        EXPECT_EQ(d.Position, c.position);
        if (c.verdict != TFlashDecodeVerdict::Decoded) {
            TFlashParams333 zero;
            std::memset(&zero, 0, sizeof zero);
            EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
        }
    }
}

// Both buffers start zeroed and have room for the terminator, so a converted text reads as a C
// string of exact length.
struct Buffers {
    char d333[kFlashDump333Size + 1] = {};
    char d334[kFlashDump334Size + 1] = {};
};

TEST(FlashDumpConvert, Layout333To334AndBack)
{
    Buffers b;
    const std::vector<uint8_t> src = Pattern(272);
    const std::string original = Dump(333, src);
    std::memcpy(b.d333, original.data(), original.size());
    ConvertFlashDump(333, 334, b.d333, b.d334);
    const std::string t334(b.d334);
    ASSERT_EQ(t334.size(), kFlashDump334Size);
    EXPECT_EQ(t334.substr(0, 4), "0112");
    // Character 68 is 4 + 2*32, the first character of data byte 32.
    EXPECT_EQ(t334.substr(68, 2), "00");   // the flags byte
    EXPECT_TRUE(CheckFlashDump(t334, 334).Ok());
    // Amplifier gains 1..7 of layout 334 from 333's 1, 1, 1, 2, 3, 4, 5.
    const uint8_t pga[7] = {src[205], src[205], src[205], src[206], src[207], src[208], src[209]};
    // Data byte k starts at character 4 + 2k.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(t334.substr(4 + 2 * (205 + i), 2), Hex({pga[i]})) << "PGA " << i + 1;

    // Going back takes 334's gains 1, 3, 5, 6 and 7. After the first conversion these are 333's
    // gains 1, 1, 3, 4 and 5, so gain 2 is lost. Data bytes 1..31 survive both directions
    // unchanged.
    ConvertFlashDump(334, 333, b.d333, b.d334);
    const std::string back(b.d333);
    ASSERT_EQ(back.size(), kFlashDump333Size);
    std::vector<uint8_t> expected = src;
    expected[32] = 0;            // the information text's last character became the flags byte
    expected[206] = src[205];    // the second gain comes back as the first
    EXPECT_EQ(back, Dump(333, expected));
}

TEST(FlashDumpConvert, Layout334To333TakesGains13567)
{
    Buffers b;
    const std::vector<uint8_t> src = Pattern(274);
    const std::string t = Dump(334, src);
    std::memcpy(b.d334, t.data(), t.size());
    ConvertFlashDump(334, 333, b.d333, b.d334);
    const std::string out(b.d333);
    ASSERT_EQ(out.size(), kFlashDump333Size);
    EXPECT_EQ(out.substr(0, 4), "0110");
    EXPECT_EQ(out.substr(546), Hex({FlashDumpChecksum(out.data(), 548)}));
    // The expected 333 data is bytes 0..205 (gain 1 included), then gains 3, 5, 6 and 7 from bytes
    // 207, 209, 210 and 211, then bytes 212 to the end. That makes 206 + 4 + 62 = 272 bytes, and
    // Dump reseals the last one.
    std::vector<uint8_t> expected(src.begin(), src.begin() + 206);
    for (int g : {3, 5, 6, 7})
        expected.push_back(src[205 + g - 1]);
    expected.insert(expected.end(), src.begin() + 212, src.end());
    EXPECT_EQ(out, Dump(333, expected));
}

TEST(FlashDumpConvert, SourceOfTheSameLayoutLeavesHeaderAndZeros)
{
    Buffers b;
    std::memset(b.d333, 'F', kFlashDump333Size);
    ConvertFlashDump(333, 333, b.d333, b.d334);
    // The 'F' fill shows the target is overwritten. Converting to the same layout writes the
    // header and zeros, the checksum characters included, not the 01 that a sealed all-zero dump
    // would carry.
    EXPECT_EQ(std::string(b.d333), "0110" + std::string(544, '0'));
    ConvertFlashDump(334, 334, b.d333, b.d334);
    EXPECT_EQ(std::string(b.d334), "0112" + std::string(548, '0'));
    const std::string before(b.d333);
    ConvertFlashDump(333, 335, b.d333, b.d334);
    // An unknown target layout leaves the buffer as it was.
    EXPECT_EQ(std::string(b.d333), before);
}

TEST(FlashDumpConvert, ControllerBytesKeptAndResealed)
{
    std::string dump = Dump(334, Pattern(274));
    std::vector<uint8_t> own(274, 0x11);
    const std::string controller = Dump(334, own);
    KeepControllerBytes(dump, controller);
    // Characters 40..69 are data bytes 18..32. The copy is resealed afterwards, which is why the
    // check still passes.
    EXPECT_EQ(dump.substr(40, 30), controller.substr(40, 30));                     // bytes 18..32
    EXPECT_EQ(dump.substr(0, 40), Dump(334, Pattern(274)).substr(0, 40));           // up to byte 17
    EXPECT_TRUE(CheckFlashDump(dump, 334).Ok());
}

TEST(FlashDumpFile, WhatARestoreTakesAndWhy)
{
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        int layout;
        TFlashCheckVerdict verdict;
        size_t position;
    };
    const std::string good333 = Dump(333, Pattern(272)), good334 = Dump(334, Pattern(274));
    std::string lower = good334;
    for (char& c : lower)
        c = char(std::tolower(c));
    std::string badDigit = good333;
    badDigit[200] = 'x';
    std::string badSum = good333;
    badSum[547] = badSum[547] == '0' ? '1' : '0';
    // 548 zero characters have layout 333's length but not its header.
    std::string binary(548, '\0');
    // Length alone picks the layout: 548 characters is 333 and 552 is 334, after at most one LF or
    // CRLF is removed. Any other length gives layout 0 and WrongLength. Position is 0 except for a
    // bad digit, where it is the character index.
    const Case cases[] = {
        {"layout 333", good333, true, 333, TFlashCheckVerdict::Ok, 0},
        {"layout 334 with CRLF", good334 + "\r\n", true, 334, TFlashCheckVerdict::Ok, 0},
        {"layout 334 with LF, lower case", lower + "\n", true, 334, TFlashCheckVerdict::Ok, 0},
        {"two line ends", good333 + "\n\n", false, 0, TFlashCheckVerdict::WrongLength, 0},
        {"550 characters", good333 + "00", false, 0, TFlashCheckVerdict::WrongLength, 0},
        {"548 with the 334 header", "0112" + good333.substr(4), false, 333, TFlashCheckVerdict::WrongHeader, 0},
        {"not a digit", badDigit, false, 333, TFlashCheckVerdict::BadDigit, 200},
        {"wrong checksum", badSum, false, 333, TFlashCheckVerdict::WrongChecksum, 0},
        {"binary", binary, false, 333, TFlashCheckVerdict::WrongHeader, 0},
        {"huge", std::string(70000, '0'), false, 0, TFlashCheckVerdict::WrongLength, 0},
        {"empty", "", false, 0, TFlashCheckVerdict::WrongLength, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFlashFile f = CheckFlashDumpFile(c.content);
        EXPECT_EQ(f.Ok(), c.ok);
        EXPECT_EQ(f.Layout, c.layout);
        EXPECT_EQ(f.Check.Verdict, c.verdict);
        EXPECT_EQ(f.Check.Position, c.position);
        if (c.ok)
            EXPECT_EQ(f.Text, c.layout == 333 ? good333 : good334);   // upper-case, no line end
    }
}

TEST(FlashDumpFile, FirstDifferingByte)
{
    const std::string a = Dump(333, Pattern(272));
    std::string b = a;
    EXPECT_EQ(FirstDifferingByte(a, b), std::nullopt);
    // Character 4 + 2*17 + 1 is the low digit of data byte 17.
    b[4 + 2 * 17 + 1] = b[4 + 2 * 17 + 1] == '0' ? '1' : '0';
    EXPECT_EQ(FirstDifferingByte(a, b), 17);
    // 300 characters hold (300 - 4) / 2 = 148 whole data bytes, so byte 148 is the first one
    // missing.
    EXPECT_EQ(FirstDifferingByte(a, a.substr(0, 300)), 148);
    // Texts with different headers give -1 rather than a byte index.
    EXPECT_EQ(FirstDifferingByte(a, "0112" + a.substr(4)), -1);
}
} // namespace

namespace {
TEST(FlashRestorePlan, FileInTheControllersLayoutOrConvertedKeepingItsOwnBytes)
{
    const std::string own334 = Dump(334, std::vector<uint8_t>(274, 0x11));
    const std::string file333 = Dump(333, Pattern(272));
    const std::string file334 = Dump(334, Pattern(274));

    const TFlashRestorePlan same = PlanFlashRestore(CheckFlashDumpFile(file334), 334, own334);
    ASSERT_TRUE(same.Ok);
    EXPECT_FALSE(same.Converted);
    EXPECT_EQ(same.Text, file334);

    const TFlashRestorePlan cross = PlanFlashRestore(CheckFlashDumpFile(file333), 334, own334);
    ASSERT_TRUE(cross.Ok);
    EXPECT_TRUE(cross.Converted);
    // replace(3, 1, "2") turns "0110" into "0112". The converted text keeps the file's bytes 0..17
    // under the new header and takes bytes 18..32 from the controller's own dump.
    EXPECT_EQ(cross.Text.substr(0, 40), file333.substr(0, 4).replace(3, 1, "2") + file333.substr(4, 36));
    EXPECT_EQ(cross.Text.substr(40, 30), own334.substr(40, 30));
    EXPECT_TRUE(CheckFlashDump(cross.Text, 334).Ok());

    struct Refused {
        const char* name;
        std::string file;
        std::string own;
    };
    // The controller's dump is checked even when the file needs no conversion. Every refusal gives
    // Ok false, a non-empty reason and an empty text.
    const Refused refused[] = {
        {"bad file", file334.substr(0, 500), own334},
        {"controller dump cut short", file334, own334.substr(0, 300)},
        {"controller dump garbled", file334, std::string(own334).replace(100, 1, "?")},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        const TFlashRestorePlan plan = PlanFlashRestore(CheckFlashDumpFile(r.file), 334, r.own);
        EXPECT_FALSE(plan.Ok);
        EXPECT_FALSE(plan.Reason.empty());
        EXPECT_TRUE(plan.Text.empty());
    }
}
} // namespace
