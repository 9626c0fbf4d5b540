#pragma once
// What the page "6. Boot Mode" does with the controller, without a window: read the display
// settings (0x54), both channels' temperature limits (0x3D), setpoints (0x34) and start modes
// (0x3B); write the display byte and both start modes and read them back. Temperatures are in
// kelvin here; the page converts with its own offset.
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "app/pages/settings/TemperatureLimitLogic.h"

class CKr7700Device;

struct TStartMode {
    uint8_t Mode = 0;         // 0 idle, 1 program, 2 T-regulation, 3 PID, 4 constant voltage
    float Value = 0;          // program number, setpoint K or volts
    uint16_t Delay = 0;       // s
};

struct TBootChannelRead {
    std::optional<TTemperatureLimits> Limits;
    std::optional<float> Setpoint;     // K
    std::optional<TStartMode> Start;
};

struct TBootModeRead {
    std::optional<uint8_t> Display;    // low nibble start screen, high nibble units
    std::array<TBootChannelRead, 2> Channel;
    QStringList Problems;
    QString Stopped;                   // "" unless a no-reply ended the reading
};

// What the page asks to write; temperatures already in kelvin.
struct TBootModeInput {
    int Screen = -1;                   // list positions; -1: nothing chosen
    int Units = -1;
    struct Channel {
        int Mode = -1;
        double Program = 0;
        double Delay = 0;
        double TRegulationK = 0;
        double PidK = 0;
        double Volts = 0;
    };
    std::array<Channel, 2> Channels;
    // The limits the temperatures must keep, per channel (203..403 K until a read sets them).
    std::array<std::pair<double, double>, 2> LimitsK{{{203.0, 403.0}, {203.0, 403.0}}};
};

struct TBootModeApply {
    bool Refused = false;                  // nothing sent
    std::optional<uint8_t> DisplayBack;    // the display byte the controller answered
    bool Saved = false;                    // every write answered and read back the same
    QStringList Problems;
    QString Stopped;
};

class TBootModeLogic {
public:
    explicit TBootModeLogic(CKr7700Device& device) : device_(device) {}

    TBootModeRead Read();
    // The start mode to send for a channel: value and delay by mode (idle sends 0 and 0).
    static TStartMode StartModeOf(const TBootModeInput::Channel& channel);
    // Why the input is not sent ("" when it may be).
    static QStringList Check(const TBootModeInput& input);
    TBootModeApply Apply(const TBootModeInput& input);

    static constexpr double kVoltageLimit = 400.0;

private:
    CKr7700Device& device_;
};
