// Start values of the sensor tables and the relations between their columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "device/sensor/SensorMath.h"
#include "device/sensor/SensorTables.h"

namespace {

// Slots 0 and 1 take a nominal of 1000 ohm, slots 2 and 3 a nominal of 100 ohm, and each
// polynomial must give about 273.15 K there.
TEST(SensorTables, PlatinumSlotsGive27315KAtNominalAndScaleBetweenPt1000AndPt100) {
  ResetSensorTables();
  struct Case {
    int slot;
    float nominal;
  } cases[] = {{0, 1000.0f}, {1, 1000.0f}, {2, 100.0f}, {3, 100.0f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(PolyValue(SensorCoefficients[c.slot].k, c.nominal), 273.15, 1e-3) << c.slot;
    EXPECT_EQ(SensorCoefficients[c.slot].id, static_cast<uint32_t>(c.slot));
  }
  for (int pt1000 = 0; pt1000 < 2; ++pt1000) {
    for (int i = 0; i < 6; ++i) {
      // A Pt100 reads a tenth of the Pt1000 resistance, so for sum k_i R^i to give the same
      // temperature, k_i of slot 2 or 3 must be k_i of slot 0 or 1 times 10^i. For example,
      // 0.1854357 x 10 = 1.854357. The tolerance is relative because each stored float is rounded
      // on its own.
      const double scaled = SensorCoefficients[pt1000].k[i] * std::pow(10.0, i);
      EXPECT_NEAR(SensorCoefficients[pt1000 + 2].k[i], scaled, std::fabs(scaled) * 1e-6) << pt1000 << "," << i;
    }
  }
  // The scaling loop stops at i < 6, so k[6] is checked on its own, and it differs between slots 0
  // and 2.
  EXPECT_FLOAT_EQ(SensorCoefficients[0].k[6], 0.00105f);
  EXPECT_FLOAT_EQ(SensorCoefficients[2].k[6], 0.00109f);
  // Slots from 4 up start with every coefficient zero but still carry their own index as id.
  for (int slot = 4; slot < kSensorSlotCount; ++slot) {
    EXPECT_EQ(SensorCoefficients[slot].id, static_cast<uint32_t>(slot));
    for (float k : SensorCoefficients[slot].k) EXPECT_EQ(k, 0.0f) << slot;
  }
}

TEST(SensorTables, PlatinumSlotsHoldTheirPublishedCoefficientsExactly) {
  // The relations above would not notice a slip in k[6], which nothing computes from.
  ResetSensorTables();
  // These values are compared with EXPECT_EQ, so a change in the last digit of any coefficient
  // fails here even where the relative tolerance above would pass it.
  const float published[4][7] = {
      {34.3351f, 0.1854357f, 0.0001058491f, -8.082131e-08f, 3.395362e-11f, -5.602721e-15f, 0.00105f},
      {34.6184f, 0.2031834f, 6.715181e-05f, -4.899303e-08f, 2.05655e-11f, -3.376398e-15f, 0.000686f},
      {34.3351f, 1.854357f, 0.01058491f, -8.082132e-05f, 3.395362e-07f, -5.602722e-10f, 0.00109f},
      {34.6184f, 2.031834f, 0.006715181f, -4.899303e-05f, 2.05655e-07f, -3.376398e-10f, 0.000686f},
  };
  for (int slot = 0; slot < 4; ++slot) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(SensorCoefficients[slot].k[i], published[slot][i]) << slot << "," << i;
  }
}

TEST(SensorTables, ThermistorPresetsStartWithTheirPointsAndNoCoefficients) {
  ResetSensorTables();
  struct Row {
    const char* name;
    float T[3];
    float R[3];
    int nominal;
  } rows[] = {
      {"NTC 10 kOhm, 213-398 K", {213.15f, 293.15f, 398.15f}, {1070319.0f, 10000.0f, 374.0f}, 10000},
      {"NTC 2.2 kOhm, 213-398 K", {213.15f, 293.15f, 398.15f}, {92476.9f, 2200.0f, 159.1f}, 2200},
      {"NTC 10 kOhm, 223-423 K", {223.15f, 298.15f, 423.15f}, {670115.0f, 10000.0f, 185.9f}, 10000},
      {"NTC 1.222 kOhm, 253-373 K", {253.15f, 298.15f, 373.15f}, {6665.1f, 1222.0f, 171.2f}, 1222},
      {"NTC 10 kOhm, 233-398 K", {233.15f, 298.15f, 398.15f}, {427910.0f, 10000.0f, 254.7f}, 10000},
      {"NTC 2.2 kOhm, 233-398 K", {233.15f, 298.15f, 398.15f}, {138459.2f, 2181.6f, 51.2f}, 2200},
      {"", {213.15f, 293.15f, 398.15f}, {92476.9f, 2200.0f, 159.1f}, 2200},
  };
  // The nominal is not always the middle resistance: row 5 holds 2181.6 ohm at 298.15 K with
  // nominal 2200.
  for (int r = 0; r < kPresetCount; ++r) {
    const TThermistorPreset& p = ThermistorPresets[r];
    EXPECT_STREQ(p.name, rows[r].name);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p.T[i], rows[r].T[i]) << r;
      EXPECT_EQ(p.R[i], rows[r].R[i]) << r;
    }
    EXPECT_EQ(p.A, 0.0f);
    EXPECT_EQ(p.B, 0.0f);
    EXPECT_EQ(p.C, 0.0f);
    EXPECT_EQ(p.nominal, rows[r].nominal) << r;
  }
}

