// Resistance/temperature maths: platinum polynomials against the standard platinum tables, the
// Steinhart and Hart presets, the integer searches and the handling of arithmetic faults.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "device/sensor/SensorMath.h"
#include "device/sensor/SensorTables.h"

namespace {

class SensorMathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSensorTables();
    SetSensorErrorHandler([this](const std::string& m) { boxes_.push_back(m); });
  }
  void TearDown() override {
    SetSensorErrorHandler(nullptr);
    ResetSensorTables();
  }
  std::vector<std::string> boxes_;
};

TEST_F(SensorMathTest, PlatinumPolynomialsMatchStandardTables) {
  // Resistance of a 100-ohm platinum sensor with alpha 0.00385 (IEC 60751 table values, ohm).
  // The polynomials fit the controller's working range; 0.1 K covers them from -100 to 200 degC.
  struct Point {
    double celsius;
    double ohm;
  } iec[] = {{-100, 60.26}, {-50, 80.31}, {0, 100.00}, {25, 109.73}, {50, 119.40}, {100, 138.51}, {150, 157.33}, {200, 175.86}};
  for (const Point& p : iec) {
    EXPECT_NEAR(PolyValue(SensorCoefficients[3].k, static_cast<float>(p.ohm)) - 273.15, p.celsius, 0.1) << "Pt100 " << p.ohm;
    EXPECT_NEAR(PolyValue(SensorCoefficients[1].k, static_cast<float>(p.ohm * 10)) - 273.15, p.celsius, 0.1) << "Pt1000 " << p.ohm;
  }
  // The 0.00375 sensors: 1375 (137.5) ohm at 100 degC.
  EXPECT_NEAR(PolyValue(SensorCoefficients[0].k, 1375.0f), 373.16f, 0.01f);
  EXPECT_NEAR(PolyValue(SensorCoefficients[2].k, 137.5f), 373.16f, 0.01f);
  EXPECT_NEAR(PolyValue(SensorCoefficients[1].k, 1385.0f), 373.14f, 0.01f);
}

