#pragma once
// What the simulated controller got from everything written on its command line so far, taken
// without guessing how long its reader needs: a frame for an address no controller has goes out
// behind what was written, and once the simulator has logged that frame it has read and logged
// everything before it. So "nothing (more) was sent" is checked against a point the simulator
// is known to have passed, never after a pause.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "device/serial/WakeEncode.h"
#include "platform/comm/Comm.h"
#include "tests/sim/SimController.h"

struct SimLineSoFar {
    bool marked = false;                  // the marker was written and read back in time
    std::vector<SimFrameRecord> frames;   // the frames before the marker (earlier markers left out)
    std::vector<uint8_t> raw;             // the bytes before the marker
};

constexpr uint8_t kSimMarkerAddress = 0x7E;
constexpr uint8_t kSimMarkerCommand = 0x7E;

// `port` is the program's side of the command line (idle while this runs).
inline SimLineSoFar SimReadSoFar(const SimController& sim, HANDLE port,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto isMarker = [](const SimFrameRecord& f) {
        return f.address == kSimMarkerAddress && f.command == kSimMarkerCommand && f.data.empty();
    };
    auto markers = [&] {
        size_t n = 0;
        for (const SimFrameRecord& f : sim.frames())
            n += isMarker(f) ? 1 : 0;
        return n;
    };
    SimLineSoFar out;
    const size_t before = markers();
    const std::vector<uint8_t> marker = wake::BuildWakeFrame(kSimMarkerAddress, kSimMarkerCommand, {});
    DWORD written = 0;
    if (!comm::WriteFile(port, marker.data(), DWORD(marker.size()), &written) || written != marker.size())
        return out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (markers() <= before) {
        if (std::chrono::steady_clock::now() >= end)
            return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    out.marked = true;
    for (const SimFrameRecord& f : sim.frames())
        if (!isMarker(f))
            out.frames.push_back(f);
    std::vector<uint8_t> raw = sim.rawReceived();
    for (size_t at = 0; at + marker.size() <= raw.size();) {
        if (std::equal(marker.begin(), marker.end(), raw.begin() + long(at)))
            raw.erase(raw.begin() + long(at), raw.begin() + long(at + marker.size()));
        else
            ++at;
    }
    out.raw = std::move(raw);
    return out;
}
