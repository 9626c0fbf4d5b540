// A stand-in for the firmware-update library: writes the arguments it was called with to the
// file named by KR_FAKE_WIZARD_LOG, so the launch can be checked without a window.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string utf8(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text) {
        const char16_t c = *text;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
} // namespace

extern "C" __attribute__((visibility("default"))) void _ShowWizard(void* host, const char16_t* baseUrl,
    const char16_t* portName, bool setBaudStep, bool showWelcome, const char* helpFile)
{
    const char* path = std::getenv("KR_FAKE_WIZARD_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%d\n%s\n%s\n%d\n%d\n%s\n", host ? 1 : 0, utf8(baseUrl).c_str(), utf8(portName).c_str(),
                     setBaudStep ? 1 : 0, showWelcome ? 1 : 0, helpFile ? helpFile : "(null)");
        std::fclose(f);
    }
}
