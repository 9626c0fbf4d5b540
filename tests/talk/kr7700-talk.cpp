// kr7700-talk: runs one method of the controller object against a controller and prints what
// came back, one name=value line each, then the call's result, error flags and status word.
//
//   kr7700-talk [--baud N] [--address A] [--adv-address X] [--stream PORT] [--raw-wait MS] PORT METHOD [ARG...]
//   kr7700-talk [--baud N] [--address A] list
//
// Exit code: 0 result true, 1 result false, 2 bad usage or a port that cannot be opened.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device/protocol/CKr7700Device.h"
#include "device/serial/SerialPort.h"
#include "tests/talk/TalkMethods.h"
#include "tests/talk/TalkList.h"

namespace {
// The method list comes from the table, so help follows it. An entry with an empty argHelp gets no
// trailing space.
void PrintHelp(FILE* to)
{
    std::fprintf(to,
                 "usage: kr7700-talk [--baud N] [--address A] [--adv-address X] [--stream PORT] [--raw-wait MS]\n"
                 "                   PORT METHOD [ARG...]\n"
                 "       kr7700-talk [--baud N] [--address A] list\n"
                 "  PORT            a port name (ttyUSB0, pts/3) or a path (/dev/ttyUSB0)\n"
                 "  --baud N        line speed (default 19200)\n"
                 "  --address A     frame address 0..127 (default 1; 0 sends no address)\n"
                 "  --adv-address X extended address, hexadecimal (default 0200)\n"
                 "  --stream PORT   the controller's no-command port, for streamed telemetry\n"
                 "  --raw-wait MS   longest wait for the first character of a raw text (thermistor\n"
                 "                  table, memory dump) and between two of its characters\n"
                 "                  (default: the program's own)\n"
                 "  list            lists the serial ports and probes each for a controller at\n"
                 "                  --address (ports udev does not know: KR7700_EXTRA_PORTS)\n"
                 "Numbers are decimal or 0x-hexadecimal; CH is 0 or 1.\n"
                 "Methods:\n");
    for (const TalkMethod& m : TalkMethods())
        std::fprintf(to, "  %s%s%s\n", m.name, *m.argHelp ? " " : "", m.argHelp);
    std::fprintf(to, "Prints name=value lines, then \"result=true|false flags=0x00000 status=0x0000\".\n");
}

// Returns 2, so a caller can return the result straight out of main as the exit code.
int UsageError(const std::string& text)
{
    std::fprintf(stderr, "kr7700-talk: %s\n", text.c_str());
    return 2;
}

// Makes the same checks as TalkArgs::integer, but with a chosen base and a false return in place
// of a throw. out is written only on success.
bool ParseLong(const char* text, int base, long lo, long hi, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, base);
    if (!*text || errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// A name without a leading slash gets kPortPathPrefix in front, while a path or an empty name
// passes through unchanged.
std::string PortPath(const std::string& port)
{
    return port.empty() || port[0] == '/' ? port : std::string(kPortPathPrefix) + port;
}

// The slot is reset with InitPortSlot and then filled whether or not the port opened, so Open
// follows the handle. A null handle is the failure the caller tests for.
HANDLE OpenPort(const std::string& port, int baud, TPortSlot& slot)
{
    HANDLE h = OpenCOM(PortPath(port).c_str(), baud, nullptr, nullptr);
    InitPortSlot(slot);
    slot.Handle = h;
    slot.Baud = baud;
    slot.Open = h ? 1 : 0;
    return h;
}
}

int main(int argc, char** argv)
{
    int baud = 19200;
    long address = 1, advAddress = 0x0200;
    std::string streamPort;
    std::optional<std::chrono::milliseconds> rawWait;
    std::vector<std::string> positional;
    // Options count only before the first positional word; after it, every word, even --help, is a
    // method argument. A single-dash word other than -h starts the positionals.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // next is null at the last word, so an option there reports its usage error instead of
        // reading past argv.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        long v = 0;
        if (!positional.empty()) {
            positional.push_back(a);   // method arguments may look like options (-1.5)
        } else if (a == "--help" || a == "-h") {
            PrintHelp(stdout);
            return 0;
        } else if (a == "--baud") {
            if (!next || !ParseLong(next, 10, 50, 4000000, v))
                return UsageError("--baud needs a line speed");
            baud = int(v), ++i;
        } else if (a == "--address") {
            // --address uses base 0, so decimal and 0x-hex both work.
            if (!next || !ParseLong(next, 0, 0, 127, v))
                return UsageError("--address needs 0..127");
            address = v, ++i;
        } else if (a == "--adv-address") {
            // Base 16, so 0200 gives 0x200; strtol's base 16 also accepts a 0x prefix.
            if (!next || !ParseLong(next, 16, 0, 0xFFFF, v))
                return UsageError("--adv-address needs a hexadecimal 0..FFFF");
            advAddress = v, ++i;
        } else if (a == "--stream") {
            if (!next)
                return UsageError("--stream needs a port");
            streamPort = next, ++i;
        } else if (a == "--raw-wait") {
            if (!next || !ParseLong(next, 10, 1, 600000, v))
                return UsageError("--raw-wait needs milliseconds 1..600000");
            rawWait = std::chrono::milliseconds(v), ++i;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return UsageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }

    // list is taken only as the sole positional word; list followed by anything is read as a port
    // named list.
    if (positional.size() == 1 && positional[0] == "list")
        return TalkList(baud, uint8_t(address));
    if (positional.size() < 2) {
        PrintHelp(stderr);
        return 2;
    }
    const std::string port = positional[0];
    const std::string method = positional[1];
    const TalkMethod* m = FindTalkMethod(method);
    if (!m)
        return UsageError("unknown method " + method + " (see --help)");
    std::vector<std::string> args(positional.begin() + 2, positional.end());
    // The count is checked before any port opens, so a wrong count never touches the device.
    // Values are checked later, inside the run.
    if (args.size() < m->minArgs || args.size() > m->maxArgs)
        return UsageError(method + " takes " + (*m->argHelp ? m->argHelp : std::string("no arguments")));
    TalkArgs talkArgs(method, args);

    CKr7700Device dev;
    dev.SetAddress(uint8_t(address), int32_t(advAddress));
    dev.FirmwareNumber = 340;
    TPortSlot command, stream;
    // A port that opens on its own but not with the line settings refused the speed.
    auto openFailure = [baud](const std::string& name) {
        if (AccessCOM(PortPath(name).c_str()))
            return UsageError("port " + name + " cannot run at " + std::to_string(baud) + " baud");
        return UsageError("cannot open port " + name);
    };
    // Nothing is open yet when the command port fails, so there is nothing to close.
    if (!OpenPort(port, baud, command))
        return openFailure(port);
    command.CommandInterface = 1;
    bool streamOpen = false;
    if (!streamPort.empty()) {
        if (!OpenPort(streamPort, baud, stream)) {
            // The command port is already open and must be closed before leaving.
            CloseCOM(command.Handle);
            return openFailure(streamPort);
        }
        streamOpen = true;
    }
    dev.RegisterPorts(&command, streamOpen ? &stream : nullptr);

    TalkOutput out;
    // streamOpen lets ReadTelemetry choose its polling path.
    TalkContext context{dev, talkArgs, out, streamOpen, rawWait};
    bool result = false;
    int code;
    try {
        // Lines are printed only after the run returns, so a TalkUsageError thrown while parsing
        // an argument prints no lines and no result line, and the tool exits with 2.
        result = m->run(context);
        for (const std::string& line : out.lines())
            std::printf("%s\n", line.c_str());
        // Error flags print as five hex digits and the status word as four, the same shape
        // TalkList prints.
        std::printf("result=%s flags=0x%05X status=0x%04X\n", result ? "true" : "false",
                    unsigned(dev.GetErrorFlags()), unsigned(dev.GetStatusWord()));
        // A write the controller answered with another value: the output lines show the value
        // it holds, and this says the write was not done.
        if (!result && dev.HeldOtherValue())
            std::printf("why=%s\n", dev.LastFailureText().c_str());
        code = result ? 0 : 1;
    } catch (const TalkUsageError& e) {
        code = UsageError(e.what());
    }

    // Give the ports their settings back, as a tool borrowing them should.
    dev.StopTelemetry(true);
    // Both slots are closed through the device, and each handle is nulled and marked closed
    // afterwards.
    for (int slot = 0; slot < 2; ++slot) {
        TPortSlot* s = dev.GetPortSlot(slot);
        if (s->Handle)
            CloseCOM(s->Handle);
        s->Handle = nullptr;
        s->Open = 0;
    }
    return code;
}
