// The rows of the thermistor range table window: validity, the controller's present line, the
// temperature limits and the choice of a line.
#include <gtest/gtest.h>

#include <cmath>

#include "app/common/ProgramGlobals.h"
#include "device/sensor/SensorMath.h"
#include "windows/thermistor/ThermistorRangeRows.h"

namespace {
class RangeRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSensorTables();
        TemperatureOffset = 0;
    }
    void TearDown() override { TemperatureOffset = 0; }
    TThermistorRangeRows rows;
    std::array<uint8_t, 32> valid{};
};

TEST_F(RangeRowsTest, ControllersTableAndPresentSettingMarkTheRows)
{
    struct Case {
        int channel;
        uint8_t current, gain;
        bool tableRead;
        int chosen;   // NN marked chosen, 0 none
    };
    // Channel 2: flags 17..23 and 25..31 set, 16 and 24 set too (they must not make rows 1, 9 valid).
    for (int i = 16; i < 32; ++i)
        valid[size_t(i)] = 1;
    valid[20] = 0;   // channel 2, line 4 (row 5) has no data
    const Case cases[] = {
        {1, 0, 3, true, 4},      // PGA 8, I 1
        {1, 1, 7, true, 16},     // PGA 128, I 84
        {1, 0, 4, true, 0},      // row 5 is not valid: nothing marked
        {1, 255, 255, true, 0},  // the reads failed
        {1, 0, 0, true, 0},      // gain code 0 (2^0 = 1) matches nothing
        {1, 0, 9, true, 0},      // gain code outside 1..7
        {0, 0, 3, true, 0},      // channel 1 has no valid line at all
        {0, 0, 3, false, 4},     // table not read: every real line valid
    };
    for (const Case& c : cases) {
        TRangeChoice choice;
        choice.Channel = c.channel;
        choice.SensorType = 0;
        choice.CurrentCode = c.current;
        choice.GainCode = c.gain;
        rows.Fill(choice, c.tableRead, valid);
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " gain " << int(c.gain));
        EXPECT_EQ(rows.ChosenRow(), c.chosen);
        EXPECT_FALSE(rows.Rows[0].Valid);
        EXPECT_FALSE(rows.Rows[8].Valid);
        EXPECT_EQ(rows.Rows[0].Check, 2);
        EXPECT_EQ(rows.Rows[8].Check, 2);
        for (const TRangeRow& row : rows.Rows)
            if (!row.Valid) {
                EXPECT_EQ(row.MinT, kRangeEmpty);
                EXPECT_EQ(row.MaxT, kRangeEmpty);
            }
    }
}

TEST_F(RangeRowsTest, TemperatureLimitsFollowTheSensorKind)
{
    TRangeChoice choice;
    choice.Channel = 0;
    choice.SensorType = 0;   // Pt 1000: the highest temperature at Rmax
    rows.Fill(choice, false, valid);
    const TRangeRow& row13 = rows.Rows[12];   // 1859 ohm
    EXPECT_EQ(row13.MinT, kRangeEmpty);
    EXPECT_NEAR(row13.MaxT, PolyValue(SensorCoefficients[0].k, 1859.0f), 1e-3);
    EXPECT_LT(rows.Rows[15].MaxT, rows.Rows[12].MaxT);   // smaller Rmax, lower maximum

    // A thermistor: the lowest temperature; a user polynomial counts as a polynomial.
    const float T[3] = {213.15f, 293.15f, 398.15f}, R[3] = {1070319, 10000, 374};
    ASSERT_TRUE(CalcSHCoefficients(4, T, R));
    choice.SensorType = 4;
    rows.Fill(choice, false, valid);
    EXPECT_EQ(rows.Rows[1].MaxT, kRangeEmpty);
    EXPECT_GT(rows.Rows[1].MinT, 200);
    for (int i = 0; i < 6; ++i)
        SensorCoefficients[10].k[i] = SensorCoefficients[0].k[i];
    choice.SensorType = 10;
    choice.UserFunction = 0;
    rows.Fill(choice, false, valid);
    EXPECT_NEAR(rows.Rows[12].MaxT, row13.MaxT, 1e-3);

    // Not usable: zero coefficients give no number, a Celsius display keeps real temperatures.
    choice.SensorType = 9;   // slot still zero
    rows.Fill(choice, false, valid);
    for (const TRangeRow& row : rows.Rows)
        EXPECT_EQ(row.MinT, kRangeEmpty);
    TemperatureOffset = kCelsiusOffset;
    choice.SensorType = 0;
    rows.Fill(choice, false, valid);
    EXPECT_NEAR(rows.Rows[15].MaxT, PolyValue(SensorCoefficients[0].k, 232.0f) - 273.15, 1e-3);
    EXPECT_LT(rows.Rows[15].MaxT, 0);   // below 0 °C and still shown
}

TEST_F(RangeRowsTest, ChoosingMovesTheMarkOnlyToValidRows)
{
    TRangeChoice choice;
    choice.Channel = 0;
    choice.CurrentCode = 0;
    choice.GainCode = 3;
    rows.Fill(choice, false, valid);
    ASSERT_EQ(rows.ChosenRow(), 4);
    EXPECT_FALSE(rows.SelectRangeRow(9));   // grey row: nothing changes
    EXPECT_EQ(rows.ChosenRow(), 4);
    EXPECT_TRUE(rows.SelectRangeRow(12));
    EXPECT_EQ(rows.ChosenRow(), 12);
    EXPECT_EQ(rows.Rows[3].Check, 0);
    EXPECT_EQ(rows.Rows[11].CMD1D, QStringLiteral("0B"));
}
} // namespace
