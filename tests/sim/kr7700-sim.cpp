// kr7700-sim: a simulated KR7700 controller on pseudo-terminals, for people and scripts that want
// to run the program without hardware. Prints the port paths it serves and runs until killed.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "tests/sim/SimBootLoader.h"
#include "tests/sim/SimControl.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimFaultSpec.h"
#if defined(KR_SIM_HAS_COMMAND_SET) && __has_include("tests/sim/SimCommandSet.h")
#include "tests/sim/SimCommandSet.h"
// Defined only when KR_SIM_HAS_COMMAND_SET is set and the header exists; every later #ifdef tests
// this macro.
#define KR_SIM_FULL_COMMAND_SET 1
#include "tests/sim/SimFlashDump.h"
using SimDumpFaultsIfAny = SimDumpFaults;
#else
struct SimDumpFaultsIfAny {};
#endif
#include <memory>
#include <optional>

namespace {
// Set from the SIGINT and SIGTERM handlers and read by the main loop; a volatile sig_atomic_t is
// the type a handler may write.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
// Set by SIGUSR1 and cleared by the main loop, which acts on it only when a loader exists.
volatile std::sig_atomic_t g_removeJumper = 0;
void onRemoveJumper(int) { g_removeJumper = 1; }

// The fault kinds are filled in at the %s from SimFaultHelp.
void usage(FILE* to)
{
    std::fprintf(to,
                 "usage: kr7700-sim [options]\n"
                 "  --address N          frame address 1..127 (default 1)\n"
                 "  --adv-address HEX    extended address (default 0200)\n"
                 "  --interface rs232|rs485   interface reported by command 0x4B (default rs232)\n"
                 "  --baud-index N       baud index reported by command 0x4B, 0..4 (default 1 = 19200)\n"
                 "  --device-id HEX      identifier word of command 0x03 (default 7700)\n"
                 "  --wake binary|symbolic  WAKE form (default binary; symbolic also takes binary requests)\n"
                 "  --no-stream          no telemetry stream port\n"
                 "  --verbose            print every frame received, and the bytes taken outside frames\n"
                 "                       as \"raw 30 ...\" (hexadecimal)\n"
                 "  --attach CH:OHMS[,OHMS...]  resistors on channel CH's (1 or 2) thermistor input, one per\n"
                 "                       measurement in turn, the last staying (0 = short circuit)\n"
                 "  --measure-error OHMS added to every measured thermistor resistance\n"
                 "  --thermistor-table FILE   the thermistor table (512 characters) sent after 0x1E\n"
                 "  --thermistor-table-silent nothing comes after the trigger\n"
                 "  --thermistor-table-short N  only the first N characters come\n"
                 "  --thermistor-table-fault KIND  pause:K[:MS] (before character K, default 1000 ms) |\n"
                 "                       byte:K:00|FF (character K goes out as that byte) | extra:N (N more\n"
                 "                       characters after the table); repeatable\n"
                 "  --firmware TEXT      firmware text of command 0x04 (\"KR7700 v2.333\": the 548-character dump)\n"
                 "  --info TEXT          information text of command 0x05\n"
                 "  --dump FILE          the parameter memory dump to start with (548 or 552 characters)\n"
                 "  --dump-out FILE      written with the dump after each stored write (0x42)\n"
                 "  --dump-fault KIND    silent | only:N | pause:K[:MS] | change:K | cut:N\n"
                 "  --z-duration MS      how long a Z measurement keeps the controller silent (default 300)\n"
                 "  --autopid-duration MS|never   how long AUTO-PID tunes (default 300)\n"
                 "  --autopid-quiet silent|empty  0x05 during AUTO-PID: no reply, or a reply without text\n"
                 "  --counter-start N    first telemetry counter (e.g. 999000 to pass 999001)\n"
                 "  --channel-absent 1|2 that channel reports no board (status bit 4 clear)\n"
                 "  --program-running 1|2  that channel reports a stored program running (status bit 3)\n"
                 "  --silent-command HEX never answer this command code (e.g. 46)\n"
                 "  --fault KIND[:ARGS][@CC]  misbehave from the start (repeatable); @CC: only for\n"
                 "                       command code CC (hexadecimal), which then answers by its own\n"
                 "                       faults alone\n"
                 "  --control PATH       a FIFO (made when missing) that takes one line per change\n"
                 "                       while running: \"KIND[:ARGS][@CC] [on|off]\" or \"clear\",\n"
                 "                       e.g. echo 'silent on' > PATH\n"
                 "  --boot-loader        the command line starts as the boot loader (jumper in); SIGUSR1\n"
                 "                       removes the jumper: the controller answers from then on\n"
                 "  --loader-version TEXT   the loader's answer to a carriage return\n"
                 "                       (default \"Boot Loader Ver: 2.03\"; other text: a wrong version)\n"
                 "  --loader-silent      the loader answers nothing\n"
                 "  --loader-no-reply K  no reply to the K-th command after the wake-up (1 = RREA ... 8 = E)\n"
                 "  --loader-error-at K  record K (from 1) is answered with an error text\n"
                 "  --loader-error-text TEXT  that error text (default \"ERR flash write\")\n"
                 "  --loader-hangup-at K the line hangs up when record K comes\n"
                 "  --loader-dot-at-end  the end record is answered \".\" instead of \"T\"\n"
                 "  --loader-delay MS    pause before each command's reply\n"
                 "  --loader-erase-delay MS  how long the erase takes\n"
                 "  --loader-line-delay MS   pause before each record's reply\n"
                 "  --loader-pace        bytes take their time on the line at the speed the program set\n"
                 "  --flash-out FILE     written with the 64 KiB flash image after each end record\n"
                 "  (--verbose also prints every loader command and record with baud=)\n"
                 "Faults (KIND):\n"
                 "%s"
                 "Prints \"command <path>\" and \"stream <path>\" lines, then a line \"ready\".\n",
                 SimFaultHelp().c_str());
}

// Accepts text only when the whole of it is one number within [lo, hi]. end == text refuses an
// empty string, *end refuses trailing characters, and errno catches overflow. Base 0 lets strtol
// read a 0x prefix or a leading-zero octal number, so --address 0x10 gives 16. out is left
// untouched on failure.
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

// "pause:K[:MS]", "byte:K:00|FF", "extra:N" for the thermistor table.
bool parseTableFault(const std::string& text, SimRawSendFaults& faults)
{
    // Every table fault needs a colon, so a bare "pause" is refused.
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string kind = text.substr(0, colon);
    const std::string args = text.substr(colon + 1);
    const size_t colon2 = args.find(':');
    // first is the text up to a second colon and second is what follows it, empty when there is
    // none; "pause:10:250" gives "10" and "250".
    const std::string first = args.substr(0, colon2);
    const std::string second = colon2 == std::string::npos ? std::string() : args.substr(colon2 + 1);
    // b keeps the default pause of 1000 ms when pause has no MS part.
    long a = 0, b = 1000;
    // K or N must lie in 0..100000 for every kind.
    if (!parseNumber(first.c_str(), 10, 0, 100000, a))
        return false;
    if (kind == "pause") {
        if (colon2 != std::string::npos && !parseNumber(second.c_str(), 10, 0, 600000, b))
            return false;
        faults.pauseAt = size_t(a), faults.pause = std::chrono::milliseconds(b);
    } else if (kind == "byte") {
        // byte needs its value part; "byte:5" leaves second empty and is refused.
        if (second != "00" && second != "FF" && second != "ff")
            return false;
        faults.badAt = size_t(a), faults.badByte = second == "00" ? 0x00 : 0xFF;
    } else if (kind == "extra" && colon2 == std::string::npos) {
        static const char kJunk[] = "0123456789ABCDEF";
        for (long i = 0; i < a; ++i)
            faults.extra += kJunk[i % 16];
    } else {
        return false;
    }
    return true;
}

#ifdef KR_SIM_FULL_COMMAND_SET
// "silent", "only:N", "pause:K[:MS]", "change:K", "cut:N".
bool parseDumpFault(const std::string& text, SimDumpFaults& faults)
{
    // With no colon, kind is the whole text and args is empty.
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string args = colon == std::string::npos ? "" : text.substr(colon + 1);
    const size_t colon2 = args.find(':');
    long a = 0, b = 1000;
    // silent is the only kind without a number; "silent:3" parses its number but is refused by the
    // final else.
    if (kind == "silent" && args.empty()) {
        faults.send.silent = true;
        return true;
    }
    if (!parseNumber(args.substr(0, colon2).c_str(), 10, 0, 100000, a))
        return false;
    if (kind == "pause" && colon2 != std::string::npos && !parseNumber(args.substr(colon2 + 1).c_str(), 10, 0, 600000, b))
        return false;
    // Only pause may carry a second field, so "only:5:9" is refused.
    if (kind != "pause" && colon2 != std::string::npos)
        return false;
    if (kind == "only")
        faults.send.onlyChars = size_t(a);
    else if (kind == "pause")
        faults.send.pauseAt = size_t(a), faults.send.pause = std::chrono::milliseconds(b);
    else if (kind == "change")
        faults.changeByte = size_t(a);
    else if (kind == "cut")
        faults.cutWriteAt = size_t(a);
    else
        return false;
    return true;
}

// Reads at most sizeof buf bytes. Trailing CR and LF are dropped before SimLooksLikeDump judges
// the text, so a file ending in a newline still loads.
bool readDumpFile(const char* path, std::string& text)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    char buf[70000];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    text.assign(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return SimLooksLikeDump(text);
}

// Whole or not at all: a reader never sees half a dump.
void writeDumpFile(const std::string& path, const std::string& text)
{
    // The text goes to path.tmp first. It is renamed over path only when every byte was written
    // and the close succeeded; otherwise the temporary file is removed and path keeps its old
    // content. Failures are not reported.
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && ok)
        std::rename(tmp.c_str(), path.c_str());
    else
        std::remove(tmp.c_str());
}
#endif
} // namespace

