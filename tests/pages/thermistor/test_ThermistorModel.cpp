// The thermistor page's computations without a window: type change and range choice, the
// user-defined views, the check and its searches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/common/ProgramGlobals.h"
#include "app/pages/thermistor/ThermistorModel.h"
#include "app/pages/thermistor/ThermistorSearch.h"
#include "device/sensor/SensorMath.h"

namespace {
class ThermistorModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests write into ThermistorPresets[6] and read SensorCoefficients, both shared
        // beyond one test, so both are reset before each test.
        ResetSensorTables();
        // With an offset of 0 the curves and the check work in kelvin: Pt 1000 at 1000 ohm reads
        // 273.15, and with kCelsiusOffset it reads 0.00.
        TemperatureOffset = 0;
        // The C locale prints a dot as the decimal separator, which the expected check strings
        // such as "100.00" need.
        StartupFormatSettings = QLocale::c();
        // The handler counts error boxes instead of showing them, so a test can assert how many
        // failures were reported.
        SetSensorErrorHandler([this](const std::string&) { ++errorBoxes; });
    }
    void TearDown() override
    {
        // The handler captures this, so it is removed before the fixture goes away.
        SetSensorErrorHandler(nullptr);
        TemperatureOffset = 0;
    }
    // UserFunction 0 takes the polynomial in Controls.Poly, and 1 takes the user points kept in
    // ThermistorPresets[6]. TypeChange recomputes the nominal, view, curve and chosen range from
    // both controls.
    void Choose(int position, int function = 1)
    {
        model.Controls.Position = position;
        model.Controls.UserFunction = function;
        model.TypeChange();
    }

    // Members are initialised in declaration order, so low and high exist before model is built
    // from them; they are the 203 to 403 K span the range edits start from.
    float low = 203.0f, high = 403.0f;
    TThermistorModel model{low, high};
    int errorBoxes = 0;
};

TEST_F(ThermistorModelTest, TypeChangeGivesNominalBoundsRangeAndCurve)
{
    // A negative rlo or firstR means that value is not checked. rStep is the gap between the first
    // two curve resistances.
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
        // For the NTC 10k no lower resistance exists inside the search, so the case gives -1 and
        // this check is skipped.
        if (c.rlo >= 0)
            EXPECT_NEAR(model.View.Rlo, c.rlo, 1);
        EXPECT_NEAR(model.View.Rhi, c.rhi, 0.5);
        EXPECT_EQ(model.ChosenRange.Rmax, c.rmax);
        EXPECT_EQ(model.ChosenRange.CMD1D, c.cmd1d);
        // At least two points are needed before CurveR[1] is read.
        ASSERT_GE(model.View.CurveR.size(), 2);
        if (c.firstR >= 0)
            EXPECT_NEAR(model.View.CurveR.front(), c.firstR, 1);
        EXPECT_DOUBLE_EQ(model.View.CurveR[1] - model.View.CurveR[0], c.rStep);
        // The curve stops short of Rhi, the resistance at the upper temperature.
        EXPECT_LT(model.View.CurveR.back(), model.View.Rhi);
        EXPECT_TRUE(model.View.ChartTitleVisible);
        EXPECT_FALSE(model.View.RangeGroupVisible);
    }
    // Pt 1000: points for 731 to 1484 ohm, the temperature on the axis.
    Choose(0);
    // The curve has one point per whole ohm from 731 to 1484, which is 754 points; the page test
    // expects the same count.
    EXPECT_EQ(model.View.CurveR.size(), 1484 - 731 + 1);
    // Index 1000 - 731 = 269 is the point at 1000 ohm, where Pt 1000 is at 273.15 K.
    EXPECT_NEAR(model.View.CurveT[size_t(1000 - 731)], 273.15, 0.01);
}

