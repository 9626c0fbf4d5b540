/*
 * Holds the table of the seven chart quantities and small helpers that read it. Any index outside
 * the table falls back to row 0, the supply voltage, so callers never read past it.
 */
#include "windows/monitor/ChartTypes.h"

namespace {
// Row order is the chart-type index: 0 is the supply voltage, 1 to 3 are channel 0 and 4 to 6 are
// channel 1. Temperature rows have an empty unit because the unit comes from the offset in force.
const TChartType kTypes[kChartTypeCount] = {
    {TelemetryBit::SupplyVoltage, 0, 0, 15, false, -1, "V ", "<b>Supply Voltage</b>"},
    {TelemetryBit::TecVoltage1, 0, -9, 9, false, 113, "V ", "<IMG src=\"idx:113\">  <b>Voltage </b>TEC1</b>"},
    {TelemetryBit::TecCurrent1, 0, 0, 4.5, false, 115, "A ", "<IMG src=\"idx:115\">  <b>Current </b>TEC1</b>"},
    {TelemetryBit::Temperature1, 0, 200, 450, true, 116, "", "<IMG src=\"idx:116\">  <b>Temperature </b>TEC1</b>"},
    {TelemetryBit::TecVoltage2, 1, -9, 9, false, 113, "V ", "<IMG src=\"idx:113\">  <b>Voltage </b>TEC2</b>"},
    {TelemetryBit::TecCurrent2, 1, 0, 4.5, false, 115, "A ", "<IMG src=\"idx:115\">  <b>Current </b>TEC2</b>"},
    {TelemetryBit::Temperature2, 1, 200, 450, true, 116, "", "<IMG src=\"idx:116\">  <b>Temperature </b>TEC2</b>"},
};
} // namespace

bool ValidChartType(int index)
{
    return index >= 0 && index < kChartTypeCount;
}

const TChartType& ChartType(int index)
{
    return kTypes[ValidChartType(index) ? index : 0];
}

QString ChartTypeItemText(int index, bool channelShownPresent)
{
    const TChartType& type = ChartType(index);
    const QString text = QString::fromUtf8(type.Html);
    // The supply voltage belongs to the controller, not to a channel board.
    if (index == 0 || channelShownPresent)
        return text;
    return QStringLiteral("<FONT color=\"#808080\">") + text + QStringLiteral("</FONT>");
}

// The single-bit mask is turned back into its bit position by scanning bits 0 to 6. Example: Bit
// 0x0008 stops the loop at bit 3. A null field pointer plots as 0, and the offset is added only
// for temperature rows.
double ChartValue(const TTelemetryData& data, int index, double temperatureOffset)
{
    const TChartType& type = ChartType(index);
    int bit = 0;
    while (bit < 7 && (1u << bit) != type.Bit)
        ++bit;
    const float* value = TelemetryValue(data, bit);
    const double v = value ? double(*value) : 0.0;
    return type.Temperature ? v + temperatureOffset : v;
}

QString UnitTextFor(double temperatureOffset)
{
    // The test is an exact comparison with 0.0, so any non-zero offset, however small, switches
    // the unit to °C.
    return temperatureOffset != 0.0 ? QStringLiteral("°C") : QStringLiteral("K");
}
