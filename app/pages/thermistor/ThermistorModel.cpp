/*
 * Computes what the thermistor page shows and what the calibration sends. TypeChange is the
 * central step. From Controls.Position it picks one of four built-in polynomial slots, a
 * Steinhart-Hart preset or the user-defined slot. It then fills SensorCoefficients and the header,
 * finds the resistance span of the temperature range, chooses a measurement range and samples a
 * curve into View. The Show*View, NominalChanged, RangeLimitsChanged and UserPointsChanged
 * handlers rebuild parts of the same state after an edit. Check converts one resistance or one
 * temperature, and ReadConversionSettings with ApplyReadout turns the controller's stored function
 * back into a page state, matching a known type where they can.
 */
#include "app/pages/thermistor/ThermistorModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/common/FormatFloat.h"
#include "app/common/ProgramGlobals.h"
#include "app/pages/shared/CommandRun.h"
#include "app/pages/thermistor/ThermistorSearch.h"
#include "app/ports/DeviceInfo.h"
#include "device/protocol/CKr7700Device.h"
#include "device/sensor/SensorMath.h"

namespace {
// Curves are drawn, not measured: more points than this only slow the page down.
constexpr int kMaxCurvePoints = 10000;

// "0" or "0.00": a value that rounds to zero is shown without a sign.
QString Fixed(double value, int decimals)
{
    // E.g. -0.004 with 2 decimals: round(-0.4) is 0, so the value becomes 0 and shows as "0.00"
    // rather than "-0.00".
    const double scale = std::pow(10.0, decimals);
    if (std::round(value * scale) == 0)
        value = 0;
    return FormatFloat(decimals == 0 ? QStringLiteral("0") : QStringLiteral("0.") + QString(decimals, QLatin1Char('0')), value);
}

const QString kPolyTitle = QStringLiteral(". Thermistor Polynomial Coefficients</b><br><br>");
const QString kPolyFormula = QStringLiteral(
    "<FONT  size=\"8\"><B>Adjustment of parameters of conversion function of resistance into temperature "
    "T=f(R).<br></b>T = A<SUB>0</SUB> + A<SUB>1</SUB>R + A<SUB>2</SUB>R<SUP>2 </SUP>+A<SUB>3</SUB>R<SUP>3</SUP> + "
    "A<SUB>4</SUB>R<SUP>4</SUP> + A<SUB>5</SUB>R<SUP>5</SUP></FONT><br>");
const QString kShTitle = QStringLiteral(". Steinhart and Hart equation</b><br><br>");
const QString kShFormula = QStringLiteral(
    "<FONT  size=\"8\"><B>Adjustment of parameters of conversion function of resistance into temperature "
    "T=f(R).<br></b>1/T = A + B*ln(R) + C*ln(R)<SUP>3</SUP></FONT><br>");

// HTML list of A0 to A5, each in the six-digit exponent form of Exp6.
QString CoefficientList(const float c[6])
{
    QString text = QStringLiteral("</b><ul>");
    for (int i = 0; i < 6; ++i)
        text += QStringLiteral("<li> A%1 = %2</li>").arg(i).arg(Exp6(c[i]));
    return text + QStringLiteral("</ul>");
}

// 1 / (A + B ln R + C ln^3 R) in single precision; NaN where it has no value (no error box:
// the callers loop over thousands of points).
float ShTemperatureQuiet(float a, float b, float c, float r)
{
    // A resistance that is not positive (or NaN) has no logarithm, and a zero denominator has no
    // value. The sum is formed in double, and only the result is narrowed to float.
    if (!(r > 0.0f))
        return std::numeric_limits<float>::quiet_NaN();
    const double l = std::log(static_cast<double>(r));
    const double den = static_cast<double>(a) + b * l + c * l * l * l;
    if (den == 0.0)
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(1.0 / den);
}

bool AllFinite(const float* k, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(k[i]))
            return false;
    return true;
}

// Equal within 1E-4 of the smaller magnitude, or within 1E-4 when that is larger.
bool NearlyEqual(float a, float b)
{
    // E.g. 1000 against 1000.05: the tolerance is max(0.1, 1e-4) = 0.1, so they count as equal.
    // 0.00001 against 0.00009 fall back to 1e-4 and are equal too.
    const double tolerance = std::max(1e-4 * std::min(std::fabs(double(a)), std::fabs(double(b))), 1e-4);
    return std::fabs(double(a) - double(b)) <= tolerance;
}