TEST_F(ThermistorModelTest, CurvesFollowTheDisplayUnit)
{
    Choose(0);
    const double kelvin = model.View.CurveT.front();
    // The curve is rebuilt by Choose after the offset changes; each point then moves down by
    // 273.15.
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
    // A row is chosen first, so the zero checked afterwards shows that the failed curve cleared
    // it.
    ASSERT_NE(model.ChosenRange.I, 0);
    // User-defined points with a zero resistance: the view stops early and chooses nothing.
    ThermistorPresets[6].R[1] = 0;
    Choose(kUserDefinedPosition, 1);
    EXPECT_EQ(model.ChosenRange.I, 0);
    EXPECT_EQ(model.ChosenRange.Rmax, 0u);

    // Two equal resistances: the coefficients fail (error box), nothing chosen, nothing thrown.
    Choose(0);
    // Choose(0) just before gives a chosen row again. Three equal resistances make the coefficient
    // calculation fail, which should show exactly one error box and throw nothing.
    ThermistorPresets[6].R[0] = ThermistorPresets[6].R[1] = ThermistorPresets[6].R[2] = 5000;
    EXPECT_NO_THROW(Choose(kUserDefinedPosition, 1));
    EXPECT_EQ(model.ChosenRange.I, 0);
    EXPECT_EQ(errorBoxes, 1);

    // A polynomial whose search finds no resistance (no temperature above 0): no row either.
    Choose(0);
    for (float& c : model.Controls.Poly)
        c = -1;
    // With every coefficient at -1 the polynomial stays negative for positive resistances, so the
    // search finds nothing.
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
    // R[0] keeps its earlier value of 92476.9 because the zero edit was dropped.
    EXPECT_EQ(ThermistorPresets[6].R[0], 92476.9f);
    // The user row's nominal becomes the edited R[1], 3000, while rows 0 and 5 keep 10000 and
    // 2200.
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
    // The nominal is clamped to 1..10000000: 0 becomes 1 and 2e7 becomes 10000000.
    model.NominalChanged(0);
    EXPECT_EQ(model.Controls.Nominal, 1);
    model.NominalChanged(2e7);
    EXPECT_EQ(model.Controls.Nominal, 10000000);

    struct Case {
        double from, to;
        bool ambient;
        // These are the ToMin and FromMax expected after the edit; red says whether the ambient
        // caption is drawn in red.
        double toMin, fromMax;
        bool red;
    };
    // With Ambient set, a To below 303 raises ToMin to 303, and a From above 283 lowers FromMax to
    // 283. Without Ambient the limits stay at 203/403, and the caption turns red when From is
    // above 283 (290..400) or To is below 303 (250..280).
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
        // The limits are set back each time, so every row starts from 203 and 403 rather than the
        // previous row's result.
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
    // A nonzero r is converted to a temperature; r = 0 converts t to a resistance instead. Both
    // directions use the display unit, so with kCelsiusOffset 100 means 373.15 K and gives 1375
    // ohms.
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
    // Only Poly[0] is nonzero, so every resistance gives 300.5.
    for (int i = 1; i < 6; ++i)
        model.Controls.Poly[i] = 0;
    Choose(kUserDefinedPosition, 0);
    // 996000 ohm is the upper end of the search.
    EXPECT_EQ(model.Check(0, 300), QStringLiteral("no resistance up to 996000 ohms gives a temperature of 300.00 degrees"));
}

TEST_F(ThermistorModelTest, SearchEvaluatesEveryFineGridPointAtMostOnce)
{
    long evaluations = 0;
    // The constant 300.5 lies within the coarse tolerance 1.0 of the target 300 at every
    // resistance but never within the fine tolerance 0.01.
    const auto constant = [&evaluations](float) {
        ++evaluations;
        return 300.5f;
    };
    const TResistanceSearch none = FindResistanceT(constant, 300.0, 1.0, 0.01, 50);
    EXPECT_FALSE(none.Found);
    // No near resistance stops the walk, so it runs past maxR = 50 and ends at 51.
    EXPECT_EQ(none.LastCoarse, 51u);
    // 50 coarse points and the fine grid from 1 to 50 + 10000 ohm once: not 50 walks of 10^6.
    EXPECT_LE(evaluations, 50 + (50 + 10000) * 100);

    // The first fine hit wins and the coarse walk stops at the next near resistance.
    const TResistanceSearch found = FindResistanceT([](float r) { return r * 0.5f; }, 100.0, 1.0, 0.01);
    // For r/2 against 100, coarse points 198..202 are near. The fine walk from 198.00 in steps of
    // 0.01 first meets |y/2 - 100| <= 0.01 at 199.98, and the next near coarse point, 199, then
    // ends the walk.
    EXPECT_TRUE(found.Found);
    EXPECT_NEAR(found.Resistance, 199.98, 0.011);
    EXPECT_EQ(found.LastCoarse, 199u);
}
} // namespace

