/*
 * Converts controller flash dumps between their hexadecimal text and decoded parameter structures,
 * and checks, converts and reseals that text. A dump is a fixed header of kFlashHeaderSize
 * characters followed by two hex digits per byte, and its final pair holds a checksum. Bytes turns
 * the text into raw bytes, and ByteReader then walks them in layout order, reversing the bytes of
 * each 16- and 32-bit field. For a restore, CheckFlashDumpFile normalises a file's text and
 * validates it with CheckFlashDump. PlanFlashRestore then either takes that text as it is or
 * converts it to the controller's layout, copies a byte range from the controller's own dump and
 * reseals it.
 */
#include "device/transfer/FlashDump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/text/HexDigit.h"

namespace {

// The byte at characters `at`, `at + 1`; nullopt when either is not a hexadecimal digit.
std::optional<uint8_t> PairAt(const char* text, std::size_t at)
{
    // Reads the characters at `at` and `at + 1`, so the text must reach at least `at + 2`
    // characters.
    const int hi = HexDigitValue(text[at]), lo = HexDigitValue(text[at + 1]);
    if (hi < 0 || lo < 0)
        return std::nullopt;
    // '3' then 'F' gives 0x3F.
    return uint8_t(hi << 4 | lo);
}

void PutPair(char* text, std::size_t at, uint8_t value)
{
    // Upper-case digits, the same case CheckFlashDumpFile converts a file to.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text[at] = kDigits[value >> 4];
    text[at + 1] = kDigits[value & 0x0F];
}

// Reads the decoded bytes field by field in memory order.
class ByteReader {
public:
    explicit ByteReader(const uint8_t* bytes) : p_(bytes) {}
    uint8_t U8() { return *p_++; }
    uint32_t U16()
    {
        uint8_t b[2] = {p_[0], p_[1]};
        p_ += 2;
        // The stored order is reversed before the copy: bytes 0x12 0x34 become 0x34 0x12 in
        // memory, which a little-endian host reads as 0x1234.
        SwapBytes2(&b[0], &b[1]);
        uint16_t v;
        std::memcpy(&v, b, 2);
        return v;
    }
    float F32()
    {
        uint8_t b[4] = {p_[0], p_[1], p_[2], p_[3]};
        p_ += 4;
        SwapBytes4(&b[0], &b[1], &b[2], &b[3]);
        float v;
        std::memcpy(&v, b, 4);
        return v;
    }
    void Text(char* out, std::size_t n)
    {
        // Writes a terminator at out[n], so `out` needs n + 1 characters.
        std::memcpy(out, p_, n);
        out[n] = 0;
        p_ += n;
    }
    void Bytes(uint8_t* out, std::size_t n)
    {
        std::memcpy(out, p_, n);
        p_ += n;
    }

private:
    const uint8_t* p_;
};

// The low three bits and the next four: 0x1D gives 5 and 3.
TFlashStart Start(uint8_t b) { return TFlashStart{uint8_t(b & 0x07), uint8_t((b >> 3) & 0x0F)}; }
TFlashThermistor Thermistor(uint8_t b)
{
    // Bits 0-2, bit 3 and bit 4 of one byte.
    return TFlashThermistor{uint8_t(b & 0x07), uint8_t((b >> 3) & 1), uint8_t((b >> 4) & 1)};
}

// The reads follow the byte order of the section both layouts share; moving any read shifts every
// field after it.
void ReadCommon(ByteReader& r, TFlashCommon& c)
{
    c.Dac3 = r.F32();
    c.Dac4 = r.F32();
    c.Dac1 = r.F32();
    c.Dac2 = r.F32();
    for (float& v : c.Adc)
        v = r.F32();
    r.Bytes(c.AdcFilter, 7);
    for (auto& o : c.Offset)
        r.Bytes(o, 3);
    c.UMaxCode[0] = r.U16();
    c.UMaxCode[1] = r.U16();
    c.UMaxVolts[0] = r.F32();
    c.UMaxVolts[1] = r.F32();
    for (float& v : c.Pid)
        v = r.F32();
    for (float& v : c.Z)
        v = r.F32();
    c.Start1 = Start(r.U8());
    c.StartTime1 = r.U16();
    c.Start2 = Start(r.U8());
    c.StartTime2 = r.U16();
    c.TMax1 = r.F32();
    c.TMin1 = r.F32();
    c.TimeLimit1 = r.U8();
    c.TMax2 = r.F32();
    c.TMin2 = r.F32();
    c.TimeLimit2 = r.U8();
    c.CriterionOn1 = r.U8();
    c.CriterionOn2 = r.U8();
    c.CriterionOff1 = r.U8();
    c.CriterionOff2 = r.U8();
    c.Deviation1 = r.F32();
    c.Deviation2 = r.F32();
}

void ReadTail(ByteReader& r, TFlashTail& t)
{
    t.Thermistor1 = Thermistor(r.U8());
    for (float& v : t.A1)
        v = r.F32();
    t.Thermistor2 = Thermistor(r.U8());
    for (float& v : t.A2)
        v = r.F32();
    const uint8_t i = r.U8();
    // Bit 0, bit 1, bits 2-4 and bit 5 of one byte.
    t.Interface = TFlashInterface{uint8_t(i & 1), uint8_t((i >> 1) & 1), uint8_t((i >> 2) & 0x07), uint8_t((i >> 5) & 1)};
    t.UTreg1 = r.F32();
    t.UTreg2 = r.F32();
    t.DigitalProgram1 = r.U8();
    t.DigitalProgram2 = r.U8();
    t.Checksum = r.U8();
}

// Text up to the first zero character; its data bytes when it has the layout's length and every
// pair is hexadecimal.
template <std::size_t DataBytes>
TFlashDecode Bytes(const char* buffer, std::size_t size, uint8_t (&bytes)[DataBytes])
{
    TFlashDecode d;
    // strnlen stops at `size`, so text without a terminator is measured only up to `size`; null or
    // empty text returns `d` as it was built.
    const std::size_t n = buffer ? strnlen(buffer, size) : 0;
    if (n == 0)
        return d;
    // Only the total length is compared; the header characters themselves are not checked here.
    if (n != kFlashHeaderSize + 2 * DataBytes) {
        d.Verdict = TFlashDecodeVerdict::WrongSize;
        return d;
    }
    for (std::size_t k = 0; k < DataBytes; ++k) {
        const std::size_t at = kFlashHeaderSize + 2 * k;
        const auto v = PairAt(buffer, at);
        if (!v) {
            d.Verdict = TFlashDecodeVerdict::BadDigit;
            // Points at whichever of the two characters is not hex, the first one when both are
            // not.
            d.Position = HexDigitValue(buffer[at]) < 0 ? at : at + 1;
            return d;
        }
        bytes[k] = *v;
    }
    d.Verdict = TFlashDecodeVerdict::Decoded;
    return d;
}
} // namespace

