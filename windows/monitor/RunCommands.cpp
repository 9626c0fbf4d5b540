/*
 * Carries out the Run menu for one channel at a time. DropDown chooses FRunChannel and reads its
 * regulation voltage, and every later command acts on that channel until the next DropDown. Each
 * entry point first calls HaveDevice and returns when it finds no device. It then prompts through
 * Prompter, checks the input against limits read from the controller on that same call, and sends
 * the request inside a TBusyNote block that ends before any message is shown. Mode starts update
 * the run-status fields and call RunStatusChanged, and failures are reported through
 * ReportFailure. CloseQuery offers to stop running regulation when the window closes.
 */
#include "windows/monitor/RunCommands.h"

#include <QMessageBox>
#include <cmath>

#include "app/common/BusyNote.h"
#include "app/common/FormatFloat.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/ports/CommandFailureText.h"
#include "app/ports/DeviceInfo.h"
#include "device/protocol/CKr7700Device.h"
#include "windows/monitor/ChartTypes.h"

namespace {
// Numbers are formatted with StartupFormatSettings, the same locale ParseNumber reads with.
QString Format(const char* format, double value)
{
    return FormatFloat(QString::fromLatin1(format), value, StartupFormatSettings);
}

QString RangeMessage(double low, double high)
{
    return QStringLiteral("You entered an invalid value. \nEnter value between ") + Format("#.##", low) +
           QStringLiteral(" [V] and ") + Format("#.##", high) +
           QStringLiteral(" [V].\nOr change the voltage limits on the corresponding tab.");
}
} // namespace

TRunCommands::TRunCommands(DeviceSource device, QWidget* parent, Normalizer normalize)
    : device_(std::move(device)), parent_(parent), normalize_(std::move(normalize))
{
}

// The device is fetched again on every command, so a device that went away between commands is
// noticed. An empty source counts as no device.
bool TRunCommands::HaveDevice()
{
    current_ = device_ ? device_() : nullptr;
    return current_ != nullptr;
}

// Group separators are rejected, so in a locale whose group separator is ',' an entry such as
// "1,000" fails instead of reading as 1000. The optional normalizer sees the trimmed text first.
// On failure *value is left untouched.
bool TRunCommands::ParseNumber(const QString& text, double* value) const
{
    QLocale locale = StartupFormatSettings;
    locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    const QString normalized = normalize_ ? normalize_(text.trimmed()) : text.trimmed();
    const double v = locale.toDouble(normalized, &ok);
    if (ok)
        *value = v;
    return ok;
}

void TRunCommands::InputError(const QString& text)
{
    Prompter::Instance().Message(parent_, QStringLiteral("Input ERROR!"), text, QMessageBox::Critical,
                                 QMessageBox::Ok);
}

// WasBusy means the request never left, so the text says nothing was sent. Otherwise the
// controller's error flags and status word are decoded through LastErrorText, and the cause
// follows.
void TRunCommands::ReportFailure(const QString& what)
{
    QString text;
    if (Dev().WasBusy())
        text = what + QStringLiteral(": ") + CommandFailureText(Dev()) + QStringLiteral("; nothing was sent.");
    else
        text = what + QStringLiteral(": the controller did not carry out the command.\n") +
               LastErrorText(Dev().GetErrorFlags(), Dev().GetStatusWord()) + QStringLiteral("\nCause: ") +
               CommandFailureText(Dev()) + QLatin1Char('.');
    Prompter::Instance().Message(parent_, QStringLiteral("Error"), text, QMessageBox::Critical, QMessageBox::Ok);
}

// True when the last request was refused as busy, got no reply, or the port is gone. Callers use
// it to skip follow-up requests that could only fail the same way.
bool TRunCommands::LinkDown() const
{
    return Dev().WasBusy() || (Dev().GetErrorFlags() & (kErrNoReply | kErrPortGone)) || PortGone(Dev());
}