// Position kFirstPresetSlot maps to row 0 of ThermistorPresets, and later positions follow in
// order.
int PresetRow(int position)
{
    return position - kFirstPresetSlot;
}

QString NoneFound(double tDisplay)
{
    return QStringLiteral("no resistance up to %1 ohms gives a temperature of %2 degrees")
        .arg(kMaxSearchResistance)
        .arg(Fixed(tDisplay, 2));
}
} // namespace

// Names in position order, so TypeChange can take the chart title by Position: four platinum
// types, six preset names, then "User defined".
QStringList ThermistorTypeNames()
{
    QStringList names{QStringLiteral("Pt 1000 (3.75E-03)"), QStringLiteral("Pt 1000 (3.85E-03)"),
                      QStringLiteral("Pt 100 (3.75E-03)"), QStringLiteral("Pt 100 (3.85E-03)")};
    for (int row = 0; row < 6; ++row)
        names << QString::fromLatin1(ThermistorPresets[row].name);
    names << QStringLiteral("User defined");
    return names;
}

// Reads the six coefficients of a channel with 1Bh, one per call. Any failed call or refusal stops
// at once with the reason in Failure. Each reply carries the type too, and replies that disagree
// are an error. Ok is set only for type 3 or 5 with six finite coefficients.
TConversionSettings ReadConversionSettings(CKr7700Device& device, int channel)
{
    TConversionSettings s;
    for (uint8_t i = 0; i < 6; ++i) {
        uint8_t type = 0;
        float k = 0;
        const bool ok = device.ReadThermistorSettings(static_cast<uint8_t>(channel), i, &type, &k);
        if (!ok || (device.GetStatusWord() & 0xFF) != 0) {
            s.Failure = QStringLiteral("Reading coefficient %1 (command 1Bh) failed: %2.\n%3")
                            .arg(i)
                            .arg(CommandFailureText(device), LastErrorText(device.GetErrorFlags(), device.GetStatusWord()));
            return s;
        }
        if (i > 0 && type != s.Type) {
            s.Failure = QStringLiteral("The controller reported conversion types %1 and %2 for one channel.").arg(s.Type).arg(type);
            return s;
        }
        s.Type = type;
        s.K[i] = k;
    }
    if (s.Type != 3 && s.Type != 5) {
        s.Failure = QStringLiteral("Unknown conversion type %1.").arg(s.Type);
        return s;
    }
    if (!AllFinite(s.K, 6)) {
        s.Failure = QStringLiteral("The controller holds coefficients that are not numbers.");
        return s;
    }
    s.Ok = true;
    return s;
}

// The range limits are held by reference, so TypeChange picks up their current values each time
// for the preset types.
TThermistorModel::TThermistorModel(float& rangeMinT, float& rangeMaxT) : rangeMinT_(rangeMinT), rangeMaxT_(rangeMaxT)
{
}

QString TThermistorModel::ChannelText() const
{
    return Controls.Channel == 0 ? QStringLiteral("Channel #1") : QStringLiteral("Channel #2");
}

void TThermistorModel::ClearCurve()
{
    View.CurveT.clear();
    View.CurveR.clear();
}

void TThermistorModel::ChooseRange(double rhi)
{
    // A range only for a resistance the curve really reaches; compared as whole ohms, unsigned.
    if (!std::isfinite(rhi) || !(rhi > 0))
        return;
    // The line the user set through the range table for this sensor is the one the controller
    // uses: the page goes on with it, not with the one it would choose itself.
    const TAppliedRange& a = AppliedRange;
    // The applied line counts only for the same channel and type, and for the user-defined type
    // only with the same function kind.
    if (a.Set && a.Channel == Controls.Channel && a.Position == Controls.Position
        && (a.Position != kUserDefinedPosition || a.UserFunction == Controls.UserFunction)) {
        for (const TMeasureRange& row : MeasureRanges) {
            if (row.I != 0 && row.CMD1D == a.CMD1D) {
                ChosenRange = row;
                return;
            }
        }
    }
    // Clamped before the integer cast, so a huge rhi cannot overflow: e.g. rhi 1234.9 gives limit
    // 1234. Rows are tried from 12 down, and the first whose Rmax exceeds the limit wins; when
    // none does, ChosenRange keeps its value.
    const uint32_t limit = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(std::clamp(rhi, -1e12, 1e12))));
    for (int k = 12; k >= 0; --k) {
        if (MeasureRanges[k].Rmax > limit) {
            ChosenRange = MeasureRanges[k];
            return;
        }
    }
}

