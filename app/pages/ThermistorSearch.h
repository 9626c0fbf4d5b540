#pragma once
// The resistance that gives a temperature: a coarse walk over whole ohms finds where the
// function comes within a tolerance of the target, a fine walk in 0.01-ohm steps from there finds
// the resistance. Every grid point is evaluated at most once: a fine walk that starts over
// ground an earlier walk already covered resumes where that one stopped, so even a function that
// never meets the fine tolerance costs about 10^8 evaluations, not 10^12.
#include <cmath>
#include <cstdint>
#include <functional>

struct TResistanceSearch {
    bool Found = false;
    double Resistance = 0;   // 0 when nothing was found
    uint32_t LastCoarse = 0; // the coarse walk's last resistance (one past the end when it ran out)
};

// T(R) in kelvin; any callable, evaluated in single precision by the caller's rules.
using TTemperatureOf = std::function<float(float)>;

// Coarse walk R = 1, 2, ... up to maxR; where |f(R) - target| <= coarseTolerance: stop if a
// resistance was found already, else walk R + 0.01 k while below R + 10000 for the first point
// with |f - target| <= fineTolerance.
TResistanceSearch FindResistance(const TTemperatureOf& f, double target, double coarseTolerance, double fineTolerance,
                                 uint32_t maxR = 996000);

// Function templates for the hot loops (the std::function above costs an indirect call each).
template <typename F>
TResistanceSearch FindResistanceT(F&& f, double target, double coarseTolerance, double fineTolerance,
                                  uint32_t maxR = 996000)
{
    TResistanceSearch result;
    // Grid index of the next 0.01-ohm point no fine walk has evaluated yet (100 per ohm).
    uint64_t nextFine = 0;
    uint32_t x = 1;
    for (; x <= maxR; ++x) {
        const float t = f(static_cast<float>(x));
        if (!(std::abs(static_cast<double>(t) - target) <= coarseTolerance))
            continue;
        if (result.Found)
            break;
        const uint64_t first = static_cast<uint64_t>(x) * 100;
        const uint64_t end = (static_cast<uint64_t>(x) + 10000) * 100;
        uint64_t k = first < nextFine ? nextFine - first : 0;
        for (; first + k < end; ++k) {
            // Computed from x and k, never by adding up steps, so every step moves on.
            const float y = static_cast<float>(static_cast<double>(x) + 0.01 * static_cast<double>(k));
            const float ty = f(y);
            if (std::abs(static_cast<double>(ty) - target) <= fineTolerance) {
                result.Found = true;
                result.Resistance = y;
                break;
            }
        }
        if (!result.Found)
            nextFine = end;
        else
            nextFine = first + k + 1;
    }
    result.LastCoarse = x;
    return result;
}
