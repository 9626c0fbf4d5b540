// libFuzzer target.
#include "tests/fuzz/commands/FuzzCommands.h"

// libFuzzer calls this once per input, and all the bytes become the content of one command
// description file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) { return FuzzLoadCommandFormats(data, size); }