void TThermistorModel::PolynomialHeader(const float c[6])
{
    View.Header = QStringLiteral("<b>") + ChannelText() + kPolyTitle + kPolyFormula + CoefficientList(c);
}

void TThermistorModel::SteinhartHartHeader()
{
    View.Header = QStringLiteral("<b>") + ChannelText() + kShTitle + kShFormula + QStringLiteral("<BR>");
}

void TThermistorModel::AbcLines(float a, float b, float c)
{
    View.Header += QStringLiteral("<ul><li> A = %1</li><li> B = %2</li><li> C = %3</li></ul>")
                       .arg(Exp6(a), Exp6(b), Exp6(c));
}

// Samples from rlo cut to whole ohms up to, but not including, rhi. The whole-ohm step keeps about
// kMaxCurvePoints points at most: a span of 25000 gives step 3. An empty or reversed span leaves
// the curve empty.
void TThermistorModel::PlotPolynomial(const float c[6], double rlo, double rhi)
{
    ClearCurve();
    if (!std::isfinite(rlo) || !std::isfinite(rhi))
        return;
    const double first = std::trunc(rlo);
    const double span = rhi - first;
    if (span <= 0)
        return;
    const double step = std::max(1.0, std::ceil(span / kMaxCurvePoints));
    for (double r = first; r < rhi; r += step) {
        View.CurveT.push_back(PolyValue(c, static_cast<float>(r)) + TemperatureOffset);
        View.CurveR.push_back(r);
    }
}

// The step is 10, 50 or 100 ohms by span (over 100000, over 300000). Points with no value are
// skipped, so CurveT and CurveR stay the same length.
void TThermistorModel::PlotSteinhartHart(float a, float b, float c, double rlo, double rhi)
{
    ClearCurve();
    if (!std::isfinite(rlo) || !std::isfinite(rhi))
        return;
    const double span = rhi - rlo;
    const double step = span > 300000 ? 100 : span > 100000 ? 50 : 10;
    for (double r = rlo; r < rhi; r += step) {
        const float t = ShTemperatureQuiet(a, b, c, static_cast<float>(r));
        if (!std::isfinite(t))
            continue;
        View.CurveT.push_back(t + TemperatureOffset);
        View.CurveR.push_back(r);
    }
}