uint8_t FlashDumpChecksum(const char* text, std::size_t length)
{
    unsigned sum = 0;
    // `at + 2 < length` leaves out the final pair, where the checksum sits; a pair that is not hex
    // adds nothing.
    for (std::size_t at = kFlashHeaderSize; at + 2 < length; at += 2) {
        if (const auto v = PairAt(text, at))
            sum += *v;
    }
    // One more than the sum, modulo 256: bytes summing to 0x1FE give 0xFF.
    return uint8_t((sum + 1) & 0xFF);
}

void SwapBytes4(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3)
{
    std::swap(*b0, *b3);
    std::swap(*b1, *b2);
}

void SwapBytes2(uint8_t* b0, uint8_t* b1)
{
    std::swap(*b0, *b1);
}

TFlashDecode DecodeFlashDump333(const char* buffer, std::size_t size, TFlashParams333& p)
{
    // Cleared first, so every rejected text leaves `p` all zero.
    std::memset(&p, 0, sizeof p);
    uint8_t bytes[kFlashData333];
    const TFlashDecode d = Bytes(buffer, size, bytes);
    if (d.Verdict != TFlashDecodeVerdict::Decoded)
        return d;
    ByteReader r(bytes);
    p.Address = r.U8();
    // Writes Info[32] as its terminator, so Info needs room for 33 characters.
    r.Text(p.Info, 32);
    ReadCommon(r, p.Common);
    r.Bytes(p.Pga, 5);
    ReadTail(r, p.Tail);
    return d;
}

TFlashDecode DecodeFlashDump334(const char* buffer, std::size_t size, TFlashParams334& p)
{
    std::memset(&p, 0, sizeof p);
    uint8_t bytes[kFlashData334];
    const TFlashDecode d = Bytes(buffer, size, bytes);
    if (d.Verdict != TFlashDecodeVerdict::Decoded)
        return d;
    ByteReader r(bytes);
    p.Address = r.U8();
    r.Text(p.Info, 17);
    p.SerialNumber = r.U16();
    r.Bytes(p.Kept, 12);
    const uint8_t f = r.U8();
    // Bit 0, bits 1-3 and bits 4-5 of the flag byte.
    p.Flags = TFlashFlags{uint8_t(f & 1), uint8_t((f >> 1) & 0x07), uint8_t((f >> 4) & 0x03)};
    ReadCommon(r, p.Common);
    r.Bytes(p.Pga, 7);
    ReadTail(r, p.Tail);
    return d;
}

