/*
 * Single-precision sensor maths over the tables of SensorTables: platinum polynomials evaluated
 * and searched over integer resistances, and Steinhart and Hart thermistors converted both ways
 * and fitted from three points. Divide and Ln turn each arithmetic fault into an ESensorMathError
 * carrying the run time's message text. Some entry points catch it and report through the
 * installed error handler; the others let it reach their caller.
 */
#include "device/sensor/SensorMath.h"

#include <cmath>
#include <utility>

namespace {

// Built on first use and empty until SetSensorErrorHandler fills it, so ShowError drops messages
// sent before a handler is installed.
SensorErrorHandler& ErrorHandler() {
  static SensorErrorHandler handler;
  return handler;
}

void ShowError(const std::string& message) {
  if (ErrorHandler()) ErrorHandler()(message);
}

// The run time's messages for the two faults these formulas can meet.
constexpr const char* kZeroDivide = "Floating point division by zero";
constexpr const char* kInvalidOp = "Invalid floating point operation";

double Divide(double num, double den) {
  // 0/0 and NaN/0 count as an invalid operation and any other x/0 as a division by zero; for
  // example Divide(1, 0) throws kZeroDivide.
  if (den == 0.0) throw ESensorMathError(num == 0.0 || std::isnan(num) ? kInvalidOp : kZeroDivide);
  return num / den;
}

double Ln(double x) {
  // ln 0 is reported as a division by zero, a negative or NaN argument as an invalid operation.
  if (x == 0.0) throw ESensorMathError(kZeroDivide);
  if (x < 0.0 || std::isnan(x)) throw ESensorMathError(kInvalidOp);
  return std::log(x);
}

// 1 / (A + B L + C L^3) with L = ln R, rounded to single precision.
float ShFormula(float A, float B, float C, double R) {
  const double L = Ln(R);
  return static_cast<float>(Divide(1.0, static_cast<double>(A) + B * L + C * L * L * L));
}

struct ShCoefficients {
  float A, B, C;
};

// Each point gives 1/T = A + B L + C L^3. Subtracting points 2 and 3 from point 1 removes A, which
// gives B, then C from points 1 and 2, then A back from point 1.
ShCoefficients SolveSteinhartHart(const float T[3], const float R[3]) {
  const double Y1 = Divide(1.0, T[0]), Y2 = Divide(1.0, T[1]), Y3 = Divide(1.0, T[2]);
  // The logarithms are rounded to single precision, and so are each numerator and denominator
  // below, before the division.
  const double L1 = static_cast<float>(Ln(R[0]));
  const double L2 = static_cast<float>(Ln(R[1]));
  const double L3 = static_cast<float>(Ln(R[2]));
  const double L1c = L1 * L1 * L1, L2c = L2 * L2 * L2, L3c = L3 * L3 * L3;

  const float numB = static_cast<float>((L1c - L2c) * (Y1 - Y3) - (L1c - L3c) * (Y1 - Y2));
  const float denB = static_cast<float>((L1 - L3) * (L1c - L2c) - (L1 - L2) * (L1c - L3c));
  const float B = static_cast<float>(Divide(numB, denB));
  const float numC = static_cast<float>((Y1 - Y2) - B * (L1 - L2));
  const float denC = static_cast<float>(L1c - L2c);
  const float C = static_cast<float>(Divide(numC, denC));
  const float A = static_cast<float>(Y1 - B * L1 - C * L1c);
  return {A, B, C};
}

const TSensorCoefficients& Slot(int slot) {
  // The bounds check makes an out-of-range slot throw std::out_of_range instead of reading outside
  // the array.
  if (slot < 0 || slot >= kSensorSlotCount) throw std::out_of_range("sensor slot out of range");
  return SensorCoefficients[slot];
}

}  // namespace

void SetSensorErrorHandler(SensorErrorHandler handler) { ErrorHandler() = std::move(handler); }

float PolyValue(const float c[6], float R) {
  float acc = c[5];
  // Starts from c5 and steps down to c0. Each multiply-add runs in double and is rounded back to
  // float.
  for (int i = 4; i >= 0; --i) acc = static_cast<float>(static_cast<double>(acc) * R + c[i]);
  return acc;
}

float PolyFindMax(float target, const float c[6]) {
  uint32_t R = 0, bestR = 0;
  float y = 0.0f, bestY = 0.0f;
  // With target <= 0 the loop never runs and 0 is returned. Otherwise it returns the R of the
  // largest value seen up to the R that first reaches target, or 0 when every value is <= 0.
  while (y < target && R < kMaxSearchResistance) {
    y = PolyValue(c, static_cast<float>(R));
    if (y > bestY) {
      bestY = y;
      bestR = R;
    }
    ++R;
  }
  return static_cast<float>(bestR);
}

float PolyFindFirst(float target, const float c[6]) {
  uint32_t R = 0;
  float y = 0.0f;
  // R is incremented after the value is taken, so this returns one past the first R that reaches
  // target: a first hit at 1000 returns 1001. When the target is never reached, it returns
  // kMaxSearchResistance.
  while (y < target && R < kMaxSearchResistance) {
    y = PolyValue(c, static_cast<float>(R));
    ++R;
  }
  return static_cast<float>(R);
}