// The flash image, whole or not at all.
void writeFlashFile(const std::string& path, const std::vector<uint8_t>& image)
{
    // Same temporary-file-and-rename scheme as the dump, so path is only ever replaced by a
    // complete image; failures are silent.
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (std::fclose(f) == 0 && ok)
        std::rename(tmp.c_str(), path.c_str());
    else
        std::remove(tmp.c_str());
}

// Loader text on one line: control characters as \r, \n or \xHH.
std::string printableLoaderText(const std::string& text)
{
    // "OK\r\n" becomes OK followed by a literal backslash-r and backslash-n, and byte 0x1B becomes
    // \x1B, so each loader exchange prints on one line.
    std::string out;
    for (unsigned char c : text) {
        char buf[8];
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F)
            std::snprintf(buf, sizeof buf, "\\x%02X", c), out += buf;
        else
            out += char(c);
    }
    return out;
}

// "1:0,1800,1000" -> channel 0 and the resistances.
bool parseAttach(const char* text, int& channel, std::vector<float>& ohms)
{
    const std::string t = text;
    const size_t colon = t.find(':');
    // The channel must be a single digit, 1 or 2, directly followed by the colon; it is stored
    // 0-based.
    if (colon != 1 || (t[0] != '1' && t[0] != '2'))
        return false;
    channel = t[0] - '1';
    ohms.clear();
    size_t at = colon + 1;
    // Each comma-separated part is one resistance. at <= size still reads the part after the last
    // comma, so "1:5," yields an empty part and is refused.
    while (at <= t.size()) {
        const size_t comma = t.find(',', at);
        const std::string part = t.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        const float v = std::strtof(part.c_str(), &end);
        // !(v >= 0) refuses negative values and NaN alike; more than 1e7 ohms is also refused.
        if (part.empty() || *end || !(v >= 0.0f) || v > 1e7f)
            return false;
        ohms.push_back(v);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return !ohms.empty();
}

int main(int argc, char** argv)
{
    // Options are collected into locals first and applied once the controller and, where present,
    // its command set exist.
    SimOptions options;
    bool verbose = false;
    std::vector<std::pair<int, std::vector<float>>> attached;
    float measureError = 0.0f;
    std::optional<std::string> thermistorTable;
    bool tableSilent = false;
    // -1 means --thermistor-table-short was not given; otherwise it is a character count from 0 to
    // 511.
    long tableShort = -1;
    SimRawSendFaults tableFaults;
    std::vector<std::string> faults;
    std::string controlPath;
    std::optional<std::string> firmware, info, dump, dumpOut;
    // Without the full command set this is an empty struct, so the declaration compiles either
    // way.
    SimDumpFaultsIfAny dumpFaults;
    // Z-meter and PID behaviour, applied to the command set once it exists.
    long zDurationMs = -1, autoPidMs = -1;
    bool autoPidNever = false, autoPidEmpty = false;
    long counterStart = -1;
    bool channelAbsent[2] = {false, false};
    bool programRunning[2] = {false, false};
    std::vector<uint8_t> silentCommands;
    bool bootLoader = false;
    SimBootLoaderOptions loaderOptions;
    std::string flashOut;
    // Each option that takes a value reads argv[i+1] and advances i only when that value is valid.
    // A missing or invalid value falls through to the final else, which prints usage and exits
    // with status 2.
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
        } else if (a == "--wake" && next && (std::strcmp(next, "binary") == 0 || std::strcmp(next, "symbolic") == 0)) {
            options.wakeForm = std::strcmp(next, "symbolic") == 0 ? 1 : 0, ++i;
        } else if (a == "--no-stream") {
            options.withStream = false;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--attach" && next) {
            int channel = 0;
            std::vector<float> ohms;
            if (!parseAttach(next, channel, ohms)) {
                std::fprintf(stderr, "kr7700-sim: bad --attach %s (CH:OHMS[,OHMS...], CH 1 or 2)\n", next);
                return 2;
            }
            attached.emplace_back(channel, ohms), ++i;
        } else if (a == "--thermistor-table" && next) {
            std::FILE* f = std::fopen(next, "rb");
            // One byte more than a table is read, so an over-long file gives n == 513 and is
            // refused just like a short one.
            std::string text(513, '\0');
            const size_t n = f ? std::fread(text.data(), 1, text.size(), f) : 0;
            if (f)
                std::fclose(f);
            if (n != 512) {
                std::fprintf(stderr, "kr7700-sim: %s is not a thermistor table of 512 characters\n", next);
                return 2;
            }
            text.resize(512);
            thermistorTable = text, ++i;
        } else if (a == "--thermistor-table-silent") {
            tableSilent = true;
        } else if (a == "--thermistor-table-short" && next && parseNumber(next, 10, 0, 511, v)) {
            tableShort = v, ++i;
        } else if (a == "--thermistor-table-fault" && next && parseTableFault(next, tableFaults)) {
            ++i;
        } else if (a == "--measure-error" && next) {
            char* end = nullptr;
            measureError = std::strtof(next, &end);
            // strtof must consume the whole argument and give a finite value; "inf", "nan" or
            // "1e40", which overflows to infinity, is refused.
            if (*end || !std::isfinite(measureError)) {
                std::fprintf(stderr, "kr7700-sim: bad --measure-error %s\n", next);
                return 2;
            }
            ++i;
        } else if (a == "--fault" && next) {
            faults.push_back(next), ++i;
        } else if (a == "--control" && next) {
            controlPath = next, ++i;
#ifdef KR_SIM_FULL_COMMAND_SET
        } else if (a == "--firmware" && next) {
            firmware = next, ++i;
        } else if (a == "--info" && next) {
            info = next, ++i;
        } else if (a == "--dump" && next) {
            std::string text;
            if (!readDumpFile(next, text)) {
                std::fprintf(stderr, "kr7700-sim: %s is not a dump of 548 characters beginning 0110 or 552 beginning 0112\n", next);
                return 2;
            }
            dump = text, ++i;
        } else if (a == "--dump-out" && next) {
            dumpOut = next, ++i;
        } else if (a == "--dump-fault" && next && parseDumpFault(next, dumpFaults)) {
            ++i;
#endif
        } else if (a == "--z-duration" && next && parseNumber(next, 10, 0, 3600000, v)) {
            zDurationMs = v, ++i;
        } else if (a == "--autopid-duration" && next && std::strcmp(next, "never") == 0) {
            autoPidNever = true, ++i;
        } else if (a == "--autopid-duration" && next && parseNumber(next, 10, 0, 3600000, v)) {
            autoPidMs = v, ++i;
        } else if (a == "--autopid-quiet" && next && (std::strcmp(next, "silent") == 0 || std::strcmp(next, "empty") == 0)) {
            autoPidEmpty = std::strcmp(next, "empty") == 0, ++i;
        } else if (a == "--counter-start" && next && parseNumber(next, 10, 0, 0x7FFFFFFF, v)) {
            counterStart = v, ++i;
        } else if (a == "--channel-absent" && next && parseNumber(next, 10, 1, 2, v)) {
            // v is 1 or 2 here, so v - 1 indexes the two-element arrays.
            channelAbsent[v - 1] = true, ++i;
        } else if (a == "--program-running" && next && parseNumber(next, 10, 1, 2, v)) {
            programRunning[v - 1] = true, ++i;
        } else if (a == "--silent-command" && next && parseNumber(next, 16, 0, 0x7F, v)) {
            // Codes are limited to 0..0x7F, the range the decoder accepts as a command byte;
            // repeating the option adds more codes.
            silentCommands.push_back(static_cast<uint8_t>(v)), ++i;
        } else if (a == "--boot-loader") {
            bootLoader = true;
        } else if (a == "--loader-version" && next) {
            loaderOptions.version = next, ++i;
        } else if (a == "--loader-silent") {
            loaderOptions.silent = true;
        } else if (a == "--loader-no-reply" && next && parseNumber(next, 10, 1, 1000000, v)) {
            loaderOptions.noReplyToCommand = int(v), ++i;
        } else if (a == "--loader-error-at" && next && parseNumber(next, 10, 1, 1000000, v)) {
            loaderOptions.errorAtLine = int(v), ++i;
        } else if (a == "--loader-error-text" && next) {
            // CR LF is appended to the given text.
            loaderOptions.errorText = std::string(next) + "\r\n", ++i;
        } else if (a == "--loader-hangup-at" && next && parseNumber(next, 10, 1, 1000000, v)) {
            loaderOptions.hangUpAtLine = int(v), ++i;
        } else if (a == "--loader-dot-at-end") {
            loaderOptions.dotAtEnd = true;
        } else if (a == "--loader-delay" && next && parseNumber(next, 10, 0, 600000, v)) {
            loaderOptions.replyDelay = std::chrono::milliseconds(v), ++i;
        } else if (a == "--loader-erase-delay" && next && parseNumber(next, 10, 0, 600000, v)) {
            loaderOptions.eraseDelay = std::chrono::milliseconds(v), ++i;
        } else if (a == "--loader-line-delay" && next && parseNumber(next, 10, 0, 600000, v)) {
            loaderOptions.lineDelay = std::chrono::milliseconds(v), ++i;
        } else if (a == "--loader-pace") {
            loaderOptions.pace = true;
        } else if (a == "--flash-out" && next) {
            flashOut = next, ++i;
        } else {
            std::fprintf(stderr, "kr7700-sim: bad argument %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }

    // The controller is built from the parsed options. Handlers, faults and the loader are
    // attached to it first, and it is started only after all of them.
    SimController sim(options);
#ifdef KR_SIM_FULL_COMMAND_SET
    // Kept for the whole run: the handlers work on its state.
    [[maybe_unused]] const auto commandSet = InstallCommandSet(sim);
    // All command-line state goes into the command set in one edit call. The counter, durations,
    // texts and dump are set only when given, so otherwise the command set's own values stay.
    commandSet->edit([&](SimCommandState& state) {
        for (const auto& [channel, ohms] : attached)
            state.attachedOhms[size_t(channel)].assign(ohms.begin(), ohms.end());
        state.measureErrorOhms = measureError;
        if (thermistorTable)
            state.thermistorTable = *thermistorTable;
        state.thermistorTableFaults = tableFaults;
        // silent and onlyChars come from their own options and are laid over the faults parsed
        // from --thermistor-table-fault.
        state.thermistorTableFaults.silent = tableSilent;
        if (tableShort >= 0)
            state.thermistorTableFaults.onlyChars = size_t(tableShort);
        if (firmware)
            state.firmwareText = *firmware;
        if (info)
            state.infoText = *info;
        if (dump)
            (dump->size() == 548 ? state.dump333 : state.dump334) = *dump;
        state.dumpFaults = dumpFaults;
        if (dumpOut)
            state.onDumpStored = [path = *dumpOut](const std::string& text) { writeDumpFile(path, text); };
        if (zDurationMs >= 0)
            state.zDuration = std::chrono::milliseconds(zDurationMs);
        if (autoPidMs >= 0)
            state.autoPidDuration = std::chrono::milliseconds(autoPidMs);
        state.autoPidEndless = autoPidNever;
        state.autoPidQuiet =
            autoPidEmpty ? SimCommandState::AutoPidQuiet::EmptyText : SimCommandState::AutoPidQuiet::Silent;
        if (counterStart >= 0)
            state.counter = static_cast<int32_t>(counterStart);
        for (int ch = 0; ch < 2; ++ch) {
            state.channel[ch].present = !channelAbsent[ch];
            state.channel[ch].programRunning = programRunning[ch];
        }
    });
#else
    // In this build some of these options have nothing to act on; if any was given, a warning is
    // printed and the run goes on.
    if (firmware || counterStart >= 0 || channelAbsent[0] || channelAbsent[1] || programRunning[0] ||
        programRunning[1])
        std::fprintf(stderr, "kr7700-sim: controller state options need the full command set\n");
#endif
    // Each code given by --silent-command gets a handler that returns no payload; usage describes
    // these codes as never answered.
    for (uint8_t command : silentCommands)
        sim.setHandler(command, [](const SimRequest&) -> std::optional<std::vector<uint8_t>> { return std::nullopt; });
    // Faults from the command line are applied in the order given; the first one ApplySimFault
    // refuses ends the program with its error text.
    for (const std::string& f : faults) {
        const std::string error = ApplySimFault(sim, f);
        if (!error.empty()) {
            std::fprintf(stderr, "kr7700-sim: --fault %s: %s\n", f.c_str(), error.c_str());
            return 2;
        }
    }
    SimControlChannel control;
    // The FIFO is opened before the controller starts, so a bad path ends the program before any
    // port path is printed.
    if (!controlPath.empty()) {
        std::string error;
        if (!control.Open(controlPath, &error)) {
            std::fprintf(stderr, "kr7700-sim: --control %s\n", error.c_str());
            return 2;
        }
    }
    // The loader has the line from its first byte on.
    std::unique_ptr<SimBootLoader> loader;
    // With --flash-out, writeFlashFile writes the image handed to the end callback.
    if (bootLoader) {
        loader = std::make_unique<SimBootLoader>(sim, loaderOptions);
        if (!flashOut.empty())
            loader->setOnEnd([path = flashOut](const std::vector<uint8_t>& image) { writeFlashFile(path, image); });
    }
    // A failed start exits with status 1, which is distinct from the status 2 for bad arguments.
    if (!sim.start()) {
        std::fprintf(stderr, "kr7700-sim: %s\n", sim.errorText().c_str());
        return 1;
    }
    // The handlers are installed only after start succeeded; until then these signals keep their
    // default action.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onRemoveJumper);
    // Scripts read these lines. ready comes last and stdout is flushed, so a reader that waits for
    // it has already seen the port lines.
    std::printf("command %s\n", sim.commandPortPath().c_str());
    if (options.withStream)
        std::printf("stream %s\n", sim.streamPortPath().c_str());
#ifndef KR_SIM_FULL_COMMAND_SET
    std::fprintf(stderr, "kr7700-sim: only commands 0x03 and 0x4B are simulated\n");
#endif
    if (loader)
        std::printf("boot-loader\n");
    std::printf("ready\n");
    std::fflush(stdout);

    // Counts of entries already printed, so each pass prints only what was added since the
    // previous one.
    size_t shown = 0, shownRaw = 0;
    size_t loaderShown = 0;
    while (!g_stop) {
        // SIGUSR1 is acted on here rather than in the handler. The flag is cleared first; if the
        // loader is no longer active, nothing happens and nothing is printed.
        if (loader && g_removeJumper) {
            g_removeJumper = 0;
            if (loader->active()) {
                loader->restartAsController();
                std::printf("controller\n");
                std::fflush(stdout);
            }
        }
        if (loader && verbose) {
            // auto deduces a non-reference type, so events is a copy taken on each pass; the
            // entries from loaderShown on are the new ones.
            const auto events = loader->events();
            for (; loaderShown < events.size(); ++loaderShown) {
                const auto& e = events[loaderShown];
                std::printf("loader baud=%u %s -> %s\n", e.baud, printableLoaderText(e.what).c_str(),
                            e.reply.empty() ? "(no reply)" : printableLoaderText(e.reply).c_str());
            }
            std::fflush(stdout);
        }
        // With a control FIFO the loop waits up to 50 ms for it to become readable; without one it
        // sleeps 50 ms. Either way the loop paces itself at about 50 ms.
        if (control.Descriptor() >= 0) {
            pollfd p{control.Descriptor(), POLLIN, 0};
            ::poll(&p, 1, 50);
            for (const std::string& line : control.TakeLines()) {
                // Blank lines are skipped. Every other line is applied as a fault change and
                // echoed as "control ..." on success, or reported on stderr.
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
                // " answered" is added for answered frames, and baud is printed only when it is
                // known, that is nonzero.
                std::printf("frame addr=%u cmd=0x%02X len=%zu crc=%s%s:", f.address, f.command, f.data.size(),
                            f.crcOk ? "ok" : "bad", f.answered ? " answered" : "");
                for (uint8_t b : f.data)
                    std::printf(" %02X", b);
                if (f.baud)
                    std::printf(" baud=%u", f.baud);
                std::printf("\n");
            }
            // All raw bytes that are new since the last pass go on a single "raw" line.
            const auto raw = sim.rawOutsideFrames();
            if (raw.size() > shownRaw) {
                std::printf("raw");
                for (; shownRaw < raw.size(); ++shownRaw)
                    std::printf(" %02X", raw[shownRaw]);
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    // Reached after SIGINT or SIGTERM; the controller is stopped before the program exits with
    // status 0.
    sim.stop();
    return 0;
}
