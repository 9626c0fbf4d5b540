#pragma once
// What the page "3.2. Temperature Limit" does with the controller, without a window: read both
// channels' limits (command 0x3D) and write them (0x3C) with a read-back. Temperatures are in
// kelvin here; the page adds and subtracts the display offset.
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

class CKr7700Device;

struct TTemperatureLimits {
    float Tmin = 0;           // K
    float Tmax = 0;           // K
    uint8_t TimeLimit = 0;    // s
};

struct TTemperatureLimitRead {
    std::array<std::optional<TTemperatureLimits>, 2> Channel;   // nullopt: not read
    QStringList Problems;                                       // one line per failed read, naming channel and setting
    QString Stopped;                                            // "" unless a no-reply ended the reading
};

struct TTemperatureLimitApply {
    bool Refused = false;     // nothing was sent: the values themselves are wrong
    bool Saved = false;       // both channels written and read back the same
    QStringList Problems;
    QString Stopped;
};

class TTemperatureLimitLogic {
public:
    explicit TTemperatureLimitLogic(CKr7700Device& device) : device_(device) {}

    // Channel 1, then channel 2; the second is not asked when the first got no reply.
    TTemperatureLimitRead Read();
    // Why these values are not sent ("" when they may be): Min < Max, finite, time 1..255.
    static QString Check(int channel, double tminK, double tmaxK, double timeLimit);
    // Writes both channels, then reads both back; a refusal or a difference is named per channel.
    TTemperatureLimitApply Apply(const std::array<TTemperatureLimits, 2>& values);

    // How close a value read back must be to the one sent.
    static constexpr double kTolerance = 0.001;

private:
    CKr7700Device& device_;
};

QString ChannelName(int channel);   // "Channel 1"
