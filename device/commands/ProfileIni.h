#pragma once
// Reader for Windows-style INI files with the semantics of the Windows profile functions: sections
// listed in file order (duplicates included), section and key names compared without regard to
// case, the first section and the first key of a name win, values taken as written apart from the
// surrounding blanks and one pair of enclosing quotes. Accepts any bytes.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ProfileIni {
 public:
  // Reads the file; a missing or unreadable file gives an empty profile.
  void LoadFile(const std::filesystem::path& path);
  void LoadData(std::string_view data);

  const std::vector<std::string>& SectionNames() const { return names_; }
  // The value of key in the first section called `section`, or `def` when there is none.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;

 private:
  struct Entry {
    std::string key;
    std::optional<std::string> value;  // a line without "=" is a key without value
  };
  struct Section {
    std::vector<Entry> entries;
  };
  std::vector<std::string> names_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::size_t> firstByName_;  // lower-case name -> section index
};