// Any channel other than 1 selects channel 0.
void TRunCommands::DropDown(int channel)
{
    if (!HaveDevice())
        return;
    FRunChannel = channel == 1 ? 1 : 0;
    float volts = 0;
    bool read;
    {
        TBusyNote note(parent_, QStringLiteral("Reading the regulation voltage of channel %1 (0x26)...").arg(FRunChannel + 1));
        read = Dev().ReadRegulationVoltage(uint8_t(FRunChannel), &volts);
    }
    // On failure, or when the reply is not finite, the old voltage and its known flag are kept and
    // only the cause is set. VoltageCaption then shows the old number marked with that cause.
    if (read && std::isfinite(volts)) {
        FRegulationVoltage[FRunChannel] = volts;
        FRegulationVoltageKnown[FRunChannel] = true;
        FRegulationVoltageCause[FRunChannel].clear();
    } else {
        FRegulationVoltageCause[FRunChannel] = read ? QStringLiteral("the controller sent no number") : CommandFailureText(Dev());
    }
}

// There are three forms. If the voltage was never read and has no cause, the caption says the menu
// was not opened. If it was never read but has a cause, it shows that cause. If a value was read,
// it shows the value, with "(old value: cause)" added when the latest read failed.
QString TRunCommands::VoltageCaption() const
{
    const int ch = FRunChannel;
    if (!FRegulationVoltageKnown[ch])
        return QStringLiteral("Voltage = (not read: ") +
               (FRegulationVoltageCause[ch].isEmpty() ? QStringLiteral("the Run menu was not opened")
                                                      : FRegulationVoltageCause[ch]) +
               QLatin1Char(')');
    QString caption = QStringLiteral("Voltage = ") + Format("0.00", FRegulationVoltage[ch]) + QStringLiteral(" V");
    if (!FRegulationVoltageCause[ch].isEmpty())
        caption += QStringLiteral(" (old value: ") + FRegulationVoltageCause[ch] + QLatin1Char(')');
    return caption;
}

// Reads the device directly rather than through HaveDevice, so it does not change the device the
// commands use. No device gives false.
bool TRunCommands::SetpointChangeEnabled() const
{
    CKr7700Device* device = device_ ? device_() : nullptr;
    return device && device->FirmwareNumber > 332;
}

// The value is sent as a float. On failure the run-status fields and the RunStatusChanged call are
// left alone, so the shown status stays at the last mode that was taken.
void TRunCommands::StartMode(uint8_t mode, double value, const QString& caption, int image, bool running)
{
    bool set;
    {
        TBusyNote note(parent_, QStringLiteral("Sending \"%1\" to channel %2 (0x35)...").arg(caption).arg(FRunChannel + 1));
        set = Dev().SetRegulationMode(uint8_t(FRunChannel), mode, float(value), 2);
    }
    if (!set) {
        ReportFailure(caption + QStringLiteral(" (channel ") + QString::number(FRunChannel + 1) + QLatin1Char(')'));
        return;
    }
    FRegulationRunning = running ? 1 : 0;
    FRunStatusText = caption;
    FRunStatusImage = image;
    if (RunStatusChanged)
        RunStatusChanged();
}

void TRunCommands::StopRegulation()
{
    if (!HaveDevice())
        return;
    StartMode(rmIdle, 0.0, QStringLiteral("Stop regulation"), imgStop, false);
}

void TRunCommands::RunProgram()
{
    if (!HaveDevice())
        return;
    // The box proposes "0". Base 10 only, so "0x3", "16" or "-1" is rejected before anything is
    // sent.
    QString text = QStringLiteral("0");
    if (!Prompter::Instance().InputText(parent_, QStringLiteral("Start program"), QStringLiteral("Input number (0-15):"),
                                        text))
        return;
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || number < 0 || number > 15) {
        InputError(QStringLiteral("You entered an invalid value. Enter an integer value from 0 to 15."));
        return;
    }
    StartMode(rmProgram, number, QStringLiteral("Program"), imgProgram, true);
}

// A failed read gives 0 and sets *ok false when ok is given. The deviation and both bytes of the
// reply are not used.
float TRunCommands::ReadSetpoint(int channel, bool* ok)
{
    float setpoint = 0, deviation = 0;
    uint8_t d1 = 0, d2 = 0;
    const bool read = Dev().ReadRegulation(uint8_t(channel), &setpoint, &deviation, &d1, &d2);
    if (ok)
        *ok = read;
    return read ? setpoint : 0.0f;
}

