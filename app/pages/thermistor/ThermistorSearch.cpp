#include "app/pages/thermistor/ThermistorSearch.h"

#include <cfloat>
#include <limits>

namespace {
// Unit round-off of single precision.
constexpr double kFloatRound = 1.0 / 16777216.0;

// The range of v * s for s in [sLo, sHi].
void Scale(double v, double sLo, double sHi, double& lo, double& hi)
{
    const double a = v * sLo, b = v * sHi;
    lo = std::min(a, b);
    hi = std::max(a, b);
}
} // namespace

TTemperatureBounds PolyBounds(const float c[6], float lo, float hi)
{
    TTemperatureBounds b;
    if (!(lo > 0.0f) || !(hi >= lo) || !std::isfinite(hi))
        return b;
    // For R > 0 every power rises with R, so each term lies between its values at the ends; the
    // sum of the terms' ranges holds the exact polynomial.
    double sumLo = 0, sumHi = 0, size = 0;
    double powLo = 1, powHi = 1;
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(c[i]))
            return b;
        double termLo = 0, termHi = 0;
        Scale(c[i], powLo, powHi, termLo, termHi);
        sumLo += termLo;
        sumHi += termHi;
        size += std::fabs(double(c[i])) * powHi;
        powLo *= lo;
        powHi *= hi;
    }
    // Beyond single precision the evaluation gives infinities: no bounds.
    if (!(size < 1e37))
        return b;
    // Horner in five steps, each rounded to single precision: the result is off by at most about
    // 5 round-offs of the sum of the terms' magnitudes; 16 leaves room for the double arithmetic
    // here.
    const double error = 16 * kFloatRound * size + 1e-300;
    b.Known = true;
    b.Low = sumLo - error;
    b.High = sumHi + error;
    return b;
}

TTemperatureBounds ShBounds(float a, float b, float c, float lo, float hi)
{
    TTemperatureBounds t;
    if (!(lo > 0.0f) || !(hi >= lo) || !std::isfinite(hi) || !std::isfinite(a) || !std::isfinite(b)
        || !std::isfinite(c))
        return t;
    // ln R rises with R; its double rounding is widened away.
    double lLo = std::log(double(lo)), lHi = std::log(double(hi));
    const double lPad = 4 * DBL_EPSILON * std::max(std::fabs(lLo), std::fabs(lHi)) + 1e-300;
    lLo -= lPad;
    lHi += lPad;
    double bLo = 0, bHi = 0, cLo = 0, cHi = 0;
    Scale(b, lLo, lHi, bLo, bHi);
    Scale(c, lLo * lLo * lLo, lHi * lHi * lHi, cLo, cHi);
    const double lMax = std::max(std::fabs(lLo), std::fabs(lHi));
    const double size = std::fabs(double(a)) + std::fabs(double(b)) * lMax + std::fabs(double(c)) * lMax * lMax * lMax;
    const double pad = 16 * DBL_EPSILON * size + 1e-300;
    const double denLo = double(a) + bLo + cLo - pad;
    const double denHi = double(a) + bHi + cHi + pad;
    // A denominator that can be zero gives no bounds; 1/x falls on either side of zero.
    if (!(denLo > 0 || denHi < 0))
        return t;
    double tLo = 1.0 / denHi, tHi = 1.0 / denLo;
    const double magnitude = std::max(std::fabs(tLo), std::fabs(tHi));
    if (!(magnitude < double(FLT_MAX) / 2))
        return t;
    // The quotient's double rounding, then the rounding to single precision.
    const double error = 2 * kFloatRound * magnitude + 1e-300;
    t.Known = true;
    t.Low = tLo - error;
    t.High = tHi + error;
    return t;
}

TResistanceSearch FindResistance(const TTemperatureOf& f, double target, double coarseTolerance, double fineTolerance,
                                 uint32_t maxR)
{
    return FindResistanceT([&f](float r) { return f(r); }, target, coarseTolerance, fineTolerance, maxR);
}
