/*
 * Parses INI text into sections kept in file order, each a list of key entries, plus a map from
 * each lower-cased name to the index of the first section with that name. LoadFile reads the whole
 * file and passes it to LoadData. LoadData clears all three containers before parsing, so a reload
 * never mixes old and new sections. ReadString finds the first section through the map and scans
 * its entries in order for the first matching key.
 */
#include "device/commands/ProfileIni.h"

#include <fstream>
#include <iterator>

namespace {

// The profile functions treat Ctrl-Z (an old end-of-file mark) as white space too.
bool IsProfileSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

// An all-blank line trims to empty, and LoadData then skips it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsProfileSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsProfileSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Names are C strings on the other side of the profile interface: nothing after a NUL counts.
std::string_view UpToNul(std::string_view s) {
  const auto nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

// Folds only ASCII A-Z. Other bytes, including non-ASCII ones, are kept as they are, so map
// lookups ignore case only for ASCII letters.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Uses the same ASCII-only folding as Lower, so key matching agrees with section lookup.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// A path that is not a regular file, a failed open, or a read that sets badbit each load an empty
// profile instead of keeping the previous one.
void ProfileIni::LoadFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    LoadData({});
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LoadData({});
    return;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LoadData(in.bad() ? std::string_view{} : std::string_view{data});
}

void ProfileIni::LoadData(std::string_view data) {
  names_.clear();
  sections_.clear();
  firstByName_.clear();
  // A leading UTF-8 byte order mark is dropped so the first line parses like any other.
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);

  Section* current = nullptr;  // keys before the first section belong to none
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    // A last line without a newline ends at data.size(). Trim removes the trailing '\r' of CRLF
    // lines.
    const std::string_view line = Trim(data.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;

    if (line.front() == '[') {
      // Uses the last ']', so "[a]b]" names the section "a]b" and any text after it is ignored.
      // "[]" gives a section with an empty name.
      const std::size_t close = line.rfind(']');
      if (close != std::string_view::npos && close > 0) {
        const std::string name(UpToNul(line.substr(1, close - 1)));
        sections_.emplace_back();
        names_.push_back(name);
        // try_emplace keeps the index of the first section with this name. A later duplicate still
        // gets its own Section and entry in names_, but ReadString never reaches it.
        firstByName_.try_emplace(Lower(name), sections_.size() - 1);
        current = &sections_.back();
        continue;
      }
      // No closing bracket: an ordinary line of the current section.
    }
    if (current == nullptr) continue;

    Entry entry;
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Keys are cut at a NUL,
    // but stored values keep theirs.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      entry.key = std::string(UpToNul(line));
    } else {
      entry.key = std::string(UpToNul(Trim(line.substr(0, eq))));
      entry.value = std::string(Trim(line.substr(eq + 1)));
    }
    current->entries.push_back(std::move(entry));
  }
}

std::string ProfileIni::ReadString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  const auto it = firstByName_.find(Lower(UpToNul(section)));
  if (it == firstByName_.end()) return std::string(def);
  const std::string_view wanted = Trim(UpToNul(key));
  // Entries are scanned in file order, so the first matching key wins.
  for (const Entry& e : sections_[it->second].entries) {
    if (!EqualNoCase(e.key, wanted)) continue;
    // A matching key written without '=' ends the search and yields def.
    if (!e.value) return std::string(def);
    std::string_view v = UpToNul(*e.value);
    // Only one pair of matching quotes is removed: "\"x\"" gives x, while a lone quote or a
    // mismatched pair such as "a' is kept as written.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
  }
  return std::string(def);
}
