#pragma once
// The controller's parameter memory as text: a 4-character header, then every data byte as two
// hexadecimal digits, the first byte the network address, the last a checksum. Two layouts,
// chosen by the firmware number: up to 333 "0110" + 272 bytes (548 characters), from 334 on
// "0112" + 274 bytes (552 characters). The same text travels on the line and sits in dump files.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kFlashDump333Size = 548;
inline constexpr std::size_t kFlashDump334Size = 552;
inline constexpr std::size_t kFlashData333 = 272;
inline constexpr std::size_t kFlashData334 = 274;
inline constexpr const char* kFlashHeader333 = "0110";
inline constexpr const char* kFlashHeader334 = "0112";
inline constexpr std::size_t kFlashHeaderSize = 4;

// The layout of a firmware number: 334 above 333, else 333.
inline int FlashLayoutOf(int firmwareNumber) { return firmwareNumber > 333 ? 334 : 333; }
inline std::size_t FlashDumpSize(int layout) { return layout > 333 ? kFlashDump334Size : kFlashDump333Size; }
inline const char* FlashDumpHeader(int layout) { return layout > 333 ? kFlashHeader334 : kFlashHeader333; }

// Checksum of the first `length` characters: the data byte pairs from character 4 whose first
// character lies below length - 2 (all data bytes but the last), summed, plus 1, modulo 256.
// A pair that is not two hexadecimal digits counts as 0.
uint8_t FlashDumpChecksum(const char* text, std::size_t length);

// Big-endian values to host order, in place.
void SwapBytes4(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3);
void SwapBytes2(uint8_t* b0, uint8_t* b1);

// Bit sets of one byte each.
struct TFlashStart {          // a channel's start after power-up
    uint8_t Mode : 3;
    uint8_t Program : 4;
};
struct TFlashThermistor {     // a channel's conversion function
    uint8_t Degree : 3;
    uint8_t Spare : 1;        // kept, never shown
    uint8_t Current : 1;
};
struct TFlashInterface {      // the serial interface
    uint8_t Interface : 1;    // RS-232 / RS-485
    uint8_t WakeMode : 1;     // symbolic / binary
    uint8_t Speed : 3;        // baud index
    uint8_t DigitalOutput : 1;
};
struct TFlashFlags {          // layout 334 only
    uint8_t Fast : 1;
    uint8_t StartScreen : 3;
    uint8_t TempUnits : 2;
};

// The fields both layouts share from byte 33 on, in memory order (layout 334 holds two more
// amplifier gains, so its fields after them sit two bytes higher).
struct TFlashCommon {
    float Dac3, Dac4, Dac1, Dac2;      // stored 3, 4, 1, 2
    float Adc[7];
    uint8_t AdcFilter[7];
    uint8_t Offset[7][3];              // 24-bit register offsets, stored order
    uint32_t UMaxCode[2];
    float UMaxVolts[2];
    float Pid[6];
    float Z[7];
    TFlashStart Start1;
    uint32_t StartTime1;
    TFlashStart Start2;
    uint32_t StartTime2;
    float TMax1, TMin1;
    uint8_t TimeLimit1;
    float TMax2, TMin2;
    uint8_t TimeLimit2;
    uint8_t CriterionOn1, CriterionOn2, CriterionOff1, CriterionOff2;
    float Deviation1, Deviation2;
};
struct TFlashTail {
    TFlashThermistor Thermistor1;
    float A1[6];                       // channel 1 coefficients A0..A5
    TFlashThermistor Thermistor2;
    float A2[6];
    TFlashInterface Interface;
    float UTreg1, UTreg2;
    uint8_t DigitalProgram1, DigitalProgram2;
    uint8_t Checksum;
};

struct TFlashParams333 {
    uint8_t Address;
    char Info[33];                     // 32 characters and room for the end
    TFlashCommon Common;
    uint8_t Pga[5];
    TFlashTail Tail;
};