void ConvertFlashDump(int from, int to, char* dump333, char* dump334)
{
    if (to == 333) {
        // The target is filled with '0' digits, given its header and terminated, so a source that
        // cannot be converted leaves a blank dump of the target layout.
        std::memset(dump333, '0', kFlashDump333Size);
        std::memcpy(dump333, kFlashHeader333, kFlashHeaderSize);
        dump333[kFlashDump333Size] = 0;
        if (from != 334)
            return;
        // Characters 4-415 lie at the same place in both layouts; later ranges shift by 2 and by
        // 4, so the 334 characters 416-417 and 420-421 are dropped.
        for (std::size_t j = 4; j <= 415; ++j)
            dump333[j] = dump334[j];
        for (std::size_t j = 416; j <= 417; ++j)
            dump333[j] = dump334[j + 2];
        for (std::size_t j = 418; j <= 547; ++j)
            dump333[j] = dump334[j + 4];
        // The copied checksum pair no longer matches the text, so the final pair is recomputed.
        PutPair(dump333, 546, FlashDumpChecksum(dump333, kFlashDump333Size));
    } else if (to == 334) {
        std::memset(dump334, '0', kFlashDump334Size);
        std::memcpy(dump334, kFlashHeader334, kFlashHeaderSize);
        dump334[kFlashDump334Size] = 0;
        // Sources of 333 and below are converted; a higher source leaves the blank dump.
        if (from > 333)
            return;
        for (std::size_t j = 4; j <= 415; ++j)
            dump334[j] = dump333[j];
        // 334 characters 416-421 are filled from 333 characters 414-417, so the four added
        // characters repeat their neighbours; from 422 on, the text follows 333's 418 onward.
        for (std::size_t j = 416; j <= 417; ++j)
            dump334[j] = dump333[j - 2];
        for (std::size_t j = 418; j <= 551; ++j)
            dump334[j] = dump333[j - 4];
        dump334[68] = '0';
        dump334[69] = '0';
        PutPair(dump334, 550, FlashDumpChecksum(dump334, kFlashDump334Size));
    }
}

void SealFlashDump(std::string& dump)
{
    // Text shorter than the header plus one pair is left untouched.
    if (dump.size() < kFlashHeaderSize + 2)
        return;
    // Overwrites the final pair with the checksum of everything before it.
    PutPair(dump.data(), dump.size() - 2, FlashDumpChecksum(dump.data(), dump.size()));
}

void KeepControllerBytes(std::string& dump, std::string_view controller)
{
    // Data bytes 18 through 32, which are characters header + 36 up to, but not including, header
    // + 66.
    constexpr std::size_t from = kFlashHeaderSize + 2 * 18, to = kFlashHeaderSize + 2 * 33;
    // Anything else, a length mismatch or a dump too short, leaves `dump` unchanged and unsealed.
    if (dump.size() != controller.size() || dump.size() < to)
        return;
    std::copy(controller.begin() + from, controller.begin() + to, dump.begin() + from);
    SealFlashDump(dump);
}

TFlashCheck CheckFlashDump(std::string_view text, int layout)
{
    TFlashCheck c;
    if (text.size() != FlashDumpSize(layout)) {
        c.Verdict = TFlashCheckVerdict::WrongLength;
        return c;
    }
    if (text.substr(0, kFlashHeaderSize) != FlashDumpHeader(layout)) {
        c.Verdict = TFlashCheckVerdict::WrongHeader;
        return c;
    }
    // Every character after the header must be a hex digit; the first one that is not is reported.
    for (std::size_t i = kFlashHeaderSize; i < text.size(); ++i) {
        if (HexDigitValue(text[i]) < 0) {
            c.Verdict = TFlashCheckVerdict::BadDigit;
            c.Position = i;
            return c;
        }
    }
    c.Computed = FlashDumpChecksum(text.data(), text.size());
    // The digit scan above guarantees that the final pair decodes, so the optional holds a value
    // here.
    c.Stored = *PairAt(text.data(), text.size() - 2);
    if (c.Stored != c.Computed)
        c.Verdict = TFlashCheckVerdict::WrongChecksum;
    return c;
}

