// Replays every file of the committed seed corpus through the fuzz entry; a crash, a sanitizer
// report or a hang fails the test that runs it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/frames/FuzzFrames.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FuzzRxFrame(bytes.data(), bytes.size());
        ++files;
    }
    std::printf("%zu corpus files replayed\n", files);
    return files > 0 ? 0 : 1;
}