struct TFlashParams334 {
    uint8_t Address;
    char Info[18];                     // 17 characters and room for the end
    uint32_t SerialNumber;
    uint8_t Kept[12];                  // not interpreted
    TFlashFlags Flags;
    TFlashCommon Common;
    uint8_t Pga[7];
    TFlashTail Tail;
};

// Outcome of decoding a dump buffer into its structure.
enum class TFlashDecodeVerdict : uint8_t { Decoded, Empty, WrongSize, BadDigit };
struct TFlashDecode {
    TFlashDecodeVerdict Verdict = TFlashDecodeVerdict::Empty;
    std::size_t Position = 0;          // BadDigit: the first character that is not a digit
    int Result() const { return Verdict == TFlashDecodeVerdict::Decoded || Verdict == TFlashDecodeVerdict::Empty ? 1 : 0; }
};
// The buffer's text is its characters up to the first zero character, at most `size`. The
// structure is zeroed first and stays zero unless the whole text decodes.
TFlashDecode DecodeFlashDump333(const char* buffer, std::size_t size, TFlashParams333& params);
TFlashDecode DecodeFlashDump334(const char* buffer, std::size_t size, TFlashParams334& params);

// Builds one layout from the other in place (buffers of 548 and 552 characters, plus one for
// the end). from/to are 333 or 334; a source that is not the other layout leaves the target as
// its header and "0" characters; any other target changes nothing.
void ConvertFlashDump(int from, int to, char* dump333, char* dump334);

// Puts bytes 18 to 32 of `controller` (the same layout) into `dump` and recomputes the checksum:
// in layout 334 they hold the serial number, the kept bytes and the flags, in layout 333 the
// information text's tail, none of which a dump of the other layout can supply.
void KeepControllerBytes(std::string& dump, std::string_view controller);
// Writes the checksum of a whole dump into its last two characters.
void SealFlashDump(std::string& dump);

// A dump text judged whole: length, header, digits and checksum, in that order.
enum class TFlashCheckVerdict : uint8_t { Ok, WrongLength, WrongHeader, BadDigit, WrongChecksum };
struct TFlashCheck {
    TFlashCheckVerdict Verdict = TFlashCheckVerdict::Ok;
    std::size_t Position = 0;          // BadDigit: first bad character
    uint8_t Stored = 0, Computed = 0;  // WrongChecksum
    bool Ok() const { return Verdict == TFlashCheckVerdict::Ok; }
};
// Against one layout (333 or 334).
TFlashCheck CheckFlashDump(std::string_view text, int layout);

// A dump file as the restore takes it: at most 64 KiB, one trailing line end ignored, then a
// whole dump of either layout. On success the layout and the text with upper-case digits.
inline constexpr std::size_t kFlashFileLimit = 64 * 1024;
struct TFlashFile {
    int Layout = 0;                    // 333 or 334; 0 when not a dump
    std::string Text;
    TFlashCheck Check;                 // against Layout (WrongLength when neither layout fits)
    bool TooLarge = false;
    bool Ok() const { return !TooLarge && Layout != 0 && Check.Ok(); }
};
TFlashFile CheckFlashDumpFile(std::string_view content);

// First data byte that differs between two dump texts of the same length; nullopt when equal.
// Characters 0..3 (the header) count as byte -1.
std::optional<int> FirstDifferingByte(std::string_view a, std::string_view b);

// Why a dump text or file was refused, for the user: "" when it was not.
std::string FlashCheckText(const TFlashCheck& check, int layout);
std::string FlashFileText(const TFlashFile& file);
// A dump read that came whole in length, header and digits (its checksum aside).
bool FlashDumpComplete(const TFlashCheck& check);

// What a restore writes: the file's dump in the controller's layout. A dump of the other
// layout is converted, and keeps the controller's own bytes 18 to 32 (KeepControllerBytes).
// The controller's dump must have come whole; else nothing is to be written.
struct TFlashRestorePlan {
    bool Ok = false;
    std::string Reason;        // why not, for the user
    std::string Text;          // the dump to write
    bool Converted = false;    // the file was of the other layout
};
TFlashRestorePlan PlanFlashRestore(const TFlashFile& file, int controllerLayout, std::string_view controllerDump);
