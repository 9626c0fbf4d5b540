#pragma once
// Request and reply formats per command code, filled from the command description file
// "CmdFormat.ini" and read by the command data formatter.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

class TCommands;

inline constexpr int kCommandCodeCount = 128;       // codes 0x00..0x7F
inline constexpr std::size_t kFormatTextSize = 512;  // 511 characters and a NUL

struct TCommandFormat {
  char In[kFormatTextSize];   // reply format ("IN")
  char Out[kFormatTextSize];  // request format ("OUT")
};

// Process-wide, one entry per code; all entries start empty.
extern TCommandFormat CommandFormatTable[kCommandCodeCount];

// Empties every entry (as at program start).
void ClearCommandFormatTable();

// Conversion error of a text that is not an integer.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The section name read as a hexadecimal number ("0x" put in front, the whole converted as a
// 32-bit integer; hexadecimal values up to FFFFFFFF wrap into the negative range).
// Throws EConvertError when the name is not a hexadecimal number.
int HexTextToCode(const std::string& name);

// Reads the description file into CommandFormatTable and into commands (which is cleared first).
// True when at least one section was accepted. Never throws for bad file content and shows nothing.
bool LoadCommandFormats(const std::filesystem::path& path, TCommands& commands);
