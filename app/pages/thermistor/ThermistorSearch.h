#pragma once
// The resistance that gives a temperature: a coarse walk over whole ohms finds where the
// function comes within a tolerance of the target, a fine walk in 0.01-ohm steps from there finds
// the resistance. Every grid point is evaluated at most once: a fine walk that starts over
// ground an earlier walk already covered resumes where that one stopped, so even a function that
// never meets the fine tolerance costs about 10^8 evaluations, not 10^12.
//
// Where the caller can say which values the function can take over a stretch of resistances
// (the page's polynomial and Steinhart and Hart functions can), the fine walk skips a stretch of
// points none of which can meet the tolerance: a function that stays near the target without
// ever meeting it (a constant a little off) no longer walks 10^8 points, and the answer is the
// same, because a skipped point could not have been the answer.
#include <algorithm>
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

// Every value a function gives for a resistance in [lo, hi], rounding included, lies within
// [Low, High]; Known is false when no such range can be given (then every point is evaluated).
struct TTemperatureBounds {
    bool Known = false;
    double Low = 0;
    double High = 0;
};

// Bounds of PolyValue(c, R) over lo <= R <= hi (0 < lo).
TTemperatureBounds PolyBounds(const float c[6], float lo, float hi);
// Bounds of 1 / (a + b ln R + c ln^3 R), computed in double and rounded to single precision, over
// lo <= R <= hi (0 < lo).
TTemperatureBounds ShBounds(float a, float b, float c, float lo, float hi);

// Coarse walk R = 1, 2, ... up to maxR; where |f(R) - target| <= coarseTolerance: stop if a
// resistance was found already, else walk R + 0.01 k while below R + 10000 for the first point
// with |f - target| <= fineTolerance.
TResistanceSearch FindResistance(const TTemperatureOf& f, double target, double coarseTolerance, double fineTolerance,
                                 uint32_t maxR = 996000);

// The walk with a bounds function: bounds(lo, hi) -> TTemperatureBounds for the resistances
// between lo and hi. Same answer as without it.
template <typename F, typename B>
TResistanceSearch FindResistanceBounded(F&& f, B&& bounds, double target, double coarseTolerance,
                                        double fineTolerance, uint32_t maxR = 996000)
{
    // Points one bounds call stands for at first (about 2.5 ohm, where the bounds of the page's
    // functions are tight); each stretch that misses doubles the next, up to about 40 kohm.
    constexpr uint64_t kStretch = 256;
    constexpr uint64_t kLongestStretch = uint64_t(1) << 22;
    // A stretch is skipped only when it misses the tolerance by more than the rounding of the
    // comparison itself.
    const double margin = fineTolerance * 1e-9 + std::abs(target) * 1e-15;
    // The resistances of fine points g0 .. g1 (grid index, 100 per ohm) whichever walk computes
    // them: each lies within a rounding of g / 100, widened here by two single-precision steps.
    const auto gridLow = [](uint64_t g) {
        const float r = static_cast<float>(0.01 * static_cast<double>(g));
        return std::nextafter(std::nextafter(r, 0.0f), 0.0f);
    };
    const auto gridHigh = [](uint64_t g) {
        const float r = static_cast<float>(0.01 * static_cast<double>(g));
        return std::nextafter(std::nextafter(r, 3e38f), 3e38f);
    };
    TResistanceSearch result;
    // Grid index of the next 0.01-ohm point no fine walk has evaluated yet.
    uint64_t nextFine = 0;
    // Fine points below this grid index cannot meet the tolerance.
    uint64_t missedTo = 0;
    uint64_t stretch = kStretch;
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
        while (first + k < end && !result.Found) {
            const uint64_t g = first + k;
            if (g < missedTo) {
                k = std::min(end, missedTo) - first;
                continue;
            }
            const TTemperatureBounds b = bounds(gridLow(g), gridHigh(g + stretch - 1));
            if (b.Known && (b.Low - target > fineTolerance + margin || target - b.High > fineTolerance + margin)) {
                missedTo = g + stretch;
                stretch = std::min(stretch * 2, kLongestStretch);
                continue;
            }
            if (stretch > kStretch) {
                stretch /= 2;
                continue;
            }
            // Point by point, as the plain walk goes.
            const uint64_t stretchEnd = std::min(end - first, k + kStretch);
            for (; k < stretchEnd; ++k) {
                // Computed from x and k, never by adding up steps, so every step moves on.
                const float y = static_cast<float>(static_cast<double>(x) + 0.01 * static_cast<double>(k));
                const float ty = f(y);
                if (std::abs(static_cast<double>(ty) - target) <= fineTolerance) {
                    result.Found = true;
                    result.Resistance = y;
                    break;
                }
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

// Function templates for the hot loops (the std::function above costs an indirect call each).
template <typename F>
TResistanceSearch FindResistanceT(F&& f, double target, double coarseTolerance, double fineTolerance,
                                  uint32_t maxR = 996000)
{
    return FindResistanceBounded(std::forward<F>(f), [](float, float) { return TTemperatureBounds{}; }, target,
                                 coarseTolerance, fineTolerance, maxR);
}
