/*
 * Turns one line of fault text into a change of the simulated controller's faults. ApplySimFault
 * trims the line and handles "clear". It then strips a trailing on/off word, an "@HH" command code
 * and ":a,b" arguments, and looks the name up in the Kinds table. It checks the argument count and
 * each argument's range before reading the current faults, letting the kind's setter change them
 * and writing them back. SimFaultHelp and SimFaultKinds walk the same table, so the help text and
 * the accepted names are one list. Errors come back as text, and an empty string means the fault
 * was applied.
 */
#include "tests/sim/SimFaultSpec.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>

#include "tests/sim/SimController.h"

namespace {
// One argument of a fault kind, with an inclusive range lo..hi checked by ParseNumber.
struct Argument {
    const char* name;   // as --help shows it
    long lo, hi;
    int base;           // 10, or 16 for codes and status bits
};

using Setter = std::function<void(SimFaults&, bool on, const std::vector<long>& values)>;

// The setter gets parsed values only when switching on; for off it gets an empty vector, so each
// setter resets its field from `on` without reading the values.
struct Kind {
    const char* name;
    const char* help;
    std::vector<Argument> required;
    std::vector<Argument> optional;
    Setter set;
};

const std::vector<Kind>& Kinds()
{
    using ms = std::chrono::milliseconds;
    // Built once on first use; this order is the order of the help listing and of SimFaultKinds().
    static const std::vector<Kind> kinds = {
        {"silent", "never reply", {}, {}, [](SimFaults& f, bool on, auto&) { f.silent = on; }},
        {"silent-next", "stay silent for the next N requests", {{"N", 1, 100000, 10}}, {},
         [](SimFaults& f, bool on, auto& v) { f.silentNext = on ? int(v[0]) : 0; }},
        {"command", "reply with command code HH instead of the request's", {{"HH", 0, 0x7F, 16}}, {},
         [](SimFaults& f, bool on, auto& v) {
             f.replyCommand = on ? std::optional<uint8_t>(uint8_t(v[0])) : std::nullopt;
         }},
        {"status", "OR the status bits HHHH into every reply's status word", {{"HHHH", 0, 0xFFFF, 16}}, {},
         [](SimFaults& f, bool on, auto& v) { f.extraStatusBits = on ? uint16_t(v[0]) : 0; }},
        {"noise", "N junk bytes on the line before each reply", {{"N", 1, 4096, 10}}, {},
         [](SimFaults& f, bool on, auto& v) {
             f.noiseBeforeReply.clear();
             // The bytes run 0x20..0x7F and wrap, so "noise:3" puts 20 21 22 on the line and byte
             // 0x60 starts over at 0x20.
             for (long i = 0; on && i < v[0]; ++i)
                 f.noiseBeforeReply.push_back(uint8_t(0x20 + i % 0x60));   // never a frame start
         }},
        {"crc", "spoil the CRC of every reply", {}, {}, [](SimFaults& f, bool on, auto&) { f.corruptCrc = on; }},
        {"split", "send replies in pieces of N bytes, MS ms apart (default 20)", {{"N", 1, 1024, 10}},
         {{"MS", 0, 60000, 10}},
         [](SimFaults& f, bool on, auto& v) {
             // Off zeroes both fields; "split:8" gives 8-byte pieces 20 ms apart, "split:8,0"
             // gives pieces with no pause.
             f.splitChunk = on ? size_t(v[0]) : 0;
             f.splitDelay = ms(on ? (v.size() > 1 ? v[1] : 20) : 0);
         }},
        {"delay", "wait MS ms before each reply", {{"MS", 0, 600000, 10}}, {},
         [](SimFaults& f, bool on, auto& v) { f.replyDelay = ms(on ? v[0] : 0); }},
        {"vanish", "hang up both lines at the next request (a pulled USB converter)", {}, {},
         [](SimFaults& f, bool on, auto&) { f.vanishOnRequest = on; }},
        {"status-only", "reply with the status word alone", {}, {},
         [](SimFaults& f, bool on, auto&) { f.statusOnly = on; }},
        {"short", "leave N data bytes out of each reply", {{"N", 1, 255, 10}}, {},
         [](SimFaults& f, bool on, auto& v) { f.shortBy = on ? size_t(v[0]) : 0; }},
        {"long", "add N data bytes to each reply", {{"N", 1, 253, 10}}, {},
         [](SimFaults& f, bool on, auto& v) { f.extraBytes = on ? size_t(v[0]) : 0; }},
        {"echo", "reply about another channel, input, program or line (data byte BYTE; default 0, 1 for 0x45)",
         {}, {{"BYTE", 0, 252, 10}},
         [](SimFaults& f, bool on, auto& v) {
             f.otherEcho = on;
             // Without BYTE, echoByte stays empty, so the controller's own default byte is used.
             f.echoByte = on && !v.empty() ? std::optional<size_t>(size_t(v[0])) : std::nullopt;
         }},
    };
    return kinds;
}

// All-blank input gives an empty string; otherwise the text from the first to the last non-blank
// character.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A sign or a leading blank is refused before strtol sees it. errno catches overflow and *end
// catches trailing text, so "1f" in base 10 or "7G" in base 16 fails. Hex accepts an optional 0x
// prefix.
bool ParseNumber(const std::string& text, int base, long lo, long hi, long& out)
{
    std::string t = text;
    if (base == 16 && t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    if (t.empty() || t[0] == '-' || t[0] == '+' || t[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, base);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// For example 0..0x7F in base 16 renders as "0..7F hexadecimal".
std::string RangeText(const Argument& a)
{
    std::ostringstream s;
    if (a.base == 16)
        s << std::hex << std::uppercase << a.lo << ".." << a.hi << " hexadecimal";
    else
        s << a.lo << ".." << a.hi;
    return s.str();
}

// Empty pieces are kept: "8," splits into {"8",""}, so a stray comma reaches ParseNumber and fails
// instead of being dropped.
std::vector<std::string> Split(const std::string& s, char at)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t to = s.find(at, from);
        out.push_back(s.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos)
            return out;
        from = to + 1;
    }
}
} // namespace

// Parts are taken off from the end: "split:8,50@4B on" gives on, command 0x4B, name "split", args
// {"8","50"}. The code must come after the arguments, since "split@4B:8" hands "4B:8" to
// ParseNumber.
std::string ApplySimFault(SimController& sim, const std::string& rawLine)
{
    std::string line = Trim(rawLine);
    if (line.empty())
        return "empty fault (see --help)";
    if (line == "clear") {
        sim.clearFaults();
        return {};
    }
    bool on = true;
    // Only text after the first blank can be the switch word, so "noise:5 on x" is rejected as "on
    // x".
    const size_t blank = line.find_first_of(" \t");
    if (blank != std::string::npos) {
        const std::string word = Trim(line.substr(blank));
        if (word == "on" || word == "off")
            on = word == "on";
        else
            return "\"" + word + "\" after \"" + line.substr(0, blank) + "\": expected on or off";
        line = line.substr(0, blank);
    }

    std::optional<uint8_t> command;
    const size_t at = line.find('@');
    if (at != std::string::npos) {
        long code = 0;
        const std::string text = line.substr(at + 1);
        if (!ParseNumber(text, 16, 0, 0x7F, code))
            return "command code \"" + text + "\" in \"" + line + "\": expected 00..7F hexadecimal";
        command = uint8_t(code);
        line = line.substr(0, at);
    }
    const size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    std::vector<std::string> args;
    // "silent:" yields one empty argument, which fails the count check of a kind with no
    // arguments.
    if (colon != std::string::npos)
        args = Split(line.substr(colon + 1), ',');

    const Kind* kind = nullptr;
    for (const Kind& k : Kinds())
        if (name == k.name)
            kind = &k;
    if (!kind)
        return "unknown fault \"" + name + "\" (see --help)";

    std::vector<long> values;
    // Switching off skips argument checks, so "noise:5 off" is accepted and the 5 ignored.
    if (on) {
        const size_t most = kind->required.size() + kind->optional.size();
        if (args.size() < kind->required.size() || args.size() > most) {
            std::string want = kind->required.empty() && kind->optional.empty() ? "no arguments" : "";
            for (const Argument& a : kind->required)
                want += (want.empty() ? "" : ",") + std::string(a.name);
            for (const Argument& a : kind->optional)
                want += (want.empty() ? "[" : "[,") + std::string(a.name) + "]";
            return "fault \"" + name + "\" takes " + want;
        }
        for (size_t i = 0; i < args.size(); ++i) {
            // Arguments map to the required ones first, then to the optional ones.
            const Argument& a = i < kind->required.size() ? kind->required[i] : kind->optional[i - kind->required.size()];
            long v = 0;
            if (!ParseNumber(args[i], a.base, a.lo, a.hi, v))
                return std::string(a.name) + " of fault \"" + name + "\" is \"" + args[i] + "\": expected " +
                       RangeText(a);
            values.push_back(v);
        }
    }

    if (command) {
        // Starts from that command's own faults or from defaults, not from the faults for all
        // commands. So "crc@03" leaves command 03 with only the bad CRC, as its own faults replace
        // the common ones.
        SimFaults f = sim.commandFaults(*command).value_or(SimFaults{});
        kind->set(f, on, values);
        sim.setCommandFaults(*command, f);
    } else {
        // Read-modify-write keeps kinds set earlier: "crc" then "delay:50" leaves both on.
        SimFaults f = sim.faults();
        kind->set(f, on, values);
        sim.setFaults(f);
    }
    return {};
}

// One line per kind, such as "split:N[,MS]", padded to 18 columns, then the help text and the
// ranges in parentheses. A usage of 18 or more characters gets a single space.
std::string SimFaultHelp()
{
    std::string out;
    for (const Kind& k : Kinds()) {
        std::string usage = k.name;
        for (size_t i = 0; i < k.required.size(); ++i)
            usage += (i ? "," : ":") + std::string(k.required[i].name);
        for (size_t i = 0; i < k.optional.size(); ++i)
            usage += (k.required.empty() && i == 0 ? "[:" : "[,") + std::string(k.optional[i].name) + "]";
        std::string ranges;
        for (const auto* list : {&k.required, &k.optional})
            for (const Argument& a : *list)
                ranges += std::string(ranges.empty() ? " (" : ", ") + a.name + " " + RangeText(a);
        if (!ranges.empty())
            ranges += ")";
        out += "    " + usage + std::string(usage.size() < 18 ? 18 - usage.size() : 1, ' ') + k.help + ranges + "\n";
    }
    return out;
}

std::vector<std::string> SimFaultKinds()
{
    std::vector<std::string> out;
    for (const Kind& k : Kinds())
        out.push_back(k.name);
    return out;
}
