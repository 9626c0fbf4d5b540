#include <cstdint>

// Entry point looked up by the program under the name "_ShowWizard".
extern "C" __attribute__((visibility("default"))) int32_t _ShowWizard(void* /*parent*/, const char* /*url*/,
    const char* /*port*/, uint8_t /*setSpeedPage*/, uint8_t /*welcomePage*/, const char* /*helpFile*/)
{
    return 0;
}