TEST(SensorTables, MeasureRangesFollowCurrentAndGain) {
  ResetSensorTables();
  const uint32_t rmax[kMeasureRangeCount] = {996000, 622500, 311250, 155625, 77813, 38906, 19453,
                                             11896,  7435,   3718,   1859,   929,   465,   232};
  for (int r = 0; r < kMeasureRangeCount; ++r) {
    const TMeasureRange& m = MeasureRanges[r];
    // Rows 0 to 6 use current 1 with CMD33 = 0, and rows 7 to 13 use current 84 with CMD33 = 1.
    // CMD19 runs 1 to 7 in each group. For example, row 9 has CMD19 = 3, PGA = 8 and CMD1D = 3 + 8
    // = 11.
    const bool high = r >= 7;
    EXPECT_EQ(m.Rmax, rmax[r]) << r;
    EXPECT_EQ(m.CMD33, high ? 1 : 0) << r;
    EXPECT_EQ(m.I, high ? 84 : 1) << r;
    EXPECT_EQ(m.CMD19, r % 7 + 1) << r;
    EXPECT_EQ(m.PGA, 1 << m.CMD19) << r;
    EXPECT_EQ(m.CMD1D, m.CMD19 + 8 * m.CMD33) << r;
    EXPECT_EQ(m.ValidCh1, 0);
    EXPECT_EQ(m.ValidCh2, 0);
  }
  // The widest range bound is the same limit at which the integer resistance searches stop.
  EXPECT_EQ(MeasureRanges[0].Rmax, kMaxSearchResistance);
}

TEST(SensorTables, ResetUndoesRunTimeChanges) {
  // One change goes into each of the three tables, including a renamed preset, so the reset is
  // shown to restore all of them.
  SensorCoefficients[0].k[0] = 1.0f;
  SensorCoefficients[7].k[2] = 5.0f;
  std::strcpy(ThermistorPresets[6].name, "mine");
  ThermistorPresets[6].A = 3.0f;
  MeasureRanges[3].ValidCh2 = 1;
  ResetSensorTables();
  EXPECT_FLOAT_EQ(SensorCoefficients[0].k[0], 34.3351f);
  EXPECT_EQ(SensorCoefficients[7].k[2], 0.0f);
  EXPECT_STREQ(ThermistorPresets[6].name, "");
  EXPECT_EQ(ThermistorPresets[6].A, 0.0f);
  EXPECT_EQ(MeasureRanges[3].ValidCh2, 0);
}

}  // namespace