// The steps are: read the present setpoint to propose it, ask for the new one, then read the
// temperature limits and check against them. Any failure returns false with nothing sent. The
// result is in kelvin. Example: with an offset of -273.15, typing "25" gives t = 298.15, which is
// accepted only if tmin <= 298.15 <= tmax.
bool TRunCommands::AskSetpoint(const QString& caption, double* kelvin)
{
    const QString unit = UnitTextFor(TemperatureOffset);
    bool read = false;
    float setpoint;
    {
        TBusyNote note(parent_, QStringLiteral("Reading the setpoint of channel %1 (0x34)...").arg(FRunChannel + 1));
        setpoint = ReadSetpoint(FRunChannel, &read);
    }
    QString prompt = QStringLiteral("Input setpoint [") + unit + QLatin1Char(']');
    QString text;
    if (read && std::isfinite(setpoint)) {
        // The proposal is shown in the unit in force, that is the kelvin reading plus the offset.
        text = Format("0.00", double(setpoint) + TemperatureOffset);
    } else if (!read && LinkDown()) {
        // Nobody there: every later request would only wait out its own time-out.
        ReportFailure(QStringLiteral("Reading the setpoint of channel ") + QString::number(FRunChannel + 1));
        return false;
    } else {
        // Nothing read is nothing to propose: the box starts empty and says why.
        prompt += QStringLiteral("\n(the present setpoint was not read: ") +
                  (read ? QStringLiteral("the controller sent no number") : CommandFailureText(Dev())) + QLatin1Char(')');
    }
    if (!Prompter::Instance().InputText(parent_, caption, prompt, text))
        return false;

    // The limits are read after the user has typed a value, on every call, so the check uses the
    // controller's limits as they are at that point.
    float tmin = 0, tmax = 0;
    uint8_t timeLimit = 0;
    bool limitsRead;
    {
        TBusyNote note(parent_, QStringLiteral("Reading the temperature limits of channel %1 (0x3D)...").arg(FRunChannel + 1));
        limitsRead = Dev().ReadTemperatureLimits(uint8_t(FRunChannel), &tmin, &tmax, &timeLimit);
    }
    if (!limitsRead) {
        ReportFailure(QStringLiteral("Reading the temperature limits of channel ") + QString::number(FRunChannel + 1));
        return false;
    }
    // NaN, infinite or reversed limits would make every value fail or make the range text
    // meaningless, so the command stops with its own message.
    if (!std::isfinite(tmin) || !std::isfinite(tmax) || tmin > tmax) {
        Prompter::Instance().Message(parent_, QStringLiteral("Error"),
                                     QStringLiteral("The controller reports unusable temperature limits for channel ") +
                                         QString::number(FRunChannel + 1) + QStringLiteral("; nothing was sent."),
                                     QMessageBox::Critical, QMessageBox::Ok);
        return false;
    }
    double typed = 0;
    // The value goes out as a float; compared as one, a limit typed exactly is inside.
    const bool parsed = ParseNumber(text, &typed);
    const float t = float(typed - TemperatureOffset);
    // The negated form also rejects a NaN t, because every comparison with NaN is false.
    if (!parsed || !(tmin <= t && t <= tmax)) {
        InputError(QStringLiteral("You entered an invalid value. \nEnter value between ") +
                   Format("#.##", tmin + TemperatureOffset) + QLatin1Char('[') + unit + QStringLiteral("] and ") +
                   Format("#.##", tmax + TemperatureOffset) + QLatin1Char('[') + unit +
                   QStringLiteral("].\nOr change the temperature limits on the corresponding tab."));
        return false;
    }
    *kelvin = t;
    return true;
}

// Same flow as StartPid, but it sends the T-regulation mode with its own caption.
void TRunCommands::StartTRegulation()
{
    if (!HaveDevice())
        return;
    double kelvin = 0;
    if (AskSetpoint(QStringLiteral("Start T-regulation"), &kelvin))
        StartMode(rmTRegulation, kelvin, QStringLiteral("Start T-regulation"), imgStart, true);
}

void TRunCommands::StartPid()
{
    if (!HaveDevice())
        return;
    double kelvin = 0;
    if (AskSetpoint(QStringLiteral("Start Temperature maintenance (PID)"), &kelvin))
        StartMode(rmPid, kelvin, QStringLiteral("Start PID"), imgStart, true);
}

