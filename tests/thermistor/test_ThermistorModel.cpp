// The thermistor page's computations without a window: type change and range choice, the
// user-defined views, the check and its searches.
#include <gtest/gtest.h>

#include <cmath>

#include "app/common/ProgramGlobals.h"
#include "app/pages/ThermistorModel.h"
#include "app/pages/ThermistorSearch.h"
#include "device/sensor/SensorMath.h"

namespace {
class ThermistorModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSensorTables();
        TemperatureOffset = 0;
        StartupFormatSettings = QLocale::c();
        SetSensorErrorHandler([this](const std::string&) { ++errorBoxes; });
    }
    void TearDown() override
    {
        SetSensorErrorHandler(nullptr);
        TemperatureOffset = 0;
    }
    void Choose(int position, int function = 1)
    {
        model.Controls.Position = position;
        model.Controls.UserFunction = function;
        model.TypeChange();
    }

    float low = 203.0f, high = 403.0f;
    TThermistorModel model{low, high};
    int errorBoxes = 0;
};

TEST_F(ThermistorModelTest, TypeChangeGivesNominalBoundsRangeAndCurve)
{
    struct Case {
        int position;
        double nominal;
        double rlo, rhi;
        uint32_t rmax;
        uint8_t cmd1d;
        double firstR, rStep;
    };
    const Case cases[] = {
        {0, 1000, 731, 1485, 1859, 12, 731, 1},     // Pt 1000 (3.75E-03)
        {2, 100, 74, 149, 465, 14, 74, 1},          // Pt 100: row 12, never the 232-ohm row
        {4, 10000, -1, 995999, 996000, 1, -1, 100}, // NTC 10k: 203 K lies beyond 996000 ohm
    };
    for (const Case& c : cases) {
        Choose(c.position);
        SCOPED_TRACE(c.position);
        EXPECT_EQ(model.Controls.Nominal, c.nominal);
        EXPECT_TRUE(model.Controls.NominalReadOnly);
        if (c.rlo >= 0)
            EXPECT_NEAR(model.View.Rlo, c.rlo, 1);
        EXPECT_NEAR(model.View.Rhi, c.rhi, 0.5);
        EXPECT_EQ(model.ChosenRange.Rmax, c.rmax);
        EXPECT_EQ(model.ChosenRange.CMD1D, c.cmd1d);
        ASSERT_GE(model.View.CurveR.size(), 2);
        if (c.firstR >= 0)
            EXPECT_NEAR(model.View.CurveR.front(), c.firstR, 1);
        EXPECT_DOUBLE_EQ(model.View.CurveR[1] - model.View.CurveR[0], c.rStep);
        EXPECT_LT(model.View.CurveR.back(), model.View.Rhi);
        EXPECT_TRUE(model.View.ChartTitleVisible);
        EXPECT_FALSE(model.View.RangeGroupVisible);
    }
    // Pt 1000: points for 731 to 1484 ohm, the temperature on the axis.
    Choose(0);
    EXPECT_EQ(model.View.CurveR.size(), 1484 - 731 + 1);
    EXPECT_NEAR(model.View.CurveT[size_t(1000 - 731)], 273.15, 0.01);
}

TEST_F(ThermistorModelTest, CurvesFollowTheDisplayUnit)
{
    Choose(0);
    const double kelvin = model.View.CurveT.front();
    TemperatureOffset = kCelsiusOffset;
    Choose(0);
    EXPECT_NEAR(model.View.CurveT.front(), kelvin - 273.15, 1e-3);
    Choose(kUserDefinedPosition, 1);
    ASSERT_FALSE(model.View.CurveT.isEmpty());
    EXPECT_LT(model.View.CurveT.front(), 200);   // user curves move with the unit too
}

TEST_F(ThermistorModelTest, NoRangeSurvivesACurveThatCouldNotBeComputed)
{
    Choose(0);
    ASSERT_NE(model.ChosenRange.I, 0);
    // User-defined points with a zero resistance: the view stops early and chooses nothing.
    ThermistorPresets[6].R[1] = 0;
    Choose(kUserDefinedPosition, 1);
    EXPECT_EQ(model.ChosenRange.I, 0);
    EXPECT_EQ(model.ChosenRange.Rmax, 0u);

    // Two equal resistances: the coefficients fail (error box), nothing chosen, nothing thrown.
    Choose(0);
    ThermistorPresets[6].R[0] = ThermistorPresets[6].R[1] = ThermistorPresets[6].R[2] = 5000;
    EXPECT_NO_THROW(Choose(kUserDefinedPosition, 1));
    EXPECT_EQ(model.ChosenRange.I, 0);
    EXPECT_EQ(errorBoxes, 1);

    // A polynomial whose search finds no resistance (no temperature above 0): no row either.
    Choose(0);
    for (float& c : model.Controls.Poly)
        c = -1;
    Choose(kUserDefinedPosition, 0);
    EXPECT_EQ(model.ChosenRange.I, 0);
}

