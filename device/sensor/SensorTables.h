#pragma once
// Program-wide sensor tables: the coefficient slot of every entry of the thermistor type list, the
// thermistor presets and the controller's resistance measurement ranges. Temperatures in kelvin,
// resistances in ohm, reals single precision.
#include <cstdint>

inline constexpr int kSensorSlotCount = 11;   // 4 platinum, 6 NTC presets, 1 user-defined
inline constexpr int kPresetCount = 7;        // 6 presets + the user-defined points
inline constexpr int kMeasureRangeCount = 14;
inline constexpr int kFirstPresetSlot = 4;    // type list position p >= 4 uses preset row p - 4
inline constexpr int kUserSensorSlot = 10;
inline constexpr uint32_t kMaxSearchResistance = 996000;  // Rmax of range row 0

// Slots 0..3: polynomial c0..c5 in k[0..5] (k[6] a constant nothing reads).
// Slots 4..10: Steinhart and Hart A, B, C in k[0..2] (or a user polynomial in slot 10).
struct TSensorCoefficients {
  uint32_t id;
  float k[7];
};

struct TThermistorPreset {
  char name[52];
  float T[3];
  float R[3];
  float A, B, C;
  int32_t nominal;
};

struct TMeasureRange {
  uint32_t Rmax;
  uint8_t I;
  uint8_t PGA;
  uint8_t CMD33;
  uint16_t CMD19;
  uint8_t CMD1D;
  uint8_t ValidCh1;
  uint8_t ValidCh2;
};

extern TSensorCoefficients SensorCoefficients[kSensorSlotCount];
extern TThermistorPreset ThermistorPresets[kPresetCount];
extern TMeasureRange MeasureRanges[kMeasureRangeCount];

// Puts the three tables back to their start values.
void ResetSensorTables();