// Sends only the setpoint (command 0x34) with a deviation of 0 and both bytes set to 0. The mode,
// the run-status fields and RunStatusChanged are not touched.
void TRunCommands::ChangeSetpoint()
{
    if (!HaveDevice())
        return;
    double kelvin = 0;
    if (!AskSetpoint(QStringLiteral("Change Temperature setpoint (PID)"), &kelvin))
        return;
    float setpoint = float(kelvin), deviation = 0;
    uint8_t d1 = 0, d2 = 0;
    bool written;
    {
        TBusyNote note(parent_, QStringLiteral("Writing the setpoint of channel %1 (0x34)...").arg(FRunChannel + 1));
        written = Dev().WriteSetpoint(uint8_t(FRunChannel), &setpoint, &deviation, &d1, &d2);
    }
    if (!written)
        ReportFailure(QStringLiteral("Setpoint change (channel ") + QString::number(FRunChannel + 1) + QLatin1Char(')'));
}

// The limit is the third of the coefficients read with command 0x24. A negative or non-finite
// limit is refused, since the range would be empty or undefined.
bool TRunCommands::ReadVoltageLimit(float* limit)
{
    float dac1 = 0, dac2 = 0, dac3 = 0;
    bool read;
    {
        TBusyNote note(parent_, QStringLiteral("Reading the voltage limit of channel %1 (0x24)...").arg(FRunChannel + 1));
        read = Dev().ReadDacCoefficients(uint8_t(FRunChannel), &dac1, &dac2, &dac3);
    }
    if (!read) {
        ReportFailure(QStringLiteral("Reading the voltage limit of channel ") + QString::number(FRunChannel + 1));
        return false;
    }
    if (!std::isfinite(dac3) || dac3 < 0) {
        Prompter::Instance().Message(parent_, QStringLiteral("Error"),
                                     QStringLiteral("The controller reports an unusable voltage limit for channel ") +
                                         QString::number(FRunChannel + 1) + QStringLiteral("; nothing was sent."),
                                     QMessageBox::Critical, QMessageBox::Ok);
        return false;
    }
    *limit = dac3;
    return true;
}

// The allowed range is symmetric, -limit to +limit, and the value is rounded to a float before the
// check, as it will be sent. Example: a limit of 8 accepts "-8" and "8" but refuses "8.01" with
// RangeMessage.
bool TRunCommands::AskVoltage(const QString& caption, const QString& promptHead, const QString& defaultText,
                              double* volts)
{
    float limit = 0;
    if (!ReadVoltageLimit(&limit))
        return false;
    QString text = defaultText;
    if (!Prompter::Instance().InputText(parent_, caption,
                                        promptHead + Format("#.##", -limit) + QStringLiteral(" and ") +
                                            Format("#.##", limit),
                                        text))
        return false;
    double typed = 0;
    const bool parsed = ParseNumber(text, &typed);
    const float v = float(typed);
    if (!parsed || !(-limit <= v && v <= limit)) {
        InputError(RangeMessage(-limit, limit));
        return false;
    }
    *volts = v;
    return true;
}

void TRunCommands::ConstantVoltage()
{
    if (!HaveDevice())
        return;
    double volts = 0;
    if (AskVoltage(QStringLiteral("Start Constant voltage"), QStringLiteral("Input setpoint [V] between "),
                   QStringLiteral("1.00"), &volts))
        StartMode(rmConstantVoltage, volts, QStringLiteral("Constant voltage"), imgVoltage, true);
}

void TRunCommands::RegulationVoltage()
{
    if (!HaveDevice())
        return;
    double volts = 0;
    // A value the last drop-down could not read is not proposed.
    const bool fresh = FRegulationVoltageKnown[FRunChannel] && FRegulationVoltageCause[FRunChannel].isEmpty();
    if (!AskVoltage(QStringLiteral("Voltage T-regulation"), QStringLiteral("Input new value [V] between "),
                    fresh ? Format("0.00", FRegulationVoltage[FRunChannel]) : QString(), &volts))
        return;
    // Older firmware takes only the magnitude.
    if (Dev().FirmwareNumber < 334 && volts < 0)
        volts = -volts;
    bool written;
    {
        TBusyNote note(parent_, QStringLiteral("Writing the regulation voltage of channel %1 (0x26)...").arg(FRunChannel + 1));
        written = Dev().WriteRegulationVoltage(uint8_t(FRunChannel), float(volts));
    }
    // A successful write replaces the cache, so the next VoltageCaption shows the new value
    // without reading the controller again.
    if (written) {
        FRegulationVoltage[FRunChannel] = float(volts);
        FRegulationVoltageKnown[FRunChannel] = true;
        FRegulationVoltageCause[FRunChannel].clear();
    } else
        ReportFailure(QStringLiteral("Voltage T-regulation (channel ") + QString::number(FRunChannel + 1) +
                      QLatin1Char(')'));
}