TEST_F(ThermistorModelTest, UserPointsKeepPresetNominalsAndRedrawTheView)
{
    Choose(kUserDefinedPosition, 1);
    ASSERT_TRUE(model.UserDefined);
    model.Controls.PointR[1] = 3000;
    model.Controls.PointR[0] = 0;   // a zero edit is not stored
    model.UserPointsChanged();
    EXPECT_EQ(ThermistorPresets[6].R[1], 3000.0f);
    EXPECT_EQ(ThermistorPresets[6].R[0], 92476.9f);
    EXPECT_EQ(ThermistorPresets[6].nominal, 3000);
    EXPECT_EQ(ThermistorPresets[0].nominal, 10000);   // presets keep their own
    EXPECT_EQ(ThermistorPresets[5].nominal, 2200);
    EXPECT_NE(SensorCoefficients[10].k[0], 0.0f);
    EXPECT_NE(model.ChosenRange.I, 0);
    EXPECT_FALSE(model.View.CurveR.isEmpty());
}

TEST_F(ThermistorModelTest, NominalEditIsClampedAndRangeEditsFollowTheAmbientRule)
{
    Choose(kUserDefinedPosition, 1);
    model.NominalChanged(0);
    EXPECT_EQ(model.Controls.Nominal, 1);
    model.NominalChanged(2e7);
    EXPECT_EQ(model.Controls.Nominal, 10000000);

    struct Case {
        double from, to;
        bool ambient;
        double toMin, fromMax;
        bool red;
    };
    const Case cases[] = {
        {210, 280, true, 303, 403, false},
        {300, 400, true, 203, 283, false},
        {290, 400, false, 203, 403, true},
        {250, 350, false, 203, 403, false},
        {250, 280, false, 203, 403, true},
    };
    for (const Case& c : cases) {
        model.Controls.From = c.from;
        model.Controls.To = c.to;
        model.Controls.Ambient = c.ambient;
        model.Controls.ToMin = 203;
        model.Controls.FromMax = 403;
        model.RangeLimitsChanged(false);
        EXPECT_EQ(model.Controls.ToMin, c.toMin) << c.from << ".." << c.to;
        EXPECT_EQ(model.Controls.FromMax, c.fromMax) << c.from << ".." << c.to;
        EXPECT_EQ(model.AmbientCaption().contains(QStringLiteral("#FF0000")), c.red) << c.from << ".." << c.to;
    }
}

TEST_F(ThermistorModelTest, CheckConvertsBothWaysInTheDisplayUnit)
{
    struct Case {
        int position;
        double offset;
        double r, t;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, 1000, 0, "at a temperature of 273.15 degrees the resistance is 1000 ohms"},
        {0, 0, 0, 373.15, "at a temperature of 373.15 degrees the resistance is 1375 ohms"},
        {0, kCelsiusOffset, 0, 100, "at a temperature of 100.00 degrees the resistance is 1375 ohms"},
        {0, kCelsiusOffset, 1000, 0, "at a temperature of 0.00 degrees the resistance is 1000 ohms"},
        {4, 0, 10000, 0, "at a temperature of 293.15 degrees the resistance is 10000 ohms"},
        {4, 0, 0, 293.15, "at a temperature of 293.15 degrees the resistance is 10000 ohms"},
        {5, 0, 0, 293.15, "at a temperature of 293.15 degrees the resistance is 2200 ohms"},   // negative C: search
    };
    for (const Case& c : cases) {
        TemperatureOffset = c.offset;
        Choose(c.position);
        EXPECT_EQ(model.Check(c.r, c.t), QString::fromLatin1(c.line)) << c.position << " " << c.r << " " << c.t;
    }
}

TEST_F(ThermistorModelTest, CheckSaysSoWhenNoResistanceGivesTheTemperature)
{
    // A constant polynomial half a kelvin off: every whole ohm is near, no fine point close enough.
    model.Controls.Poly[0] = 300.5f;
    for (int i = 1; i < 6; ++i)
        model.Controls.Poly[i] = 0;
    Choose(kUserDefinedPosition, 0);
    EXPECT_EQ(model.Check(0, 300), QStringLiteral("no resistance up to 996000 ohms gives a temperature of 300.00 degrees"));
}

TEST_F(ThermistorModelTest, SearchEvaluatesEveryFineGridPointAtMostOnce)
{
    long evaluations = 0;
    const auto constant = [&evaluations](float) {
        ++evaluations;
        return 300.5f;
    };
    const TResistanceSearch none = FindResistanceT(constant, 300.0, 1.0, 0.01, 50);
    EXPECT_FALSE(none.Found);
    EXPECT_EQ(none.LastCoarse, 51u);
    // 50 coarse points and the fine grid from 1 to 50 + 10000 ohm once: not 50 walks of 10^6.
    EXPECT_LE(evaluations, 50 + (50 + 10000) * 100);

    // The first fine hit wins and the coarse walk stops at the next near resistance.
    const TResistanceSearch found = FindResistanceT([](float r) { return r * 0.5f; }, 100.0, 1.0, 0.01);
    EXPECT_TRUE(found.Found);
    EXPECT_NEAR(found.Resistance, 199.98, 0.011);
    EXPECT_EQ(found.LastCoarse, 199u);
}
} // namespace
