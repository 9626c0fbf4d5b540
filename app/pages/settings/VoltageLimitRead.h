#pragma once
// "3.1. Voltage TEC Limit": both channels' TEC voltage limits (the third value of command 0x24),
// read for the voltage limit window.
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

class CKr7700Device;

struct TVoltageLimitRead {
    std::array<std::optional<float>, 2> Volts;   // nullopt: not read (the window shows no value)
    std::array<QString, 2> Causes;               // why a channel was not read ("" when it was)
    QStringList Problems;
};

TVoltageLimitRead ReadVoltageLimits(CKr7700Device& device);
