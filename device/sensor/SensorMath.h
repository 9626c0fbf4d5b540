#pragma once
// Resistance <-> temperature conversions for platinum polynomials and Steinhart and Hart thermistors.
#include <functional>
#include <stdexcept>
#include <string>

#include "device/sensor/SensorTables.h"

// Arithmetic fault (a zero divisor, an invalid operation) met by the sensor maths. SHResistance and
// the searches built on it let it through to their caller; the others catch it.
class ESensorMathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Receives the text of an error box (error icon, OK button) that the program shows to the user.
// Without a handler the box is dropped. The GUI installs one at start-up.
using SensorErrorHandler = std::function<void(const std::string& message)>;
void SetSensorErrorHandler(SensorErrorHandler handler);

// T = c0 + c1 R + ... + c5 R^5 by Horner's scheme in single precision.
float PolyValue(const float c[6], float R);
// Integer searches from 0 ohm up to kMaxSearchResistance.
float PolyFindMax(float target, const float c[6]);
float PolyFindFirst(float target, const float c[6]);

// 1 / (A + B ln R + C ln^3 R); 0 for R <= 0; error box "error" and 0 on an arithmetic fault.
float SHTemperature(float A, float B, float C, float R);
// Closed form (Cardano); -1 for T <= 0, 0 when the cubic's discriminant is negative.
// Throws ESensorMathError when C is 0.
float SHResistance(float A, float B, float C, float T);
// Closed form with an upward / downward integer search as fallback, coefficients of `slot`.
// Throw ESensorMathError for a slot whose C is 0, or std::out_of_range for a slot outside 0..10.
float SHResistanceUp(int slot, float T);
float SHResistanceDown(int slot, float T);

// A, B, C from three points into slot k[0..2]; false (error box, slot all zero) on a fault.
bool CalcSHCoefficients(int slot, const float T[3], const float R[3]);
// A, B, C of every preset row from its points; a nonzero nominal is written into every row first.
bool CalcPresetCoefficients(uint32_t nominal, TThermistorPreset (&presets)[kPresetCount]);
