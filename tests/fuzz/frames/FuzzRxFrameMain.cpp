// libFuzzer target: random bytes on the line into RxFrame.
#include "tests/fuzz/frames/FuzzFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzRxFrame(data, size);
}
