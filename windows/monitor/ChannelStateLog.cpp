/*
 * Turns each telemetry record into regulation-state lines for two lists, one per chart, and for
 * two channels. BeginUpdate must run once per record before the Update calls, because it clears
 * the heading marks and latches the presence bits that Update reads. Update builds the channel's
 * current text from its status byte and compares it with the last text logged in that list. It
 * returns a timestamped line only when the text changed, so a steady state adds nothing. Absence
 * is delayed through the per-channel counter and shown-present flag, which both lists of a channel
 * share.
 */
#include "windows/monitor/ChannelStateLog.h"

#include "app/common/FormatFloat.h"
#include "app/common/ProgramGlobals.h"

void TChannelStateLog::Clear()
{
    for (QString& text : FStateText)
        text.clear();
}

void TChannelStateLog::BeginUpdate(const TTelemetryData& record)
{
    // Only kind 1, the heading mark, is cleared here: the logged and current texts must survive
    // between records for the change test in Update.
    for (int list = 0; list < 2; ++list)
        for (int channel = 0; channel < 2; ++channel)
            FStateText[Index(list, channel, 1)].clear();
    // Presence is kept as 0 or 1 from bit 0x10 of each status byte, and Update reads it for this
    // record only.
    FPresent[0] = (record.Status1 & 0x10) ? 1 : 0;
    FPresent[1] = (record.Status2 & 0x10) ? 1 : 0;
}

// The mode is the top three bits of the status byte (0 to 7). Modes 5 to 7 give an empty text,
// which Update treats as "keep the old text". Example: status 0x48 gives 0x48 >> 5 = 2 with bit
// 0x08 set, so the text is "[PRG] T-regulation, (setpoint " plus the formatted setpoint + offset,
// the unit and ")".
QString TChannelStateLog::ModeText(uint8_t status, double setpoint, double temperatureOffset, const QString& unitText)
{
    const QString prefix = (status & 0x08) ? QStringLiteral("[PRG] ") : QString();
    const QString setpointText =
        FormatFloat(QStringLiteral("0.00 "), setpoint + temperatureOffset, StartupFormatSettings) + unitText +
        QLatin1Char(')');
    switch (status >> 5) {
    case 0:
        return prefix + QStringLiteral("idle");
    case 1:
        return prefix + QStringLiteral("program");
    case 2:
        return prefix + QStringLiteral("T-regulation, (setpoint ") + setpointText;
    case 3:
        return prefix + QStringLiteral("PID, (setpoint ") + setpointText;
    case 4:
        return prefix + QStringLiteral("constant voltage");
    default:
        return QString();
    }
}

std::optional<QString> TChannelStateLog::Update(int channel, int list, const TTelemetryData& record,
                                                double temperatureOffset, const QString& unitText, const QTime& now)
{
    // Masking with 1 keeps any channel number inside the two-entry arrays and the six-entry half
    // of FStateText.
    const int c = channel & 1;
    QString& heading = FStateText[Index(list, c, 1)];
    QString& current = FStateText[Index(list, c, 2)];
    QString& logged = FStateText[Index(list, c, 0)];
    // A present channel resets its absence count at once. A mode 1 (program) state marks its line
    // with "//".
    if (FPresent[c]) {
        FAbsentCount[c] = 0;
        const uint8_t status = c == 0 ? record.Status1 : record.Status2;
        const double setpoint = c == 0 ? record.Setpoint1 : record.Setpoint2;
        const QString text = ModeText(status, setpoint, temperatureOffset, unitText);
        if (!text.isEmpty())
            current = text;
        if ((status >> 5) == 1)
            heading = QStringLiteral("//");
    } else {
        // Each call while the channel is absent and still shown present adds one, whichever list
        // it is for. Example: with kAbsentUpdates = 11, calls 1 to 10 return nothing and call 11
        // clears FShownPresent and logs "NO PRESENT". After that, absent calls go straight here
        // and log nothing new, because the text already equals the logged one.
        if (FShownPresent[c]) {
            ++FAbsentCount[c];
            if (FAbsentCount[c] < kAbsentUpdates)
                return std::nullopt;
            FShownPresent[c] = 0;
        }
        heading = QStringLiteral("//");
        current = QStringLiteral("NO PRESENT");
    }
    // The heading mark is not compared, so a change of the mark alone adds no line.
    if (current == logged)
        return std::nullopt;
    logged = current;
    // Example line: "//" + "14:03:07 " + "NO PRESENT".
    return heading + now.toString(QStringLiteral("hh:mm:ss ")) + current;
}
