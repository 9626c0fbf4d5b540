#pragma once
// Shared pieces of the page tests: a simulated controller whose single commands can be made to
// misbehave for one channel, input, program or line while every other request is answered as
// before, and the requests it saw.
#include <QString>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"

#ifndef KR_PAGES_NO_QSTRING_PRINT
inline std::ostream& operator<<(std::ostream& os, const QString& text)
{
    return os << text.toStdString();
}
#endif

// A request's payload after the extended address.
inline std::vector<uint8_t> PayloadOf(const SimFrameRecord& f)
{
    std::vector<uint8_t> payload = f.data;
    if (f.address != 0 && payload.size() >= 2)
        payload.erase(payload.begin(), payload.begin() + 2);
    return payload;
}

inline std::vector<uint8_t> CommandsSeen(const SimController& sim)
{
    std::vector<uint8_t> out;
    for (const auto& f : sim.frames())
        out.push_back(f.command);
    return out;
}

inline std::vector<std::vector<uint8_t>> PayloadsOf(const SimController& sim, uint8_t command)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : sim.frames())
        if (f.command == command)
            out.push_back(PayloadOf(f));
    return out;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> head, std::initializer_list<float> floats = {},
                                  std::initializer_list<uint8_t> tail = {})
{
    std::vector<uint8_t> out(head);
    for (float v : floats) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(u >> s));
    }
    out.insert(out.end(), tail);
    return out;
}

// Replaces the answer of `command` for requests whose payload byte `at` equals `key`; the
// replacement may ask the controller's own handler.
using SimReplacement = std::function<std::optional<std::vector<uint8_t>>(const SimRequest&, const SimHandler& original)>;
inline void Intercept(SimController& sim, uint8_t command, size_t at, uint8_t key, SimReplacement replace)
{
    SimHandler original = sim.handler(command);
    sim.setHandler(command, [original, at, key, replace](const SimRequest& r) -> std::optional<std::vector<uint8_t>> {
        if (r.payload.size() > at && r.payload[at] == key)
            return replace(r, original);
        return original ? original(r) : std::nullopt;
    });
}

// Silence for one key.
inline void SilentFor(SimController& sim, uint8_t command, size_t at, uint8_t key)
{
    Intercept(sim, command, at, key, [](const SimRequest&, const SimHandler&) { return std::nullopt; });
}

// A status-only answer for one key.
inline void StatusFor(SimController& sim, uint8_t command, size_t at, uint8_t key, uint16_t status)
{
    Intercept(sim, command, at, key,
              [status](const SimRequest&, const SimHandler&) { return SimWithStatus({}, status); });
}
