#pragma once
// The in-memory list of command descriptions that the terminal uses for its hint line, its command
// menu and its printable command table. One record per section of the command description file,
// in file order.
#include <cstddef>
#include <vector>

// Room of every text field of a command record: 511 characters and a terminating NUL.
inline constexpr std::size_t kCmdTextSize = 512;

// One command's description. A plain record of fixed text fields, copied by value.
struct TCMD {
  char Category[kCmdTextSize];
  char Description[kCmdTextSize];
  char Code[kCmdTextSize];  // the section name exactly as written, e.g. "4B"
  char In[kCmdTextSize];    // reply format
  char Out[kCmdTextSize];   // request format

  TCMD() { Clear(); }
  void Clear();
};

// Copies at most kCmdTextSize - 1 characters of text (up to its first NUL) into a record field.
void SetCmdText(char (&field)[kCmdTextSize], const char* text);

class TCommands {
 public:
  void Clear();
  void Add(const TCMD& cmd);
  // The first record whose code text begins the typed text (case-insensitive), or null.
  // The pointer stays valid until the list is changed.
  const TCMD* Find(const char* typed) const;
  // A copy of the record at index; an index not below Count() throws std::out_of_range with the
  // message "index out of range! file: Commands line:88".
  TCMD Get(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }

 private:
  std::vector<TCMD> items_;
};