// Rebuilds the page state for Controls.Position. Each row's validity flags come from TableValid by
// the low nibble of its CMD1D, with channel 2 sixteen entries later. The point fields are cleared;
// presets and the user-defined view then copy their points from their preset row.
void TThermistorModel::TypeChange()
{
    for (TMeasureRange& row : MeasureRanges) {
        row.ValidCh1 = TableValid[row.CMD1D & 0x0F];
        row.ValidCh2 = TableValid[16 + (row.CMD1D & 0x0F)];
    }
    // A range belongs to the curve it was chosen for: a new type starts without one.
    ChosenRange = TMeasureRange{};
    const int p = Controls.Position;
    UserDefined = p == kUserDefinedPosition;
    std::fill(std::begin(Controls.PointT), std::end(Controls.PointT), 0.0f);
    std::fill(std::begin(Controls.PointR), std::end(Controls.PointR), 0.0f);

    View.RangeGroupVisible = UserDefined;
    View.FunctionGroupVisible = UserDefined;
    View.PointGroupVisible = UserDefined && Controls.UserFunction == 1;
    View.PolyGroupVisible = UserDefined && Controls.UserFunction == 0;
    View.ChartVisible = !UserDefined;
    View.NominalVisible = !UserDefined;
    View.Placeholder.clear();
    // Preset types take the temperature range from the shared limits; the user-defined type keeps
    // what the user entered.
    if (!UserDefined) {
        Controls.FromMin = rangeMinT_;
        Controls.From = rangeMinT_;
        Controls.To = rangeMaxT_;
        View.TypeBoxHeight = 66;
    } else {
        View.TypeBoxHeight = 180;
    }
    View.Header.clear();
    ClearCurve();
    View.Rlo = View.Rhi = 0;
    Controls.NominalReadOnly = false;

    // Positions 0 and 1 get nominal 1000 ohms and 2 and 3 get 100. Rhi is found from To and Rlo
    // from From, and both feed the range choice and the curve.
    if (p >= 0 && p <= 3) {
        Controls.Nominal = p <= 1 ? 1000 : 100;
        Controls.NominalReadOnly = true;
        const float* c = SensorCoefficients[p].k;
        PolynomialHeader(c);
        View.Rhi = PolyFindMax(static_cast<float>(Controls.To), c);
        View.Rlo = PolyFindFirst(static_cast<float>(Controls.From), c);
        ChooseRange(View.Rhi);
        PlotPolynomial(c, View.Rlo, View.Rhi);
    } else if (p >= kFirstPresetSlot && p < kUserDefinedPosition) {
        const TThermistorPreset& row = ThermistorPresets[PresetRow(p)];
        Controls.Nominal = row.nominal;
        Controls.NominalReadOnly = true;
        SteinhartHartHeader();
        std::copy(std::begin(row.T), std::end(row.T), Controls.PointT);
        std::copy(std::begin(row.R), std::end(row.R), Controls.PointR);
        // Presets fit A, B, C to their three points, and when that fails only the header is shown.
        // To gives Rlo and From gives Rhi. An exception from either search leaves a zero span with
        // no range chosen.
        if (CalcSHCoefficients(p, Controls.PointT, Controls.PointR)) {
            try {
                View.Rlo = SHResistanceUp(p, static_cast<float>(Controls.To));
                View.Rhi = SHResistanceDown(p, static_cast<float>(Controls.From));
                ChooseRange(View.Rhi);
            } catch (const std::exception&) {
                View.Rlo = View.Rhi = 0;
            }
            const float* k = SensorCoefficients[p].k;
            AbcLines(k[0], k[1], k[2]);
            PlotSteinhartHart(k[0], k[1], k[2], View.Rlo, View.Rhi);
        }
    } else if (p == kUserDefinedPosition) {
        if (Controls.UserFunction == 0)
            ShowPolynomialView(p);
        else
            ShowSteinhartHartView(p);
        // The user-defined type shows its chart even though the expanded type box is visible.
        View.ChartVisible = true;
    }

    View.ChartTitleVisible = !UserDefined;
    const QStringList names = ThermistorTypeNames();
    // Positions outside the name list, such as -1, get an empty title.
    View.ChartTitle = p >= 0 && p < names.size() ? names[p] : QString();
}

// Serves the presets and the user-defined position. The range is dropped first, so a point
// resistance that is not positive, a failed fit or a throwing search returns with no range chosen.
void TThermistorModel::ShowSteinhartHartView(int p)
{
    if (p < kFirstPresetSlot || p > kUserDefinedPosition)
        return;
    ChosenRange = TMeasureRange{};
    const TThermistorPreset& row = ThermistorPresets[PresetRow(p)];
    std::copy(std::begin(row.T), std::end(row.T), Controls.PointT);
    std::copy(std::begin(row.R), std::end(row.R), Controls.PointR);
    for (float r : Controls.PointR)
        if (!(r > 0.0f))
            return;
    if (!CalcSHCoefficients(p, Controls.PointT, Controls.PointR))
        return;
    try {
        View.Rlo = SHResistanceUp(p, static_cast<float>(Controls.To));
        View.Rhi = SHResistanceDown(p, static_cast<float>(Controls.From));
    } catch (const std::exception&) {
        return;
    }
    ChooseRange(View.Rhi);
    const float* k = SensorCoefficients[p].k;
    SteinhartHartHeader();
    AbcLines(k[0], k[1], k[2]);
    PlotSteinhartHart(k[0], k[1], k[2], View.Rlo, View.Rhi);
}

// Copies the user's six coefficient fields into SensorCoefficients[p] and draws from them. FromMin
// and ToMax are set to fixed limits here.
void TThermistorModel::ShowPolynomialView(int p)
{
    if (p < 0 || p > kUserDefinedPosition)
        return;
    ChosenRange = TMeasureRange{};
    Controls.FromMin = 203;
    Controls.ToMax = 403;
    float* k = SensorCoefficients[p].k;
    std::copy(std::begin(Controls.Poly), std::end(Controls.Poly), k);
    PolynomialHeader(k);
    View.Rhi = PolyFindMax(static_cast<float>(Controls.To), k);
    View.Rlo = PolyFindFirst(static_cast<float>(Controls.From), k);
    ChooseRange(View.Rhi);
    PlotPolynomial(k, View.Rlo, View.Rhi);
}

