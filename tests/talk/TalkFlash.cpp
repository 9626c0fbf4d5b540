/*
 * Carries out the talk tool's commands for reading and restoring a controller's flash dump over
 * the device's first port. Both commands first load the request formats once. They then read the
 * firmware text to choose a flash layout and stop if that read fails. Reading fetches the dump,
 * checks it, and either prints it or saves it through a temporary file and a rename. Writing
 * checks the file before anything goes out, reads the controller's own dump to plan the restore,
 * then writes and verifies. If the written memory holds another network address, it moves the
 * device object to that address; every step reports through c.out, with "verdict" giving the
 * outcome.
 */
#include "tests/talk/TalkFlash.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "device/commands/CommandFormats.h"
#include "device/commands/Commands.h"
#include "device/transfer/FlashTransfer.h"

namespace {
// The request formats of 0x41 and 0x42 come from the CmdFormat.ini beside the tool, as the
// program takes them from the one beside itself.
void LoadFormatsOnce()
{
    // The flag is set before the attempt, so a failed readlink or load is not retried on later
    // calls.
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    char exe[PATH_MAX] = {};
    // readlink writes no terminator; n is the length, and size minus one keeps the zeroed last
    // byte as one.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return;
    TCommands commands;
    LoadCommandFormats(std::filesystem::path(std::string(exe, size_t(n))).parent_path() / "CmdFormat.ini", commands);
}

// The layout of the controller's firmware; nullopt (with the verdict line said) when the
// firmware could not be read: no layout is guessed, nothing is read or written.
std::optional<int> ControllerLayout(TalkContext& c)
{
    // The zeroed 65th byte and the strnlen cap keep the text at most 64 characters even if all 64
    // bytes are filled.
    uint8_t raw[65] = {};
    if (!c.dev.ReadFirmware(raw)) {
        c.out.put("verdict", "the firmware could not be read (" + c.dev.LastFailureText() + "); no dump was read or written");
        return std::nullopt;
    }
    const std::string text(reinterpret_cast<const char*>(raw), strnlen(reinterpret_cast<const char*>(raw), 64));
    return FlashLayoutOf(FirmwareNumberFromText(text));
}

TFlashPort PortOf(const CKr7700Device& dev)
{
    TFlashPort p;
    p.Handle = dev.Ports[0].Handle;
    p.DevAddress = dev.Address;
    p.DevAdvAddress = dev.AdvAddress;
    p.WakeMode = 0;
    return p;
}

const char* OutcomeName(TRawBlockOutcome o)
{
    switch (o) {
    case TRawBlockOutcome::NoPort: return "no port";
    case TRawBlockOutcome::Refused: return "request refused (no request format in CmdFormat.ini?)";
    case TRawBlockOutcome::NotSent: return "request frame not sent";
    case TRawBlockOutcome::TriggerFailed: return "trigger character not sent";
    case TRawBlockOutcome::Complete: return "complete";
    case TRawBlockOutcome::Silent: return "no answer to the trigger";
    case TRawBlockOutcome::Gap: return "the dump stopped";
    case TRawBlockOutcome::Overtime: return "the dump came too slowly";
    case TRawBlockOutcome::Cancelled: return "cancelled";
    case TRawBlockOutcome::LineFailed: return "the line failed";
    case TRawBlockOutcome::Short: return "written short";
    }
    return "?";
}

// Whole or not at all.
bool SaveFile(const std::string& path, const std::string& text)
{
    // Writing goes to "<path>.tmp" and is renamed over the target only after the write and close
    // succeed; on any failure the temporary file is removed, so the target is either untouched or
    // replaced whole.
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// Reads the controller's dump; the verdict line says what came.
bool ReadDump(TalkContext& c, int layout, std::string& text)
{
    // One byte above the largest dump, zeroed so the text always ends in a NUL.
    char buffer[kFlashDump334Size + 1] = {};
    TFlashDetail d;
    const int code = ReadFlashDumpText(layout, PortOf(c.dev), buffer, TalkRawLimits(c, {}), {}, nullptr, &d);
    text.assign(buffer, strnlen(buffer, sizeof buffer));
    c.out.putInt("layout", layout);
    c.out.putInt("received", long(d.Raw.Count));
    // Both a result code of 1 and a complete raw block are needed before the content is checked
    // against the layout.
    if (code != 1 || d.Raw.Outcome != TRawBlockOutcome::Complete) {
        c.out.put("verdict", OutcomeName(d.Raw.Outcome));
        return false;
    }
    const TFlashCheck check = CheckFlashDump(text, layout);
    c.out.put("verdict", check.Ok() ? std::string("ok") : FlashCheckText(check, layout));
    return check.Ok();
}
} // namespace

bool TalkReadFlashDump(TalkContext& c)
{
    LoadFormatsOnce();
    const std::optional<int> layout = ControllerLayout(c);
    if (!layout)
        return false;
    std::string text;
    const bool ok = ReadDump(c, *layout, text);
    // With no file argument the dump is printed even when the read failed; with one, only a good
    // dump is saved.
    if (c.args.size() == 0) {
        c.out.put("dump", text);
        return ok;
    }
    if (!ok) {
        c.out.put("saved", "no");
        return false;
    }
    const bool saved = SaveFile(c.args.text(0), text);
    c.out.put("saved", saved ? c.args.text(0) : std::string("no (cannot write the file)"));
    return saved;
}

bool TalkWriteFlashDump(TalkContext& c)
{
    LoadFormatsOnce();
    // The file first: a bad one sends nothing at all.
    std::string content;
    {
        FILE* f = std::fopen(c.args.text(0).c_str(), "rb");
        if (!f) {
            c.out.put("verdict", "cannot open " + c.args.text(0) + "; nothing sent");
            return false;
        }
        // Reading one byte beyond kFlashFileLimit lets a longer file show up as over the limit
        // instead of being cut to fit.
        std::vector<char> buf(kFlashFileLimit + 1);
        content.assign(buf.data(), std::fread(buf.data(), 1, buf.size(), f));
        std::fclose(f);
    }
    const TFlashFile file = CheckFlashDumpFile(content);
    if (!file.Ok()) {
        c.out.put("verdict", "the file is not a dump: " + FlashFileText(file) + "; nothing sent");
        return false;
    }
    const std::optional<int> known = ControllerLayout(c);
    if (!known)
        return false;
    const int layout = *known;
    std::string own;
    // The result is not checked: PlanFlashRestore gets whatever text this read produced.
    ReadDump(c, layout, own);
    const TFlashRestorePlan plan = PlanFlashRestore(file, layout, own);
    if (!plan.Ok) {
        c.out.put("verdict", plan.Reason + "; nothing written");
        return false;
    }
    if (plan.Converted)
        c.out.put("converted", std::to_string(file.Layout) + " to " + std::to_string(layout));

    char buffer[kFlashDump334Size + 1] = {};
    std::memcpy(buffer, plan.Text.data(), plan.Text.size());
    TFlashDetail d;
    const int code = WriteFlashDumpText(layout, PortOf(c.dev), buffer, TalkRawLimits(c, {}), {}, nullptr, &d);
    c.out.putInt("code", code);
    c.out.putInt("written", long(d.Written));
    switch (d.Verdict) {
    case TFlashVerdict::Verified: c.out.put("verdict", "written and read back unchanged"); break;
    case TFlashVerdict::Differs:
        c.out.put("verdict", "written, byte " + std::to_string(d.FirstDifference.value_or(-1)) + " differs");
        break;
    case TFlashVerdict::NotVerified: c.out.put("verdict", "written, not verified"); break;
    case TFlashVerdict::PartlyWritten:
        c.out.put("verdict", std::to_string(d.Written) + " characters written (memory may be partly written)");
        break;
    default: c.out.put("verdict", "nothing sent"); break;
    }
    if (d.Verdict != TFlashVerdict::Verified)
        return false;
    // The controller answers at the address its memory now holds.
    const int address = int(std::strtol(std::string(buffer + 4, 2).c_str(), nullptr, 16));
    c.out.putInt("address", address);
    // A non-hex pair parses to 0 and fails the range check, so nothing is changed; the device is
    // moved only to a different address in 1..127.
    if (address >= 1 && address <= 127 && address != c.dev.Address) {
        const bool set = c.dev.SetNetworkAddress(uint8_t(address));
        c.out.put("SetNetworkAddress", set ? "ok" : "failed");
    }
    return true;
}
