/*
 * Holds the start values of the three program-wide sensor tables and the arrays the program reads
 * and writes, which begin as copies of them; ResetSensorTables copies the start values back. The
 * NTC and user slots start all zero, so until CalcSHCoefficients fills one of them, Steinhart and
 * Hart conversions on that slot meet C = 0.
 */
#include "device/sensor/SensorTables.h"

#include <cstring>

namespace {

// Each platinum polynomial gives 273.15 K at its sensor's nominal resistance (1000 ohm for
// Pt 1000, 100 ohm for Pt 100); the Pt 100 rows are the Pt 1000 rows with c_i scaled by 10^i.
constexpr TSensorCoefficients kInitialCoefficients[kSensorSlotCount] = {
    {0, {34.3351f, 0.1854357f, 0.0001058491f, -8.082131e-08f, 3.395362e-11f, -5.602721e-15f, 0.00105f}},
    {1, {34.6184f, 0.2031834f, 6.715181e-05f, -4.899303e-08f, 2.05655e-11f, -3.376398e-15f, 0.000686f}},
    {2, {34.3351f, 1.854357f, 0.01058491f, -8.082132e-05f, 3.395362e-07f, -5.602722e-10f, 0.00109f}},
    {3, {34.6184f, 2.031834f, 0.006715181f, -4.899303e-05f, 2.05655e-07f, -3.376398e-10f, 0.000686f}},
    {4, {}},
    {5, {}},
    {6, {}},
    {7, {}},
    {8, {}},
    {9, {}},
    {10, {}},
};

// Every row starts with A, B, C at 0; CalcPresetCoefficients fills them from the row's three
// temperature and resistance points.
constexpr TThermistorPreset kInitialPresets[kPresetCount] = {
    {"NTC 10 kOhm, 213-398 K", {213.15f, 293.15f, 398.15f}, {1070319.0f, 10000.0f, 374.0f}, 0, 0, 0, 10000},
    {"NTC 2.2 kOhm, 213-398 K", {213.15f, 293.15f, 398.15f}, {92476.9f, 2200.0f, 159.1f}, 0, 0, 0, 2200},
    {"NTC 10 kOhm, 223-423 K", {223.15f, 298.15f, 423.15f}, {670115.0f, 10000.0f, 185.9f}, 0, 0, 0, 10000},
    {"NTC 1.222 kOhm, 253-373 K", {253.15f, 298.15f, 373.15f}, {6665.1f, 1222.0f, 171.2f}, 0, 0, 0, 1222},
    {"NTC 10 kOhm, 233-398 K", {233.15f, 298.15f, 398.15f}, {427910.0f, 10000.0f, 254.7f}, 0, 0, 0, 10000},
    // The nominal of this sensor is 2200 ohm although its 298.15 K point reads 2181.6 ohm.
    {"NTC 2.2 kOhm, 233-398 K", {233.15f, 298.15f, 398.15f}, {138459.2f, 2181.6f, 51.2f}, 0, 0, 0, 2200},
    // The user-defined sensor's points.
    {"", {213.15f, 293.15f, 398.15f}, {92476.9f, 2200.0f, 159.1f}, 0, 0, 0, 2200},
};

// Low-current rows (CMD33 0) then high-current rows (CMD33 1); CMD1D = CMD19 + 8 * CMD33.
constexpr TMeasureRange kInitialRanges[kMeasureRangeCount] = {
    {996000, 1, 2, 0, 1, 1, 0, 0},   {622500, 1, 4, 0, 2, 2, 0, 0},   {311250, 1, 8, 0, 3, 3, 0, 0},
    {155625, 1, 16, 0, 4, 4, 0, 0},  {77813, 1, 32, 0, 5, 5, 0, 0},   {38906, 1, 64, 0, 6, 6, 0, 0},
    {19453, 1, 128, 0, 7, 7, 0, 0},  {11896, 84, 2, 1, 1, 9, 0, 0},   {7435, 84, 4, 1, 2, 10, 0, 0},
    {3718, 84, 8, 1, 3, 11, 0, 0},   {1859, 84, 16, 1, 4, 12, 0, 0},  {929, 84, 32, 1, 5, 13, 0, 0},
    {465, 84, 64, 1, 6, 14, 0, 0},   {232, 84, 128, 1, 7, 15, 0, 0},
};

}  // namespace

// The working copy of the slots. CalcSHCoefficients overwrites k[0..6] of the slot it is given,
// and the resistance searches read k[0..2].
TSensorCoefficients SensorCoefficients[kSensorSlotCount] = {
    kInitialCoefficients[0], kInitialCoefficients[1], kInitialCoefficients[2], kInitialCoefficients[3],
    kInitialCoefficients[4], kInitialCoefficients[5], kInitialCoefficients[6], kInitialCoefficients[7],
    kInitialCoefficients[8], kInitialCoefficients[9], kInitialCoefficients[10],
};
// CalcPresetCoefficients writes A, B, C and, when given a nonzero value, the nominal of every row
// here, never in kInitialPresets.
TThermistorPreset ThermistorPresets[kPresetCount] = {
    kInitialPresets[0], kInitialPresets[1], kInitialPresets[2], kInitialPresets[3],
    kInitialPresets[4], kInitialPresets[5], kInitialPresets[6],
};
// Starts equal to kInitialRanges row for row.
TMeasureRange MeasureRanges[kMeasureRangeCount] = {
    kInitialRanges[0], kInitialRanges[1], kInitialRanges[2],  kInitialRanges[3],  kInitialRanges[4],
    kInitialRanges[5], kInitialRanges[6], kInitialRanges[7],  kInitialRanges[8],  kInitialRanges[9],
    kInitialRanges[10], kInitialRanges[11], kInitialRanges[12], kInitialRanges[13],
};

void ResetSensorTables() {
  // Plain byte copies work because the three types are trivially copyable. Each source array has
  // the same element count as its destination. The reset also drops coefficients computed since
  // start-up and the user-defined points.
  std::memcpy(SensorCoefficients, kInitialCoefficients, sizeof SensorCoefficients);
  std::memcpy(ThermistorPresets, kInitialPresets, sizeof ThermistorPresets);
  std::memcpy(MeasureRanges, kInitialRanges, sizeof MeasureRanges);
}