TEST_F(SensorMathTest, HornerRoundsEveryStepToSinglePrecision) {
  EXPECT_NEAR(PolyValue(SensorCoefficients[0].k, 1000.0f), 273.1495, 5e-5);
  EXPECT_NEAR(PolyValue(SensorCoefficients[2].k, 100.0f), 273.1495, 5e-5);
  const float linear[6] = {1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(PolyValue(linear, 3.0f), 7.0f);
  // 1 + 2^-30 is not a single: the small term is lost at its step and c0 then cancels to zero.
  const float lost[6] = {-1.0f, 0.0f, 0.0f, 0.0f, std::ldexp(1.0f, -30), 1.0f};
  EXPECT_EQ(PolyValue(lost, 1.0f), 0.0f);
}

TEST_F(SensorMathTest, PolynomialSearches) {
  const float* pt = SensorCoefficients[0].k;
  EXPECT_EQ(PolyFindMax(403.0f, pt), 1485.0f);
  EXPECT_EQ(PolyFindFirst(203.0f, pt), 731.0f);
  EXPECT_GE(PolyValue(pt, 1485.0f), 403.0f);
  EXPECT_LT(PolyValue(pt, 1484.0f), 403.0f);
  EXPECT_GE(PolyValue(pt, 730.0f), 203.0f);
  EXPECT_LT(PolyValue(pt, 729.0f), 203.0f);
  for (float target : {0.0f, -5.0f}) {
    EXPECT_EQ(PolyFindMax(target, pt), 0.0f);
    EXPECT_EQ(PolyFindFirst(target, pt), 0.0f);
  }
  // Out of reach: the whole range is searched; the best value found is kept.
  const float flat[6] = {100.0f, 0, 0, 0, 0, 0};
  EXPECT_EQ(PolyFindMax(500.0f, flat), 0.0f);  // never strictly above the first value 0
  EXPECT_EQ(PolyFindFirst(500.0f, flat), static_cast<float>(kMaxSearchResistance));
}

TEST_F(SensorMathTest, PresetRow0Coefficients) {
  ASSERT_TRUE(CalcPresetCoefficients(0, ThermistorPresets));
  const TThermistorPreset& p = ThermistorPresets[0];
  EXPECT_NEAR(p.A, 8.905e-4, 0.0005e-4);
  EXPECT_NEAR(p.B, 2.736e-4, 0.0005e-4);
  EXPECT_NEAR(p.C, 9.10e-10, 0.005e-10);
  EXPECT_NEAR(SHTemperature(p.A, p.B, p.C, 10000.0f), 293.15f, 0.001f);
  EXPECT_NEAR(SHResistance(p.A, p.B, p.C, 293.15f), 10000.0f, 1.0f);
  // Every row with points reproduces them.
  for (int r = 0; r < kPresetCount; ++r) {
    const TThermistorPreset& q = ThermistorPresets[r];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(SHTemperature(q.A, q.B, q.C, q.R[i]), q.T[i], 0.05f) << r << "," << i;
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SensorMathTest, NegativeCFallsBackToTheIntegerSearches) {
  const TThermistorPreset& row1 = ThermistorPresets[1];
  ASSERT_TRUE(CalcSHCoefficients(5, row1.T, row1.R));
  const float* k = SensorCoefficients[5].k;
  EXPECT_LT(k[2], 0.0f);
  EXPECT_NEAR(k[2], -1.453e-10, 0.01e-10);
  EXPECT_EQ(SHResistance(k[0], k[1], k[2], 293.15f), 0.0f);  // negative discriminant

  // Upwards: the first resistance whose temperature is at or below T; downwards: one below the
  // first resistance, counting down, whose temperature reaches T.
  const float up = SHResistanceUp(5, 293.15f);
  const float down = SHResistanceDown(5, 293.15f);
  EXPECT_EQ(up, 2200.0f);
  EXPECT_EQ(down, 2199.0f);
  EXPECT_LE(SHTemperature(k[0], k[1], k[2], up), 293.15f);
  EXPECT_GT(SHTemperature(k[0], k[1], k[2], up - 1), 293.15f);

  EXPECT_EQ(SHResistanceUp(5, 1000.0f), 0.0f);  // at once for T >= 1000 K
  EXPECT_EQ(SHResistanceUp(5, 100.0f), 0.0f);   // never that cold up to the search limit
  EXPECT_EQ(SHResistanceDown(5, 100.0f), static_cast<float>(kMaxSearchResistance - 1));
  EXPECT_EQ(SHResistanceDown(5, 5000.0f), 0.0f);  // no resistance down to 1 ohm is that hot
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SensorMathTest, ClosedFormWithinRangeIsReturnedDirectly) {
  const TThermistorPreset& row0 = ThermistorPresets[0];
  ASSERT_TRUE(CalcSHCoefficients(4, row0.T, row0.R));
  EXPECT_NEAR(SHResistanceUp(4, 293.15f), 10000.0f, 1.0f);
  EXPECT_NEAR(SHResistanceDown(4, 293.15f), 10000.0f, 1.0f);
  EXPECT_NEAR(SHResistanceUp(4, 398.15f), 374.0f, 0.5f);
}

TEST_F(SensorMathTest, EdgeResults) {
  EXPECT_EQ(SHTemperature(1e-3f, 2e-4f, 1e-7f, 0.0f), 0.0f);
  EXPECT_EQ(SHTemperature(1e-3f, 2e-4f, 1e-7f, -5.0f), 0.0f);
  EXPECT_EQ(SHResistance(1e-3f, 2e-4f, 1e-7f, 0.0f), -1.0f);
  EXPECT_EQ(SHResistance(1e-3f, 2e-4f, 1e-7f, -1.0f), -1.0f);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SensorMathTest, AllZeroSlotRaisesACatchableException) {
  EXPECT_THROW(SHResistance(0, 0, 0, 300.0f), ESensorMathError);
  EXPECT_THROW(SHResistanceUp(4, 300.0f), ESensorMathError);
  EXPECT_THROW(SHResistanceDown(10, 300.0f), ESensorMathError);
  EXPECT_THROW(SHResistanceUp(11, 300.0f), std::out_of_range);
  EXPECT_THROW(SHResistanceDown(-1, 300.0f), std::out_of_range);
  EXPECT_TRUE(boxes_.empty());  // nothing is shown: the caller's exception hook reports it
}

TEST_F(SensorMathTest, FaultsInTemperatureShowTheErrorBox) {
  EXPECT_EQ(SHTemperature(0, 0, 0, 1000.0f), 0.0f);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "error");
}

TEST_F(SensorMathTest, EqualResistancesLeaveTheSlotZeroWithAnErrorBox) {
  SensorCoefficients[6].k[0] = 1.0f;
  SensorCoefficients[6].k[6] = 2.0f;
  const float T[3] = {213.15f, 293.15f, 398.15f};
  const float R[3] = {5000.0f, 5000.0f, 300.0f};
  EXPECT_FALSE(CalcSHCoefficients(6, T, R));
  for (float k : SensorCoefficients[6].k) EXPECT_EQ(k, 0.0f);
  EXPECT_EQ(SensorCoefficients[6].id, 6u);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Floating point division by zero");

  const float Rneg[3] = {-1.0f, 2000.0f, 300.0f};
  EXPECT_FALSE(CalcSHCoefficients(6, T, Rneg));
  EXPECT_EQ(boxes_.back(), "Invalid floating point operation");
  EXPECT_FALSE(CalcSHCoefficients(kSensorSlotCount, T, R));
}

TEST_F(SensorMathTest, PresetNominalIsWrittenIntoEveryRowIncludingSkippedOnes) {
  ThermistorPresets[3].R[1] = 0.0f;  // skipped for a zero point
  ASSERT_TRUE(CalcPresetCoefficients(4700, ThermistorPresets));
  for (int r = 0; r < kPresetCount; ++r) EXPECT_EQ(ThermistorPresets[r].nominal, 4700) << r;
  EXPECT_EQ(ThermistorPresets[3].A, 0.0f);
  EXPECT_NE(ThermistorPresets[4].A, 0.0f);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SensorMathTest, PresetFailureKeepsEarlierRowsNewAndLaterRowsOld) {
  ThermistorPresets[2].R[0] = ThermistorPresets[2].R[1];  // zero divisor in row 2
  ThermistorPresets[3].A = 42.0f;
  EXPECT_FALSE(CalcPresetCoefficients(1234, ThermistorPresets));
  EXPECT_NE(ThermistorPresets[0].A, 0.0f);
  EXPECT_NE(ThermistorPresets[1].A, 0.0f);
  EXPECT_EQ(ThermistorPresets[2].A, 0.0f);
  EXPECT_EQ(ThermistorPresets[3].A, 42.0f);
  EXPECT_EQ(ThermistorPresets[2].nominal, 1234);
  EXPECT_EQ(ThermistorPresets[3].nominal, 1222);  // not reached
  EXPECT_TRUE(boxes_.empty());                    // this one shows nothing
}

}  // namespace
