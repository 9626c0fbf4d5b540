#include "tests/talk/TalkThermistorTable.h"

#include <cstdio>
#include <mutex>

#include "device/transfer/ThermistorTable.h"

bool TalkReadThermistorTable(TalkContext& c)
{
    std::unique_lock<std::recursive_mutex> held(c.dev.Lock, std::try_to_lock);
    if (!held.owns_lock()) {
        c.out.put("verdict", "busy; nothing sent");
        return false;
    }
    // The tool talks binary WAKE, as it opens the port.
    const TRawBlockResult r = ReadThermistorTableBlock(c.dev.Ports[0].Handle, c.dev.Address,
                                                       uint16_t(c.dev.AdvAddress & 0xFFFF), false,
                                                       TalkRawLimits(c, ThermistorTableLimits()));
    c.out.putInt("received", long(r.Count));
    for (int line = 0; line < kThermistorTableLines; ++line) {
        const std::size_t at = std::size_t(line) * kThermistorLineChars;
        const std::string part = at < r.Text.size() ? r.Text.substr(at, kThermistorLineChars) : std::string();
        char name[16];
        std::snprintf(name, sizeof name, "line%02d", line);
        // Every character shows: a 0x00 or 0xFF in the line is a "?", not its end.
        std::string shown;
        for (char ch : part)
            shown += ch >= 0x20 && ch < 0x7F ? ch : '?';
        c.out.put(name, shown);
    }
    std::string valid;
    for (uint8_t flag : ThermistorLineFlags(r.Text))
        valid += flag ? '1' : '0';
    c.out.put("valid", valid);
    const std::string fault = ThermistorTableFault(r.Text);
    c.out.put("verdict", r.Outcome == TRawBlockOutcome::Complete && fault.empty() ? std::string("ok")
                                                                                   : "the table " + (fault.empty() ? std::string("is incomplete") : fault));
    // A table with a byte no text can hold is a failed read like a short one.
    return r.Outcome == TRawBlockOutcome::Complete && r.Count == kThermistorTableChars && fault.empty();
}
