#pragma once
// The seven quantities a monitor chart can plot: which telemetry field, which channel's state
// is logged beside it, the left-axis range the chart starts with and the unit it shows.
#include <QString>
#include <cstdint>

#include "device/protocol/CKr7700Device.h"

inline constexpr int kChartTypeCount = 7;

struct TChartType {
    uint16_t Bit;         // telemetry mask bit of the field
    int Channel;          // 0 or 1: channel whose state is logged
    double AxisMin;       // left axis (temperatures: kelvin, before the offset)
    double AxisMax;
    bool Temperature;     // shown as kelvin + TemperatureOffset
    int Image;            // picture of the main window's hot image list, -1 none
    const char* Unit;     // unit text; empty for temperatures (the unit in force)
    const char* Html;     // item text of the chart-type list
};

// Row of the table; an index outside 0..6 gives row 0.
const TChartType& ChartType(int index);
bool ValidChartType(int index);
// The list item of a type, in the grey form when its channel is not shown present.
QString ChartTypeItemText(int index, bool channelShownPresent);
// The plotted value of a type in a record (temperatures with the offset added).
double ChartValue(const TTelemetryData& data, int index, double temperatureOffset);
// "K" while the offset is 0, else "°C".
QString UnitTextFor(double temperatureOffset);
