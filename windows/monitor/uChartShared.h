#pragma once
// Private to TfrmChart's source files (uChart*.cpp): the pieces more than one part of the
// window uses.
#include <QString>

#include "app/common/FormatFloat.h"
#include "app/common/ProgramGlobals.h"
#include "windows/monitor/ChartTypes.h"

namespace {
const char* const kPlainNames[kChartTypeCount] = {"Supply Voltage",   "Voltage TEC1", "Current TEC1",
                                                  "Temperature TEC1", "Voltage TEC2", "Current TEC2",
                                                  "Temperature TEC2"};

// Why the displays' values are old after a close: the close stopped the telemetry and cleared
// the charts, and a window shown again before it was freed keeps them until a Start.
inline QString ClosedCause()
{
    return QStringLiteral("read before the monitor was closed");
}

inline QString Format00(double value)
{
    return FormatFloat(QStringLiteral("0.00"), value, StartupFormatSettings);
}
} // namespace
