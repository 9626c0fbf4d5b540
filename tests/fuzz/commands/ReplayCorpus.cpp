// Runs every file of the committed seed corpora through the fuzz entries, so each build checks
// them without a fuzzer: replay <corpus folder> (sub-folders parse_request, format_reply,
// load_command_formats).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/commands/FuzzCommands.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  struct Target {
    const char* folder;
    int (*run)(const uint8_t*, std::size_t);
  } targets[] = {
      {"parse_request", FuzzParseRequest},
      {"format_reply", FuzzFormatReply},
      {"load_command_formats", FuzzLoadCommandFormats},
  };
  int files = 0;
  for (const Target& t : targets) {
    const fs::path dir = fs::path(argv[1]) / t.folder;
    if (!fs::is_directory(dir)) {
      std::fprintf(stderr, "missing corpus %s\n", dir.c_str());
      return 1;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      t.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++files;
    }
  }
  std::printf("replayed %d corpus files\n", files);
  return files > 0 ? 0 : 1;
}