// Only nonzero point fields replace the user preset row's points, so a field left at zero keeps
// the row's earlier value. CalcPresetCoefficients then runs on the whole preset table, and the
// user view is redrawn only when it succeeds.
void TThermistorModel::UserPointsChanged()
{
    if (!UserDefined)
        return;
    TThermistorPreset& row = ThermistorPresets[PresetRow(kUserDefinedPosition)];
    for (int i = 0; i < 3; ++i) {
        if (Controls.PointR[i] != 0.0f)
            row.R[i] = Controls.PointR[i];
        if (Controls.PointT[i] != 0.0f)
            row.T[i] = Controls.PointT[i];
    }
    if (Controls.Nominal != 0)
        row.nominal = static_cast<int32_t>(std::trunc(Controls.PointR[1]));
    // Nominal 0: the presets keep their own nominals.
    if (CalcPresetCoefficients(0, ThermistorPresets))
        ShowSteinhartHartView(kUserDefinedPosition);
}

// Clamps to 1 .. 10000000 ohms: 0, a negative value or NaN becomes 1. The whole type is then
// rebuilt.
void TThermistorModel::NominalChanged(double value)
{
    if (!(value > 0))
        value = 1;
    else if (value >= 10000000)
        value = 10000000;
    Controls.Nominal = value;
    TypeChange();
}

// With ambient included, a range wholly below 293 raises ToMin to 303 and a range wholly above it
// lowers FromMax to 283; otherwise both limits are wide. The views are rebuilt only on leaving the
// field, and only for the user-defined type.
void TThermistorModel::RangeLimitsChanged(bool leaving)
{
    TThermistorControls& c = Controls;
    if (c.From < 293 && c.To < 293 && c.Ambient) {
        c.ToMin = 303;
    } else if (c.From > 293 && c.To > 293 && c.Ambient) {
        c.FromMax = 283;
    } else {
        c.ToMin = 203;
        c.FromMax = 403;
    }
    if (leaving && UserDefined) {
        if (c.UserFunction == 0)
            ShowPolynomialView(c.Position);
        else
            ShowSteinhartHartView(c.Position);
    }
}

QString TThermistorModel::AmbientCaption() const
{
    // Red when ambient is excluded and either From is above 283 or To is at most 283: e.g. From
    // 290 turns it red.
    const bool red = !Controls.Ambient && (Controls.From + 10 > 293 || Controls.To + 10 <= 293);
    return red ? QStringLiteral("<FONT color=\"#FF0000\">Include <B>ambient </B>temperature</FONT>")
               : QStringLiteral("<FONT color=\"#3c3c78\">Include <B>ambient </B>temperature</FONT>");
}

// True only for Steinhart-Hart types: the four built-in slots and a user polynomial return false.
bool TThermistorModel::TakesLowLimit() const
{
    const bool polynomial = Controls.Position <= 3 || (Controls.Position == kUserDefinedPosition && Controls.UserFunction == 0);
    return !polynomial;
}