namespace {
// The walk as it was before stretches could be skipped: the reference the faster walk must agree
// with point for point.
template <typename F>
TResistanceSearch ReferenceSearch(F&& f, double target, double coarseTolerance, double fineTolerance, uint32_t maxR)
{
    TResistanceSearch result;
    // nextFine is the first fine point, in hundredths of an ohm, not yet evaluated. Windows of
    // consecutive near resistances overlap, and it keeps each point from being walked twice.
    uint64_t nextFine = 0;
    uint32_t x = 1;
    // If nothing breaks, x ends at maxR + 1, and that becomes LastCoarse.
    for (; x <= maxR; ++x) {
        const float t = f(static_cast<float>(x));
        // The negated <= treats a NaN temperature as not near, since every comparison with NaN is
        // false.
        if (!(std::abs(static_cast<double>(t) - target) <= coarseTolerance))
            continue;
        // Once a fine point has been found, the next near coarse resistance stops the walk, so
        // LastCoarse is that resistance.
        if (result.Found)
            break;
        // The fine window runs from x to x + 10000 ohm in steps of 0.01, counted in hundredths. 64
        // bits keep (x + 10000) * 100 from overflowing for any 32-bit x.
        const uint64_t first = static_cast<uint64_t>(x) * 100;
        const uint64_t end = (static_cast<uint64_t>(x) + 10000) * 100;
        // The window skips what earlier windows covered: after a window from x = 5 (ending at
        // 1000500), the window from x = 6 starts at k = 1000500 - 600.
        uint64_t k = first < nextFine ? nextFine - first : 0;
        for (; first + k < end; ++k) {
            // The step is added in double and then rounded to float, so a grid point is the
            // nearest single-precision value to x + 0.01k.
            const float y = static_cast<float>(static_cast<double>(x) + 0.01 * static_cast<double>(k));
            const float ty = f(y);
            if (std::abs(static_cast<double>(ty) - target) <= fineTolerance) {
                result.Found = true;
                result.Resistance = y;
                break;
            }
        }
        // A window without a hit marks every point up to its end as done; a hit marks only up to
        // the hit.
        if (!result.Found)
            nextFine = end;
        else
            nextFine = first + k + 1;
    }
    result.LastCoarse = x;
    return result;
}

// Evaluates the Steinhart and Hart form 1 / (a + b ln r + c ln^3 r) in double, giving NaN where
// the denominator is exactly zero.
float ShValue(float a, float b, float c, float r)
{
    const double l = std::log(static_cast<double>(r));
    const double den = static_cast<double>(a) + b * l + c * l * l * l;
    return den == 0.0 ? std::nanf("") : static_cast<float>(1.0 / den);
}

// The searches of the readout and the check skip stretches their function cannot meet the
// tolerance in: every answer stays the one the point-by-point walk gives, and a function that
// hovers near the target without meeting it costs a small part of the evaluations.
TEST(ThermistorSearchBounds, SameAnswersAsThePointByPointWalk)
{
    ResetSensorTables();
    // The Pt 1000 and Pt 100 coefficients read below from SensorCoefficients[1] and [3] are taken
    // after this call.
    CalcPresetCoefficients(0, ThermistorPresets);
    struct Case {
        const char* name;
        bool steinhart;
        float k[6];
        double target, coarse, fine;
        uint32_t maxR;
    };
    const float* pt1000 = SensorCoefficients[1].k;
    const float* pt100 = SensorCoefficients[3].k;
    // Both helpers fix the coarse tolerance at 1.0. Polynomial cases copy six coefficients, and
    // Steinhart and Hart cases use the first three.
    auto poly = [](const char* name, const float* k, double target, double fine, uint32_t maxR) {
        return Case{name, false, {k[0], k[1], k[2], k[3], k[4], k[5]}, target, 1.0, fine, maxR};
    };
    auto sh = [](const char* name, float a, float b, float c, double target, double fine, uint32_t maxR) {
        return Case{name, true, {a, b, c, 0, 0, 0}, target, 1.0, fine, maxR};
    };
    const float constant[6] = {300.5f, 0, 0, 0, 0, 0};
    const float near[6] = {300.005f, 0, 0, 0, 0, 0};
    const float slope[6] = {299.5f, 1e-5f, 0, 0, 0, 0};
    const float falling[6] = {400.0f, -0.01f, 0, 0, 0, 0};
    const float wavy[6] = {300.0f, 0.02f, -2e-6f, 5e-11f, 0, 0};
    std::vector<Case> cases = {
        poly("constant half a kelvin off", constant, 300.0, 0.01, 30000),
        poly("constant within the fine tolerance", near, 300.0, 0.01, 996000),
        poly("slow rise through the target", slope, 300.0, 0.01, 80000),
        poly("falling line", falling, 300.0, 0.01, 996000),
        poly("cubic with cancelling terms", wavy, 305.0, 0.01, 996000),
        poly("Pt1000 at 0 degC", pt1000, 273.15, 0.01, 996000),
        poly("Pt1000 at 100 degC", pt1000, 373.15, 0.01, 996000),
        poly("Pt100 at -70 degC", pt100, 203.15, 0.01, 996000),
        poly("Pt100 out of reach", pt100, 2000.0, 0.01, 996000),
        sh("constant a third of a kelvin off", 1.0f / 293.5f, 0, 0, 293.15, 0.00001, 30000),
        sh("constant at the target", 1.0f / 293.15f, 0, 0, 293.15, 0.00001, 996000),
        sh("denominator through zero", -0.01f, 0.001f, 0, 293.15, 0.001, 60000),
        sh("negative temperatures", -0.004f, 0.0001f, 0, 293.15, 0.001, 30000),
    };
    // Each of the six presets adds two cases, at 293.15 with a fine tolerance of 0.00001 and at
    // 250 with 0.001, making 25 cases in all.
    for (int row = 0; row < 6; ++row) {
        const TThermistorPreset& p = ThermistorPresets[row];
        cases.push_back(sh(p.name, p.A, p.B, p.C, 293.15, 0.00001, 996000));
        cases.push_back(sh(p.name, p.A, p.B, p.C, 250.0, 0.001, 996000));
    }
    int found = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.target));
        long evaluations = 0;
        const float* k = c.k;
        // One counter serves both searches; it is saved as walked and reset before the bounded
        // search runs.
        auto f = [&](float r) {
            ++evaluations;
            return c.steinhart ? ShValue(k[0], k[1], k[2], r) : PolyValue(k, r);
        };
        // The bounds give FindResistanceBounded the lowest and highest temperature of a stretch,
        // so it can skip stretches that cannot meet the tolerance.
        auto bounds = [&](float lo, float hi) {
            return c.steinhart ? ShBounds(k[0], k[1], k[2], lo, hi) : PolyBounds(k, lo, hi);
        };
        const TResistanceSearch want = ReferenceSearch(f, c.target, c.coarse, c.fine, c.maxR);
        const long walked = evaluations;
        found += want.Found ? 1 : 0;
        evaluations = 0;
        const TResistanceSearch got = FindResistanceBounded(f, bounds, c.target, c.coarse, c.fine, c.maxR);
        EXPECT_EQ(got.Found, want.Found);
        // Resistances are compared exactly: the bounded search must land on the same grid point as
        // the reference.
        EXPECT_EQ(got.Resistance, want.Resistance);
        EXPECT_EQ(got.LastCoarse, want.LastCoarse);
        EXPECT_LE(evaluations, walked);
        // For a constant with no answer, fewer than 2 * maxR evaluations means the fine windows
        // were skipped, while the reference walks them.
        if (std::string(c.name).rfind("constant", 0) == 0 && !want.Found)
            EXPECT_LT(evaluations, 2 * long(c.maxR)) << "the hovering constant walks only its coarse points, not "
                                                     << walked;
    }
    // Of the 25 cases, 18 have a resistance both walks must agree on.
    EXPECT_EQ(found, 18) << "most cases have an answer to agree on";
}

