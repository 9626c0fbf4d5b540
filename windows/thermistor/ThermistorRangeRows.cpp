/*
 * Builds and refreshes the sixteen rows of the thermistor range table from a fixed table of
 * designed resistance, current and gain values. The constructor fills each row from that table.
 * Fill then takes one channel's sensor and codes and works out which rows are valid, which row
 * matches the controller's current and gain codes, and the temperature each row's resistance
 * reaches. SelectRangeRow and ChosenRow then move and read the single chosen mark, using the Check
 * values 0, 1 and 2.
 */
#include "windows/thermistor/ThermistorRangeRows.h"

#include <cmath>

#include "app/common/ProgramGlobals.h"
#include "device/sensor/SensorMath.h"

namespace {
struct Designed {
    int R, I, PGA, CMD33, CMD19;
};
// Rows 1 and 9 (zeros) stand for line codes 0 and 8, which measure nothing.
constexpr Designed kDesigned[16] = {
    {0, 0, 0, 0, 0},          {996000, 1, 2, 0, 1},   {622500, 1, 4, 0, 2},  {311250, 1, 8, 0, 3},
    {155625, 1, 16, 0, 4},    {77813, 1, 32, 0, 5},   {38906, 1, 64, 0, 6},  {19453, 1, 128, 0, 7},
    {0, 0, 0, 0, 0},          {11896, 84, 2, 1, 1},   {7435, 84, 4, 1, 2},   {3718, 84, 8, 1, 3},
    {1859, 84, 16, 1, 4},     {929, 84, 32, 1, 5},    {465, 84, 64, 1, 6},   {232, 84, 128, 1, 7},
};
} // namespace

TThermistorRangeRows::TThermistorRangeRows()
{
    for (int i = 0; i < 16; ++i) {
        TRangeRow& row = Rows[i];
        row.NN = i + 1;
        row.Placeholder = i == 0 || i == 8;
        row.R = kDesigned[i].R;
        row.I = kDesigned[i].I;
        row.PGA = kDesigned[i].PGA;
        row.CMD33 = kDesigned[i].CMD33;
        row.CMD19 = kDesigned[i].CMD19;
        // CMD1D is the row's line code in two upper-case hex digits: row 11 (index 10) gives "0A".
        row.CMD1D = row.Placeholder ? QString() : QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
        row.Valid = !row.Placeholder;
        row.Check = row.Valid ? 0 : 2;
    }
}

double TThermistorRangeRows::RangeTemperature(int s, int userFunction, double r)
{
    const float R = static_cast<float>(r);
    // Positions 0 to 3, and position 10 with user function 0, use the polynomial in R.
    if ((s >= 0 && s <= 3) || (s == 10 && userFunction == 0))
        return PolyValue(SensorCoefficients[s].k, R) + TemperatureOffset;
    // The other positions up to 10 use 1 / (k0 + k1 ln R + k2 ln³ R); any other type gives 0.
    if (s >= 4 && s <= 10) {
        const float* k = SensorCoefficients[s].k;
        const float l = std::log(R);
        const float l3 = l * l * l;
        const double den = static_cast<double>(k[0]) + double(k[1]) * l + double(k[2]) * l3;
        return static_cast<float>(1.0 / den) + TemperatureOffset;
    }
    return 0;
}

bool TThermistorRangeRows::Usable(double t)
{
    return std::isfinite(t) && t - TemperatureOffset > 0;
}

void TThermistorRangeRows::Fill(const TRangeChoice& c, bool tableRead, const std::array<uint8_t, 32>& valid)
{
    // For these sensors a row's temperature is its low limit (MinT); for the polynomial ones it is
    // the high limit (MaxT).
    const bool lowLimit = c.SensorType >= 4 && !(c.SensorType == 10 && c.UserFunction == 0);
    const bool gainKnown = c.GainCode >= 1 && c.GainCode <= 7;
    for (TRangeRow& row : Rows) {
        // The valid array holds 16 entries per channel, so row NN on channel 1 reads entry NN - 1
        // + 16.
        row.Valid = !row.Placeholder && (!tableRead || valid[size_t(row.NN - 1 + 16 * c.Channel)] != 0);
        if (!row.Valid) {
            row.Check = 2;
        } else {
            // A row is the current one when its gain is 2 to the gain code and its current is code
            // × 83 + 1: gain code 3 with current code 1 gives PGA 8 and I 84, which is row 12.
            const bool current = gainKnown && row.PGA == (1 << c.GainCode) && row.I == int(c.CurrentCode) * 83 + 1;
            row.Check = current ? 1 : 0;
        }
        row.MinT = row.MaxT = kRangeEmpty;
        if (row.Valid && c.SensorType >= 0) {
            const double t = RangeTemperature(c.SensorType, c.UserFunction, row.R);
            if (Usable(t))
                (lowLimit ? row.MinT : row.MaxT) = t;
        }
    }
}

bool TThermistorRangeRows::SelectRangeRow(int n)
{
    if (n < 1 || n > 16 || !Rows[size_t(n - 1)].Valid)
        return false;
    for (TRangeRow& row : Rows)
        row.Check = !row.Valid ? 2 : row.NN == n ? 1 : 0;
    return true;
}

int TThermistorRangeRows::ChosenRow() const
{
    for (const TRangeRow& row : Rows)
        if (row.Valid && row.Check == 1)
            return row.NN;
    return 0;
}