QString TThermistorModel::Check(double r, double tDisplay)
{
    // A nonzero r asks for its temperature; r zero asks for the resistance at tDisplay, which
    // loses its TemperatureOffset first and gets it back for the text.
    const bool resistanceGiven = r != 0;
    double tK = resistanceGiven ? 0.0 : tDisplay - TemperatureOffset;
    const int p = Controls.Position;
    bool found = true;
    auto shSearch = [&](const float* k, double target) {
        return FindResistanceBounded([a = k[0], b = k[1], c = k[2]](float x) { return ShTemperatureQuiet(a, b, c, x); },
                                     [a = k[0], b = k[1], c = k[2]](float lo, float hi) { return ShBounds(a, b, c, lo, hi); },
                                     target, 1.0, 0.001);
    };
    // Polynomials are solved by a bounded search to 0.01.
    if ((p >= 0 && p <= 3) || (p == kUserDefinedPosition && Controls.UserFunction == 0)) {
        const float* c = SensorCoefficients[p].k;
        if (resistanceGiven) {
            tK = PolyValue(c, static_cast<float>(r));
        } else {
            const TResistanceSearch s = FindResistanceBounded([c](float x) { return PolyValue(c, x); },
                                                              [c](float lo, float hi) { return PolyBounds(c, lo, hi); }, tK,
                                                              1.0, 0.01);
            found = s.Found;
            r = s.Resistance;
        }
    } else if (p >= kFirstPresetSlot && p <= kUserDefinedPosition) {
        const bool user = p == kUserDefinedPosition;
        // The user's point fields go into the preset row and are refitted before use, so Check
        // works on the fields as typed.
        if (user) {
            TThermistorPreset& row = ThermistorPresets[PresetRow(p)];
            std::copy(std::begin(Controls.PointT), std::end(Controls.PointT), row.T);
            std::copy(std::begin(Controls.PointR), std::end(Controls.PointR), row.R);
            row.nominal = static_cast<int32_t>(std::trunc(Controls.Nominal));
            ShowSteinhartHartView(p);
        }
        const float* k = SensorCoefficients[p].k;
        if (resistanceGiven) {
            tK = ShTemperatureQuiet(k[0], k[1], k[2], static_cast<float>(r));
        } else {
            float closed = 0;
            try {
                closed = SHResistance(k[0], k[1], k[2], static_cast<float>(tK));
            } catch (const std::exception&) {
                closed = 0;
            }
            r = closed;
            // The closed form comes first. A search (to 0.001) follows only when it gives no
            // positive value, or for the user type only when it gives exactly 0. When that search
            // fails, a positive closed value still counts as found.
            if (user ? closed == 0.0f : !(closed > 0.0f)) {
                const TResistanceSearch s = shSearch(k, tK);
                if (s.Found)
                    r = s.Resistance;
                else
                    found = closed > 0.0f;
            }
        }
    } else {
        // A position outside all types reports 0 ohms at a temperature of TemperatureOffset.
        r = 0;
        tK = 0;
    }
    const double shown = tK + TemperatureOffset;
    if (!found)
        return NoneFound(shown);
    return QStringLiteral("at a temperature of %1 degrees the resistance is %2 ohms").arg(Fixed(shown, 2), Fixed(r, 0));
}

const float* TThermistorModel::SlotCoefficients() const
{
    const int p = Controls.Position;
    // Null when no sensor slot belongs to the position, as for -1.
    return p >= 0 && p < kSensorSlotCount ? SensorCoefficients[p].k : nullptr;
}

int TThermistorModel::ConversionDegree() const
{
    // 5 for the polynomial types (slots 0 to 3 and a user polynomial), 3 for Steinhart-Hart, 0
    // when no type is chosen; Run writes it as the conversion type.
    const int p = Controls.Position;
    if (p < 0)
        return 0;
    if (p <= 3 || (p == kUserDefinedPosition && Controls.UserFunction == 0))
        return 5;
    return 3;
}

