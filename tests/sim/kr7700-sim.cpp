// kr7700-sim: a simulated KR7700 controller on pseudo-terminals, for people and scripts that want
// to run the program without hardware. Prints the port paths it serves and runs until killed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <unistd.h>

#include <vector>

#include "tests/sim/SimControl.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimFaultSpec.h"
#if defined(KR_SIM_HAS_COMMAND_SET) && __has_include("tests/sim/SimCommandSet.h")
#include "tests/sim/SimCommandSet.h"
#define KR_SIM_FULL_COMMAND_SET 1
#endif

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: kr7700-sim [options]\n"
                 "  --address N          frame address 1..127 (default 1)\n"
                 "  --adv-address HEX    extended address (default 0200)\n"
                 "  --interface rs232|rs485   interface reported by command 0x4B (default rs232)\n"
                 "  --baud-index N       baud index reported by command 0x4B, 0..4 (default 1 = 19200)\n"
                 "  --device-id HEX      identifier word of command 0x03 (default 7700)\n"
                 "  --no-stream          no telemetry stream port\n"
                 "  --verbose            print every frame received\n"
                 "  --fault KIND[:ARGS][@CC]  misbehave from the start (repeatable); @CC: only for\n"
                 "                       command code CC (hexadecimal), which then answers by its own\n"
                 "                       faults alone\n"
                 "  --control PATH       a FIFO (made when missing) that takes one line per change\n"
                 "                       while running: \"KIND[:ARGS][@CC] [on|off]\" or \"clear\",\n"
                 "                       e.g. echo 'silent on' > PATH\n"
                 "Faults (KIND):\n"
                 "%s"
                 "Prints \"command <path>\" and \"stream <path>\" lines, then a line \"ready\".\n",
                 SimFaultHelp().c_str());
}

bool parseNumber(const char* text, int base, long lo, long hi, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, base);
    if (errno || end == text || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    SimOptions options;
    bool verbose = false;
    std::vector<std::string> faults;
    std::string controlPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        long v = 0;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--address" && next && parseNumber(next, 0, 1, 127, v)) {
            options.address = static_cast<uint8_t>(v), ++i;
        } else if (a == "--adv-address" && next && parseNumber(next, 16, 0, 0xFFFF, v)) {
            options.advAddress = static_cast<uint16_t>(v), ++i;
        } else if (a == "--interface" && next && (std::strcmp(next, "rs232") == 0 || std::strcmp(next, "rs485") == 0)) {
            options.interface = std::strcmp(next, "rs485") == 0 ? 1 : 0, ++i;
        } else if (a == "--baud-index" && next && parseNumber(next, 10, 0, 4, v)) {
            options.baudIndex = static_cast<uint8_t>(v), ++i;
        } else if (a == "--device-id" && next && parseNumber(next, 16, 0, 0xFFFF, v)) {
            options.deviceId = static_cast<uint16_t>(v), ++i;
        } else if (a == "--no-stream") {
            options.withStream = false;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--fault" && next) {
            faults.push_back(next), ++i;
        } else if (a == "--control" && next) {
            controlPath = next, ++i;
        } else {
            std::fprintf(stderr, "kr7700-sim: bad argument %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    SimController sim(options);
#ifdef KR_SIM_FULL_COMMAND_SET
    // Kept for the whole run: the handlers work on its state.
    [[maybe_unused]] const auto commandSet = InstallCommandSet(sim);
#endif
    for (const std::string& f : faults) {
        const std::string error = ApplySimFault(sim, f);
        if (!error.empty()) {
            std::fprintf(stderr, "kr7700-sim: --fault %s: %s\n", f.c_str(), error.c_str());
            return 2;
        }
    }
    SimControlChannel control;
    if (!controlPath.empty()) {
        std::string error;
        if (!control.Open(controlPath, &error)) {
            std::fprintf(stderr, "kr7700-sim: --control %s\n", error.c_str());
            return 2;
        }
    }
    if (!sim.start()) {
        std::fprintf(stderr, "kr7700-sim: %s\n", sim.errorText().c_str());
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("command %s\n", sim.commandPortPath().c_str());
    if (options.withStream)
        std::printf("stream %s\n", sim.streamPortPath().c_str());
#ifndef KR_SIM_FULL_COMMAND_SET
    std::fprintf(stderr, "kr7700-sim: only commands 0x03 and 0x4B are simulated\n");
#endif
    std::printf("ready\n");
    std::fflush(stdout);

    size_t shown = 0;
    while (!g_stop) {
        if (control.Descriptor() >= 0) {
            pollfd p{control.Descriptor(), POLLIN, 0};
            ::poll(&p, 1, 50);
            for (const std::string& line : control.TakeLines()) {
                if (line.find_first_not_of(" \t") == std::string::npos)
                    continue;
                const std::string error = ApplySimFault(sim, line);
                if (error.empty())
                    std::printf("control %s\n", line.c_str());
                else
                    std::fprintf(stderr, "kr7700-sim: control \"%s\": %s\n", line.c_str(), error.c_str());
                std::fflush(stdout);
            }
        } else {
            usleep(50 * 1000);
        }
        if (verbose) {
            const auto frames = sim.frames();
            for (; shown < frames.size(); ++shown) {
                const auto& f = frames[shown];
                std::printf("frame addr=%u cmd=0x%02X len=%zu crc=%s%s:", f.address, f.command, f.data.size(),
                            f.crcOk ? "ok" : "bad", f.answered ? " answered" : "");
                for (uint8_t b : f.data)
                    std::printf(" %02X", b);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    sim.stop();
    return 0;
}
