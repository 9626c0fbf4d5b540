#include "device/commands/Commands.h"

#include <cstring>
#include <stdexcept>

namespace {
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

void SetCmdText(char (&field)[kCmdTextSize], const char* text) {
  const std::size_t n = text ? strnlen(text, kCmdTextSize - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

void TCMD::Clear() {
  // Full clear so that copies of a record never carry stale bytes after the terminator.
  std::memset(Category, 0, sizeof Category);
  std::memset(Description, 0, sizeof Description);
  std::memset(Code, 0, sizeof Code);
  std::memset(In, 0, sizeof In);
  std::memset(Out, 0, sizeof Out);
}

void TCommands::Clear() { items_.clear(); }

void TCommands::Add(const TCMD& cmd) {
  items_.push_back(cmd);
  // A record handed in by a caller may lack a terminator; the list never holds such a record.
  TCMD& c = items_.back();
  c.Category[kCmdTextSize - 1] = c.Description[kCmdTextSize - 1] = c.Code[kCmdTextSize - 1] = '\0';
  c.In[kCmdTextSize - 1] = c.Out[kCmdTextSize - 1] = '\0';
}

const TCMD* TCommands::Find(const char* typed) const {
  if (typed == nullptr) typed = "";
  const std::size_t typedLen = std::strlen(typed);
  for (const TCMD& c : items_) {
    const std::size_t len = strnlen(c.Code, kCmdTextSize);
    if (len > typedLen) continue;  // the end of the typed text differs from any character
    bool same = true;
    for (std::size_t i = 0; i < len && same; ++i) same = LowerChar(c.Code[i]) == LowerChar(typed[i]);
    if (same) return &c;
  }
  return nullptr;
}

TCMD TCommands::Get(int index) const {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range("index out of range! file: Commands line:88");
  }
  return items_[static_cast<std::size_t>(index)];
}