void TRunCommands::CloseQuery()
{
    if (!HaveDevice())
        return;
    TDeviceStatus board{};
    TChannelStatus channel[2]{};
    bool read;
    {
        // One try: a silent controller holds the closing window one reply time-out here, and
        // the telemetry stop that follows the close waits its own.
        TBusyNote note(parent_, QStringLiteral("Reading the device status (0x4A)..."));
        CKr7700Device::TFirstNoReplyEnds oneTry(Dev());
        read = Dev().ReadDeviceStatus(&board, &channel[0], &channel[1]);
    }
    QString stopQuestion;
    if (read) {
        if (StatusRead)
            StatusRead(board, channel[0], channel[1]);
        // FRegulationRunning is reset before the loop, so after a successful read it reflects this
        // status alone.
        FRegulationRunning = 0;
        const QString unit = UnitTextFor(TemperatureOffset);
        QString lines;
        for (int ch = 0; ch < 2; ++ch) {
            const TChannelStatus& c = channel[ch];
            // A channel counts as running when it is present and either its mode is not 0 or it is
            // running a program.
            if (!c.ChlPresent || (c.Mode == 0 && !c.RunPRG))
                continue;
            FRegulationRunning = 1;
            const QString prefix = c.RunPRG ? QStringLiteral(" [PRG] ") : QString();
            bool setpointRead = false;
            // This read has no busy note. A failure shows the setpoint as "unknown" instead of
            // ending the query.
            const float setpoint = ReadSetpoint(ch, &setpointRead);
            const QString setpointText =
                setpointRead ? Format("0.00 ", setpoint + TemperatureOffset) + unit : QStringLiteral("unknown");
            QString mode;
            switch (c.Mode) {
            case 0: mode = QStringLiteral("idle"); break;
            case 1: mode = QStringLiteral("program"); break;
            case 2: mode = QStringLiteral("T-regulation, (setpoint ") + setpointText + QLatin1Char(')'); break;
            case 3: mode = QStringLiteral("PID, (setpoint ") + setpointText + QLatin1Char(')'); break;
            case 4: mode = QStringLiteral("constant voltage"); break;
            // Modes without a name are shown by their number instead of being dropped from the
            // question.
            default: mode = QStringLiteral("mode ") + QString::number(c.Mode); break;
            }
            lines += QStringLiteral("Channel ") + QString::number(ch + 1) + QStringLiteral(": ") + prefix + mode +
                     QLatin1Char('\n');
        }
        // With nothing running the window closes without a question.
        if (!FRegulationRunning)
            return;
        stopQuestion = QStringLiteral("Device is running in regulation mode.\n") + lines +
                       QStringLiteral("Terminate regulation?");
    } else {
        // Nothing known about the channels: stale fields would tell a story that may be false.
        stopQuestion = QStringLiteral("The state of the device is unknown: its status could not be read.\n") +
                       LastErrorText(Dev().GetErrorFlags(), Dev().GetStatusWord()) +
                       QStringLiteral("\nTerminate regulation on both channels?");
    }
    // The default answer is No, so pressing Enter leaves regulation running.
    const auto answer = Prompter::Instance().Message(nullptr, QStringLiteral("Warning"), stopQuestion,
                                                     QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
                                                     QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // A failed stop on channel 1 still goes on to channel 2 unless LinkDown says the line is gone.
    for (int ch = 0; ch < 2; ++ch) {
        bool stopped;
        {
            TBusyNote note(parent_, QStringLiteral("Stopping the regulation of channel %1 (0x35)...").arg(ch + 1));
            stopped = Dev().SetRegulationMode(uint8_t(ch), rmIdle, 0.0f, 2);
        }
        if (stopped)
            continue;
        ReportFailure(QStringLiteral("Stopping the regulation of channel ") + QString::number(ch + 1));
        // A silent or lost line would keep the closing window waiting as long again for the
        // other channel, and say the same a second time.
        if (LinkDown())
            return;
    }
}