float SHTemperature(float A, float B, float C, float R) {
  // Written as !(R > 0) so that a NaN resistance also returns 0 instead of reaching the logarithm.
  if (!(R > 0.0f)) return 0.0f;
  try {
    return ShFormula(A, B, C, R);
  } catch (const ESensorMathError&) {
    ShowError("error");
    return 0.0f;
  }
}

float SHResistance(float A, float B, float C, float T) {
  // ln R solves C L^3 + B L + (A - 1/T) = 0. Dividing by C gives L^3 + y L + x = 0, and Cardano's
  // formula gives L = cbrt(u) + cbrt(v) when D >= 0, with R = exp(L).
  if (T <= 0.0f) return -1.0f;
  const float y = static_cast<float>(Divide(B, C));
  const float x = static_cast<float>(Divide(A - 1.0 / T, C));
  const float D = static_cast<float>(static_cast<double>(x) * x / 4.0 + static_cast<double>(y) * y * y / 27.0);
  if (D < 0.0f) return 0.0f;
  const double root = std::sqrt(static_cast<double>(D));
  const float u = static_cast<float>(-x / 2.0 + root);
  const float v = static_cast<float>(-x / 2.0 - root);
  constexpr double e = 0.33333334f;  // single-precision one third, as the controller's tools use
  // pow gives NaN for a negative base with a fractional exponent, so the cube root is taken of the
  // magnitude and the sign is put back.
  const auto cubeRoot = [](float w) { return (w < 0.0f ? -1.0 : 1.0) * std::pow(std::fabs(static_cast<double>(w)), e); };
  return static_cast<float>(std::exp(cubeRoot(u) + cubeRoot(v)));
}

float SHResistanceUp(int slot, float T) {
  const TSensorCoefficients& s = Slot(slot);
  const float A = s.k[0], B = s.k[1], C = s.k[2];
  const float r = SHResistance(A, B, C, T);
  // The closed form is kept only when it lies strictly between 0 and the search limit; the -1 for
  // T <= 0 and the 0 for a negative discriminant fall through to the search.
  if (r > 0.0f && r < static_cast<float>(kMaxSearchResistance)) return r;

  uint32_t R = 0, result = 0;
  float t = 1000.0f;
  // t starts at 1000 so the loop is entered. The search returns the first R from 1 whose
  // temperature is at or below T, or 0 when none is found before the limit.
  while (t > T && R < kMaxSearchResistance) {
    ++R;
    t = ShFormula(A, B, C, R);
    if (t <= T) result = R;
  }
  return static_cast<float>(result);
}

float SHResistanceDown(int slot, float T) {
  const TSensorCoefficients& s = Slot(slot);
  const float A = s.k[0], B = s.k[1], C = s.k[2];
  const float r = SHResistance(A, B, C, T);
  if (r > 0.0f && r < static_cast<float>(kMaxSearchResistance)) return r;

  uint32_t R = kMaxSearchResistance;
  float t = 0.0f;
  // R is decremented after each evaluation, so the result is one below the R where the temperature
  // first reached T, and 0 when the search runs out.
  while (t < T && R > 0) {
    t = ShFormula(A, B, C, R);
    --R;
  }
  return static_cast<float>(R);
}

bool CalcSHCoefficients(int slot, const float T[3], const float R[3]) {
  if (slot < 0 || slot >= kSensorSlotCount) return false;
  TSensorCoefficients& s = SensorCoefficients[slot];
  // All seven entries are cleared first, so a fault leaves the slot all zero; on success k[3..6]
  // also stay zero.
  for (float& k : s.k) k = 0.0f;
  try {
    const ShCoefficients abc = SolveSteinhartHart(T, R);
    s.k[0] = abc.A;
    s.k[1] = abc.B;
    s.k[2] = abc.C;
    return true;
  } catch (const ESensorMathError& e) {
    ShowError(e.what());
    return false;
  }
}

bool CalcPresetCoefficients(uint32_t nominal, TThermistorPreset (&presets)[kPresetCount]) {
  for (TThermistorPreset& p : presets) {
    // The nominal is written even into rows that are skipped below.
    if (nominal != 0) p.nominal = static_cast<int32_t>(nominal);
    bool zeroPoint = false;
    // A row with any zero point keeps its old A, B, C. A fault returns at once, so earlier rows
    // keep their new values and later rows are not processed.
    for (int i = 0; i < 3; ++i) zeroPoint = zeroPoint || p.R[i] == 0.0f || p.T[i] == 0.0f;
    if (zeroPoint) continue;
    try {
      const ShCoefficients abc = SolveSteinhartHart(p.T, p.R);
      p.A = abc.A;
      p.B = abc.B;
      p.C = abc.C;
    } catch (const ESensorMathError&) {
      return false;
    }
  }
  return true;
}