TEST(ThermistorSearchBounds, BoundsHoldEveryPoint)
{
    // The bounds hold the function at every single-precision resistance of a stretch, the ends
    // included, and say nothing where the function has a pole.
    const float pt[6] = {34.3351f, 0.1854357f, 0.0001058491f, -8.082131e-08f, 3.395362e-11f, -5.603e-15f};
    // Each stretch is 2.55 ohm wide, taken at four places from 1 ohm up to 400000 ohm.
    for (float lo : {1.0f, 997.3f, 35000.0f, 400000.0f}) {
        const float hi = lo + 2.55f;
        const TTemperatureBounds b = PolyBounds(pt, lo, hi);
        ASSERT_TRUE(b.Known);
        // nextafter toward 2 * hi steps to the next larger float, so every single-precision
        // resistance in [lo, hi] is checked.
        for (float r = lo; r <= hi; r = std::nextafter(r, 2 * hi)) {
            const float t = PolyValue(pt, r);
            ASSERT_GE(t, b.Low) << r;
            ASSERT_LE(t, b.High) << r;
        }
    }
    const float a = 1.129e-3f, bb = 2.341e-4f, c = 8.775e-8f;
    for (float lo : {1.0f, 1000.0f, 99600.0f}) {
        const float hi = lo + 2.55f;
        const TTemperatureBounds b = ShBounds(a, bb, c, lo, hi);
        ASSERT_TRUE(b.Known);
        for (float r = lo; r <= hi; r = std::nextafter(r, 2 * hi)) {
            const float t = ShValue(a, bb, c, r);
            ASSERT_GE(t, b.Low) << r;
            ASSERT_LE(t, b.High) << r;
        }
    }
    // -0.01 + 0.001 ln r is zero at ln r = 10, which is r of about 22026.5, inside 22025..22028.
    EXPECT_FALSE(ShBounds(-0.01f, 0.001f, 0, 22025.0f, 22028.0f).Known) << "the denominator is zero at e^10";
    // 1e30 times 1000^5 is 1e45, beyond the float range of about 3.4e38, and the test expects no
    // bounds there.
    const float huge[6] = {0, 0, 0, 0, 0, 1e30f};
    EXPECT_FALSE(PolyBounds(huge, 1000.0f, 1002.0f).Known);
}
} // namespace
