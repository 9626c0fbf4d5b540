#include "device/commands/CommandFormats.h"

#include <cstdint>
#include <cstring>

#include "device/commands/Commands.h"
#include "device/commands/ProfileIni.h"
#include "platform/text/HexDigit.h"

TCommandFormat CommandFormatTable[kCommandCodeCount] = {};

namespace {

// Missing IN or OUT: "h" is no item of the format language, so a reply shows the single character
// "h" and a request carries no data bytes.
constexpr const char* kDefaultFormat = "h";

void CopyCut(char (&field)[kFormatTextSize], const std::string& value) {
  const std::size_t n = strnlen(value.c_str(), kFormatTextSize - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

}  // namespace

void ClearCommandFormatTable() { std::memset(CommandFormatTable, 0, sizeof CommandFormatTable); }

int HexTextToCode(const std::string& name) {
  // "0x" + name must be a whole 32-bit hexadecimal number: no sign, no blanks, no trailing text;
  // values from 80000000 to FFFFFFFF read as negative numbers, longer values overflow.
  const auto fail = [&]() -> int { throw EConvertError("'0x" + name + "' is not a valid integer value"); };
  if (name.empty()) return fail();
  uint32_t value = 0;
  for (const char ch : name) {
    const int digit = HexDigitValue(ch);
    if (digit < 0) return fail();
    if (value > 0x0FFFFFFFu) return fail();
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  return static_cast<int>(value);
}

bool LoadCommandFormats(const std::filesystem::path& path, TCommands& commands) {
  ProfileIni ini;
  ini.LoadFile(path);
  commands.Clear();

  bool accepted = false;
  for (const std::string& name : ini.SectionNames()) {
    int code;
    try {
      code = HexTextToCode(name);
    } catch (const EConvertError&) {
      continue;
    }
    if (static_cast<uint32_t>(code) > 0x7F) continue;

    const std::string in = ini.ReadString(name, "IN", kDefaultFormat);
    const std::string out = ini.ReadString(name, "OUT", kDefaultFormat);
    CopyCut(CommandFormatTable[code].In, in);
    CopyCut(CommandFormatTable[code].Out, out);

    TCMD cmd;
    SetCmdText(cmd.Code, name.c_str());
    SetCmdText(cmd.In, in.c_str());
    SetCmdText(cmd.Out, out.c_str());
    SetCmdText(cmd.Category, ini.ReadString(name, "CATEGORY", "").c_str());
    SetCmdText(cmd.Description, ini.ReadString(name, "DESCRIPTION", "").c_str());
    commands.Add(cmd);
    accepted = true;
  }
  return accepted;
}