TFlashFile CheckFlashDumpFile(std::string_view content)
{
    TFlashFile f;
    // Oversized content is rejected before it is copied.
    if (content.size() > kFlashFileLimit) {
        f.TooLarge = true;
        f.Check.Verdict = TFlashCheckVerdict::WrongLength;
        return f;
    }
    // Removes one trailing line ending, CRLF, LF or CR; a second one stays and fails the length
    // test.
    if (content.size() >= 2 && content.substr(content.size() - 2) == "\r\n")
        content.remove_suffix(2);
    else if (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
        content.remove_suffix(1);
    // The layout is chosen by length alone; CheckFlashDump checks the header after that.
    const int layout = content.size() == kFlashDump334Size ? 334 : content.size() == kFlashDump333Size ? 333 : 0;
    if (!layout) {
        f.Check.Verdict = TFlashCheckVerdict::WrongLength;
        return f;
    }
    f.Text.assign(content);
    // Lower-case a-f become upper case, matching what PutPair writes.
    for (char& ch : f.Text)
        if (ch >= 'a' && ch <= 'f')
            ch = char(ch - 'a' + 'A');
    f.Check = CheckFlashDump(f.Text, layout);
    f.Layout = layout;
    return f;
}

std::optional<int> FirstDifferingByte(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i < kFlashHeaderSize ? -1 : int((i - kFlashHeaderSize) / 2);
    if (a.size() != b.size())
        return n < kFlashHeaderSize ? -1 : int((n - kFlashHeaderSize) / 2);
    return std::nullopt;
}

std::string FlashCheckText(const TFlashCheck& check, int layout)
{
    char text[160];
    switch (check.Verdict) {
    case TFlashCheckVerdict::Ok:
        return {};
    case TFlashCheckVerdict::WrongLength:
        std::snprintf(text, sizeof text, "not %zu characters long", FlashDumpSize(layout));
        return text;
    case TFlashCheckVerdict::WrongHeader:
        std::snprintf(text, sizeof text, "does not begin with %s", FlashDumpHeader(layout));
        return text;
    case TFlashCheckVerdict::BadDigit:
        // Position counts from zero, so the message shows it plus one.
        std::snprintf(text, sizeof text, "character %zu is not a hexadecimal digit", check.Position + 1);
        return text;
    case TFlashCheckVerdict::WrongChecksum:
        std::snprintf(text, sizeof text, "checksum %02X, its bytes sum to %02X", check.Stored, check.Computed);
        return text;
    }
    // Reached only for a Verdict value outside the cases listed above.
    return {};
}

std::string FlashFileText(const TFlashFile& file)
{
    if (file.TooLarge)
        return "larger than 64 KiB";
    if (!file.Layout)
        return "neither 548 characters beginning 0110 nor 552 beginning 0112";
    return FlashCheckText(file.Check, file.Layout);
}

bool FlashDumpComplete(const TFlashCheck& check)
{
    // A wrong checksum still counts as complete: every character was present and hexadecimal.
    return check.Verdict == TFlashCheckVerdict::Ok || check.Verdict == TFlashCheckVerdict::WrongChecksum;
}

TFlashRestorePlan PlanFlashRestore(const TFlashFile& file, int controllerLayout, std::string_view controllerDump)
{
    TFlashRestorePlan plan;
    if (!file.Ok()) {
        plan.Reason = "the file is not a dump: " + FlashFileText(file);
        return plan;
    }
    // The controller's dump must have arrived whole (a bad checksum is accepted), because a
    // conversion keeps some of its bytes.
    const TFlashCheck own = CheckFlashDump(controllerDump, controllerLayout);
    if (!FlashDumpComplete(own)) {
        plan.Reason = "the controller's own dump did not come whole: " + FlashCheckText(own, controllerLayout);
        return plan;
    }
    if (file.Layout == controllerLayout) {
        plan.Text = file.Text;
    } else {
        // Zero-filled and one character longer than each layout, so ConvertFlashDump's terminator
        // fits.
        char d333[kFlashDump333Size + 1] = {};
        char d334[kFlashDump334Size + 1] = {};
        std::memcpy(file.Layout == 333 ? d333 : d334, file.Text.data(), file.Text.size());
        ConvertFlashDump(file.Layout, controllerLayout, d333, d334);
        plan.Text = controllerLayout == 333 ? std::string(d333, kFlashDump333Size) : std::string(d334, kFlashDump334Size);
        // A converted dump takes the controller's data bytes 18-32 and is resealed; a file in the
        // same layout is used unchanged, those bytes included.
        KeepControllerBytes(plan.Text, controllerDump);
        plan.Converted = true;
    }
    plan.Ok = true;
    return plan;
}
