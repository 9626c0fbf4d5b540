#pragma once
// The regulation-state logs beside the two monitor charts, kept apart from any widget: per
// list and channel the last logged text, the heading mark ("" or "//") and the current text;
// per channel the absence count and whether the channel is still treated as present.
#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>

#include "device/protocol/CKr7700Device.h"

class TChannelStateLog {
public:
    // Updates before a channel reported absent is logged as "NO PRESENT".
    static constexpr int kAbsentUpdates = 11;

    // All texts empty (Start).
    void Clear();
    // Start of one update: heading marks cleared, presence taken from bit 4 of both status bytes.
    void BeginUpdate(const TTelemetryData& record);
    // One state update of channel c for list `list` (0 or 1). Returns the line to add to that
    // list when the state text changed: heading mark + "hh:mm:ss " + text.
    std::optional<QString> Update(int channel, int list, const TTelemetryData& record, double temperatureOffset,
                                  const QString& unitText, const QTime& now);

    bool Present(int channel) const { return FPresent[channel & 1] != 0; }
    bool ShownPresent(int channel) const { return FShownPresent[channel & 1] != 0; }
    void SetShownPresent(int channel, bool present) { FShownPresent[channel & 1] = present ? 1 : 0; }
    int AbsentCount(int channel) const { return FAbsentCount[channel & 1]; }
    QString CurrentText(int list, int channel) const { return FStateText[Index(list, channel, 2)]; }
    QString LastLogged(int list, int channel) const { return FStateText[Index(list, channel, 0)]; }

    // Mode text of a channel status byte; empty for modes 5 to 7 (text stays as it was).
    // `setpoint` is in kelvin.
    static QString ModeText(uint8_t status, double setpoint, double temperatureOffset, const QString& unitText);

private:
    // For state list 1 then 2, each: last logged per channel, heading mark per channel,
    // current text per channel.
    static int Index(int list, int channel, int kind) { return (list & 1) * 6 + kind * 2 + (channel & 1); }

    QString FStateText[12];
    int32_t FAbsentCount[2] = {0, 0};
    uint8_t FPresent[2] = {0, 0};
    uint8_t FShownPresent[2] = {0, 0};
};