void TThermistorModel::ApplyReadout(const TConversionSettings& s, const QString& unitLabel)
{
    const QString channel = QStringLiteral("<b>Channel #%1").arg(Controls.Channel + 1);
    if (!s.Ok) {
        // Nothing is known about the controller's function: the page keeps what it shows.
        View.ReadoutNote = channel + QStringLiteral(". The current thermistor settings could not be read.</b><br>")
                           + s.Failure.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        return;
    }
    // A readout that matches a known type selects it and lets TypeChange redraw. Otherwise it
    // becomes the user-defined type with the coefficients as read.
    View.ReadoutNote.clear();
    Controls.Position = -1;
    View.Placeholder = QStringLiteral("Current Thermistor settings");
    View.RangeGroupVisible = View.PointGroupVisible = View.PolyGroupVisible = View.FunctionGroupVisible = false;
    View.ChartVisible = false;
    View.TypeBoxHeight = 66;
    ClearCurve();
    const float* k = s.K;
    if (s.Type == 5) {
        View.Header = channel + kPolyTitle + kPolyFormula;
        // Resistance at 273.15 for the title of an unmatched polynomial; the search runs before
        // matching.
        const TResistanceSearch r0 =
            FindResistanceBounded([k](float x) { return PolyValue(k, x); },
                                  [k](float lo, float hi) { return PolyBounds(k, lo, hi); }, 273.15, 1.0, 0.01);
        // Slots 0 to 3 match only when all six coefficients pass NearlyEqual.
        for (int slot = 0; slot <= 3; ++slot) {
            bool all = true;
            for (int i = 0; i < 6 && all; ++i)
                all = NearlyEqual(k[i], SensorCoefficients[slot].k[i]);
            if (all) {
                Controls.Position = slot;
                View.Placeholder.clear();
                TypeChange();
                return;
            }
        }
        std::copy(k, k + 6, SensorCoefficients[kUserDefinedPosition].k);
        std::copy(k, k + 6, Controls.Poly);
        Controls.UserFunction = 0;
        Controls.Position = kUserDefinedPosition;
        UserDefined = true;
        // The unmatched curve runs from 1 ohm to twice the search's last coarse point, with a
        // whole-ohm step that keeps about kMaxCurvePoints points at most.
        const double end = 2.0 * r0.LastCoarse;
        const double step = std::max(1.0, std::ceil(end / kMaxCurvePoints));
        for (double x = 1; x < end; x += step) {
            View.CurveT.push_back(PolyValue(k, static_cast<float>(x)) + TemperatureOffset);
            View.CurveR.push_back(x);
        }
        const QString at = QStringLiteral("R = %1 [Ohm] at T = %2%3")
                               .arg(static_cast<qint64>(std::trunc(r0.Resistance)))
                               .arg(FormatFloat(QStringLiteral("0.00 "), TemperatureOffset + 273.15), unitLabel);
        View.ChartTitle = at;
        View.Header += QStringLiteral("<br><b>") + at + QStringLiteral("</b><br>");
        if (!r0.Found)
            View.Header += NoneFound(TemperatureOffset + 273.15) + QStringLiteral("<br>");
        View.Header += CoefficientList(k);
    } else {
        const TResistanceSearch r20 = FindResistanceBounded(
            [a = k[0], b = k[1], c = k[2]](float x) { return ShTemperatureQuiet(a, b, c, x); },
            [a = k[0], b = k[1], c = k[2]](float lo, float hi) { return ShBounds(a, b, c, lo, hi); }, 293.15, 1.0,
            0.00001);
        SteinhartHartHeader();
        // The presets' coefficients are recomputed first, then A, B, C must agree within 1e-10.
        CalcPresetCoefficients(0, ThermistorPresets);
        for (int e = 0; e < kPresetCount; ++e) {
            const TThermistorPreset& row = ThermistorPresets[e];
            if (std::fabs(row.A - k[0]) <= 1e-10 && std::fabs(row.B - k[1]) <= 1e-10 && std::fabs(row.C - k[2]) <= 1e-10) {
                Controls.Position = e + kFirstPresetSlot;
                View.Placeholder.clear();
                TypeChange();
                return;
            }
        }
        // From 99600 ohms downward in steps of 10 until a temperature exceeds 403; points with no
        // value are skipped.
        for (double r = 99600; r > 0; r -= 10) {
            const float t = ShTemperatureQuiet(k[0], k[1], k[2], static_cast<float>(r));
            if (!std::isfinite(t))
                continue;
            View.CurveT.push_back(t + TemperatureOffset);
            View.CurveR.push_back(r);
            if (t > 403)
                break;
        }
        std::copy(k, k + 6, SensorCoefficients[kUserDefinedPosition].k);
        // The seventh entry of the slot is zeroed; the controller supplies only six.
        SensorCoefficients[kUserDefinedPosition].k[6] = 0;
        Controls.UserFunction = 1;
        Controls.Position = kUserDefinedPosition;
        UserDefined = true;
        View.ChartTitle = QStringLiteral("User defined");
        // The nominal of an unmatched Steinhart-Hart function is the resistance found at 293.15,
        // cut to whole ohms. It goes into the user preset row too.
        const int32_t nominal = static_cast<int32_t>(std::trunc(r20.Resistance));
        Controls.Nominal = nominal;
        ThermistorPresets[PresetRow(kUserDefinedPosition)].nominal = nominal;
        if (!r20.Found)
            View.Header += NoneFound(TemperatureOffset + 293.15) + QStringLiteral("<br>");
        AbcLines(k[0], k[1], k[2]);
    }
    View.Placeholder.clear();
    View.NominalVisible = Controls.Position != kUserDefinedPosition;
    View.ChartTitleVisible = true;
    View.ChartVisible = true;
}

// Exponent form with six decimals, used for every coefficient shown or reported.
QString Exp6(double value)
{
    return FormatFloat(QStringLiteral("0.000000e+00"), value);
}
