/*
 * Drives the controller through storing a thermistor conversion function and calibrating its
 * input, and takes single readings. Run first lets the model rebuild its range and coefficients
 * and checks them. It then asks for confirmation, writes the conversion type and six coefficients,
 * and reads all six back bit for bit. After that it either sets the range line from the
 * controller's table or walks the user through a short circuit, a calibration resistor and a check
 * resistor. Every device call passes through Worked, and the first failure is reported through
 * Fail or FailUnknown and ends the run. dialog_ is shared by every prompt, so caption, size and
 * button texts set for one prompt carry into the later ones.
 */
#include "app/pages/thermistor/ThermistorCalibration.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#include "app/common/BusyNote.h"
#include "app/common/Clock.h"
#include "app/common/FormatFloat.h"
#include "app/common/ProgramGlobals.h"
#include "app/pages/shared/CommandRun.h"
#include "app/pages/thermistor/ThermistorModel.h"
#include "app/ports/DeviceInfo.h"
#include "device/protocol/CKr7700Device.h"
#include "device/sensor/SensorTables.h"

namespace {
// Context number handed to help_ whenever the user presses the Help button of a prompt.
constexpr int kCalibrationHelp = 1018;
const QString kFailCaption = QStringLiteral("Calibration failed");

// Six fixed decimals through the FormatFloat pattern, used for every resistance and temperature
// shown to the user.
QString Fixed6(double value)
{
    return FormatFloat(QStringLiteral("0.000000"), value);
}

// Raw bit pattern of a float, so read-back coefficients are compared exactly: a value that differs
// only in its last bit, or 0 against -0, counts as a mismatch.
uint32_t Bits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

TThermistorCalibration::TThermistorCalibration(CKr7700Device& device, TThermistorModel& model, Prompter& prompts,
                                               QWidget* parent, std::function<void(int)> help)
    : device_(device), model_(model), prompts_(prompts), parent_(parent), help_(std::move(help))
{
}

// Every prompt goes through the one dialog_ record, so only the text changes here; caption, size
// and button labels are whatever the caller set last.
QMessageBox::StandardButton TThermistorCalibration::Show(const QString& text)
{
    dialog_.Text = text;
    return prompts_.HtmlDialog(parent_, dialog_);
}

bool TThermistorCalibration::Worked(bool result) const
{
    // Some commands count any reply as done; here a refusal in the status word is a failure too.
    return result && (device_.GetStatusWord() & 0xFF) == 0;
}

// Builds one message: the step, the command's failure, what the controller still holds (holds),
// then the device's last error line.
void TThermistorCalibration::Fail(const QString& step, const QString& holds)
{
    prompts_.Message(parent_, kFailCaption,
                     step + QStringLiteral(" failed: ") + CommandFailureText(device_) + QStringLiteral(".\n") + holds
                         + QStringLiteral("\n\n") + LastErrorText(device_.GetErrorFlags(), device_.GetStatusWord()),
                     QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
}

// Separates a write that may have landed from one that surely did not. A busy device or a nonzero
// low status byte means the controller did not take the command, so only reply-side error flags
// count as a lost reply.
bool TThermistorCalibration::ReplyLost() const
{
    if (device_.WasBusy() || (device_.GetStatusWord() & 0xFF) != 0)
        return false;   // not sent, or refused: the controller did not take it
    return (device_.GetErrorFlags() & (kErrNoReply | kErrBadReply | kErrWrongReplyCommand | kErrPortGone)) != 0;
}

void TThermistorCalibration::FailUnknown(const QString& step)
{
    // The words and the error line belong to the write; the read-back sets its own.
    const QString cause = CommandFailureText(device_);
    const QString lastError = LastErrorText(device_.GetErrorFlags(), device_.GetStatusWord());
    // The result stays in readBack_ for the caller to fetch through ReadBack(); when the read
    // fails, Ok stays false and only the first line of its reason is shown.
    readBack_ = ReadConversionSettings(device_, channel_);
    QString now;
    if (readBack_.Ok) {
        QStringList k;
        for (float v : readBack_.K)
            k << Exp6(v);
        now = QStringLiteral("Read back now: conversion type %1, coefficients %2.")
                  .arg(readBack_.Type)
                  .arg(k.join(QStringLiteral(", ")));
    } else {
        now = QStringLiteral("Reading the settings back failed too: ") + readBack_.Failure.section(QLatin1Char('\n'), 0, 0);
    }
    prompts_.Message(parent_, kFailCaption,
                     step + QStringLiteral(" failed: ") + cause
                         + QStringLiteral(".\nThe write may have reached the controller: its conversion function is "
                                          "unknown.\n")
                         + now + QStringLiteral("\n\n") + lastError,
                     QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
}

// Loops until the user enters a whole number within [low, high] or cancels (false). E.g. low 1 and
// high 5000: "5000" is taken, while "5001" or "12.5" brings the warning and asks again.
bool TThermistorCalibration::AskResistor(uint32_t low, uint32_t high, uint32_t& value)
{
    for (;;) {
        QString text;
        if (!prompts_.InputText(parent_, QStringLiteral("ADC input calibration"),
                                QStringLiteral("Please enter a nominal resistance of the calibration resistor [Ohm]:"),
                                text))
            return false;
        bool ok = false;
        // Spaces around the number are allowed; a decimal point or any other character makes ok
        // false.
        const qlonglong v = text.trimmed().toLongLong(&ok);
        if (ok && v >= qlonglong(low) && v <= qlonglong(high)) {
            value = static_cast<uint32_t>(v);
            return true;
        }
        prompts_.Message(parent_, QStringLiteral("Input ERROR!"),
                         QStringLiteral("Enter a whole number of ohms from %1 to %2.").arg(low).arg(high),
                         QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok);
    }
}

// The input number is channel_ + 5. ohms starts as NaN, so unless the call stores a finite value
// the reading is rejected, with an extra note when the command itself worked.
bool TThermistorCalibration::MeasureChecked(const QString& step, const QString& holds, uint32_t& raw, float& ohms)
{
    float temperature = 0;
    raw = 0;
    ohms = std::numeric_limits<float>::quiet_NaN();
    const bool ok = Worked(device_.MeasureInput(static_cast<uint8_t>(channel_ + 5), &raw, &ohms, &temperature));
    if (!ok || !std::isfinite(ohms)) {
        Fail(step, holds + (ok ? QStringLiteral(" The controller measured no resistance.") : QString()));
        return false;
    }
    return true;
}

// Accepts a reading within rmax_/1000 ohms of the expected value, unless raw is the no-reading
// code. E.g. rmax_ 10000 and expected 4700: 4695.2 passes (off by 4.8, under 10), 4689 fails and
// the value is shown.
bool TThermistorCalibration::CheckResistor(uint32_t expected, uint32_t raw, float ohms, bool boldValue)
{
    if (raw != kNoReading && std::fabs(double(ohms) - double(expected)) < double(rmax_) / 1000.0)
        return true;
    const QString value = Fixed6(ohms);
    Show(QStringLiteral("Is not the correct measurement in the calibration, try again!<br>Measurement value: ")
         + (boldValue ? QStringLiteral("<b>") + value + QStringLiteral("</b>") : value) + QStringLiteral(" ohms"));
    return false;
}

TThermistorCalibration::TOutcome TThermistorCalibration::Run()
{
    // TypeChange rebuilds ChosenRange, the views and the slot coefficients from the current
    // controls, so Run works on fresh values rather than on what the page last drew.
    model_.TypeChange();
    channel_ = static_cast<uint8_t>(model_.Controls.Channel);
    const int position = model_.Controls.Position;
    // A user-defined Steinhart-Hart function comes from the point fields, which go into the last
    // preset row before ShowSteinhartHartView fits it. A user polynomial is rebuilt from its
    // coefficient fields.
    if (model_.UserDefined) {
        if (model_.Controls.UserFunction == 1) {
            TThermistorPreset& row = ThermistorPresets[kPresetCount - 1];
            std::copy(std::begin(model_.Controls.PointR), std::end(model_.Controls.PointR), row.R);
            std::copy(std::begin(model_.Controls.PointT), std::end(model_.Controls.PointT), row.T);
            row.nominal = static_cast<int32_t>(std::trunc(model_.Controls.Nominal));
            model_.ShowSteinhartHartView(position);
        } else {
            model_.ShowPolynomialView(position);
        }
    }
    // The left button of dialog_ returns Yes: here and in the confirmation it opens help, in the
    // mode prompt it means manual calibration.
    dialog_.LeftVisible = true;
    dialog_.LeftCaption = QStringLiteral("Help");

    // No type chosen: help may be opened from the warning, but nothing is sent.
    if (position < 0) {
        dialog_.Caption = QStringLiteral("Warning!");
        dialog_.Width = 224;
        dialog_.Height = 60;
        if (Show(QStringLiteral("<b><FONT color=\"#FF0000\">Choose the type of thermistor!!!</b></font><hr>"))
            == QMessageBox::Yes)
            help_(kCalibrationHelp);
        return TOutcome::NoType;
    }

    const int degree = model_.ConversionDegree();
    // Degree 5 uses all six coefficients; degree 3 uses A, B, C and leaves the rest zero, yet all
    // six are written below. A function that is all zero or has a non-finite coefficient is
    // refused before anything is sent.
    float k[6] = {0, 0, 0, 0, 0, 0};
    if (const float* slot = model_.SlotCoefficients())
        std::copy(slot, slot + (degree == 5 ? 6 : 3), k);
    bool finite = true, nonzero = false;
    for (float v : k) {
        finite = finite && std::isfinite(v);
        nonzero = nonzero || v != 0.0f;
    }
    const TMeasureRange range = model_.ChosenRange;
    if (range.I == 0 || !finite || !nonzero) {
        prompts_.Message(parent_, QStringLiteral("Calibration"),
                         range.I == 0 ? QStringLiteral("No measurement range fits this sensor and temperature range. "
                                                       "Check the sensor's data and the operating range; nothing was sent.")
                                      : QStringLiteral("The conversion function has no usable coefficients. "
                                                       "Check the sensor's data; nothing was sent."),
                         QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok);
        return TOutcome::NotReady;
    }
    // rmax_ bounds the manual part: it is the largest calibration resistor accepted and sets the
    // tolerance of CheckResistor.
    rmax_ = range.Rmax;

    // Confirmation.
    dialog_.Caption = QStringLiteral("Start the calibration procedure");
    dialog_.Width = 360;
    dialog_.Height = degree == 5 ? 220 : 184;
    QString text;
    if (degree == 5) {
        text = QStringLiteral("The type of the function T = F(R) - <B>Polynomial.</b><br><ul>");
        for (int i = 0; i < 6; ++i)
            text += QStringLiteral("<li>A%1 = %2</li>").arg(i).arg(Exp6(k[i]));
        text += QStringLiteral("</ul>");
    } else {
        text = QStringLiteral("The type of the function T = F(R) - <B>Steinhart and Hart equation.</b><br>"
                              "<ul><li>A = %1</li><li>B = %2</li><li>C = %3</li></ul>")
                   .arg(Exp6(k[0]), Exp6(k[1]), Exp6(k[2]));
    }
    text += QStringLiteral("<br><b>R = %1 [Ohm]</b><br><br><b>Save selected parameters into controller?</b><br><hr>")
                .arg(static_cast<qint64>(std::trunc(model_.Controls.Nominal)));
    QMessageBox::StandardButton answer;
    // The Help button (Yes) opens help and shows the confirmation again; only Ok goes on, and
    // anything else stops with nothing sent.
    while ((answer = Show(text)) == QMessageBox::Yes)
        help_(kCalibrationHelp);
    if (answer != QMessageBox::Ok)
        return TOutcome::Stopped;

    // Store the function, then read it back.
    const QString before = QStringLiteral("The controller still holds its previous conversion function.");
    // A write whose reply was lost may have landed: then nothing is known but what reads back.
    if (!Worked(device_.WriteConversionType(channel_, static_cast<uint8_t>(degree)))) {
        if (ReplyLost())
            FailUnknown(QStringLiteral("Writing the conversion type (command 1Ah)"));
        else
            Fail(QStringLiteral("Writing the conversion type (command 1Ah)"), before);
        return TOutcome::Failed;
    }
    for (uint8_t i = 0; i < 6; ++i) {
        if (!Worked(device_.WriteConversionCoefficient(channel_, i, k[i]))) {
            if (ReplyLost()) {
                FailUnknown(QStringLiteral("Writing coefficient %1 (command 1Ah)").arg(i));
                return TOutcome::Failed;
            }
            Fail(QStringLiteral("Writing coefficient %1 (command 1Ah)").arg(i),
                 QStringLiteral("The controller now holds the new conversion type, coefficients before %1 new "
                                "and the others as they were.")
                     .arg(i));
            return TOutcome::Failed;
        }
    }
    const QString mixed = QStringLiteral("What the controller now holds is not known for sure; "
                                         "\"Show current Thermistor settings\" reads it.");
    // Every coefficient is read back with 1Bh, and both the type and the exact bits must match
    // what was sent. A failed read tells nothing about what landed, so the message points to
    // reading the settings.
    for (uint8_t i = 0; i < 6; ++i) {
        uint8_t type = 0;
        float value = 0;
        if (!Worked(device_.ReadThermistorSettings(channel_, i, &type, &value))) {
            Fail(QStringLiteral("Reading back coefficient %1 (command 1Bh)").arg(i), mixed);
            return TOutcome::Failed;
        }
        if (type != degree || Bits(value) != Bits(k[i])) {
            Fail(QStringLiteral("Checking the stored function"),
                 QStringLiteral("The controller reads back conversion type %1 and coefficient %2 = %3 "
                                "where %4 and %5 were sent.")
                     .arg(type)
                     .arg(i)
                     .arg(Exp6(value))
                     .arg(degree)
                     .arg(Exp6(k[i])));
            return TOutcome::Failed;
        }
    }

    const QString stored = QStringLiteral("The controller holds the new conversion function; ");
    // The table line is offered only when the TableValid flag that TypeChange copied into the
    // range row is set for this channel; otherwise the procedure goes straight to manual
    // adjustment.
    const bool tableLine = channel_ == 0 ? range.ValidCh1 != 0 : range.ValidCh2 != 0;
    if (tableLine) {
        dialog_.Caption = QStringLiteral("Calibration mode");
        dialog_.Height = 100;
        dialog_.CentreCaption = QStringLiteral("Automatic");
        dialog_.LeftCaption = QStringLiteral("Manual");
        dialog_.LeftVisible = true;
        answer = Show(QStringLiteral("Found the parameters for <b>automatic</b> adjustment of the thermistor.<br>"
                                     "Do you want to use them, or will carry out manual calibration? <br>"
                                     "(in which case you should have a gauge resistance)."));
        // Labels go back to Ok and Yes with no left button, so every later prompt offers only Ok
        // or closing.
        dialog_.CentreCaption = QStringLiteral("Ok");
        dialog_.LeftCaption = QStringLiteral("Yes");
        dialog_.LeftVisible = false;
        if (answer == QMessageBox::Ok) {
            // Automatic mode writes only the range line (1Dh); the function is already read back
            // as stored, so a failure can only concern the range.
            if (!Worked(device_.WriteRangeLine(channel_, range.CMD1D))) {
                Fail(QStringLiteral("Setting the range line (command 1Dh)"),
                     stored + (ReplyLost() ? QStringLiteral("whether it took the new measurement range is unknown.")
                                           : QStringLiteral("its measurement range is as it was.")));
                return TOutcome::Failed;
            }
            dialog_.Caption = QStringLiteral("SUCCESS");
            Show(QStringLiteral("<b>Congratulations!</b><br>     The setup procedure a thermistor and ADC input "
                                "calibration successfully completed!"));
            return TOutcome::Automatic;
        }
        if (answer != QMessageBox::Yes)
            return TOutcome::Stopped;
    }

    // Manual adjustment.
    const uint8_t input = static_cast<uint8_t>(channel_ + 5);
    const QString partly = stored + QStringLiteral("its measurement input is only partly set up.");
    // Manual order: current source (33h), gain (19h), calibration step 1, then the short circuit.
    // A failure after the current source was taken leaves the input partly set up.
    if (!Worked(device_.WriteCurrentSource(channel_, range.CMD33))) {
        Fail(QStringLiteral("Setting the current source (command 33h)"), stored + QStringLiteral("its measurement input is as it was."));
        return TOutcome::Failed;
    }
    if (!Worked(device_.WriteAdcGain(input, static_cast<uint8_t>(range.CMD19)))) {
        Fail(QStringLiteral("Setting the amplifier gain (command 19h)"), partly);
        return TOutcome::Failed;
    }
    if (!Worked(device_.WriteAdcCalibrationStep(input, 1))) {
        Fail(QStringLiteral("Starting the input calibration (command 10h)"), partly);
        return TOutcome::Failed;
    }

    dialog_.Caption = QStringLiteral("Short circuit");
    dialog_.Height = 100;
    if (Show(QStringLiteral("Provide the short circuit in the place of the Thermistor connection <b>(RT=0)</b>. "
                            "<br>After that, click button <b>\"Ok\"</b>."))
        != QMessageBox::Ok)
        return TOutcome::Stopped;
    const QString unfinished = stored + QStringLiteral("its input calibration is unfinished.");
    // Steps 4 and then 3 run with the short in place, each followed by a 100 ms pause before the
    // next command.
    if (!Worked(device_.WriteAdcCalibrationStep(input, 4))) {
        Fail(QStringLiteral("Zero calibration, step 4 (command 10h)"), unfinished);
        return TOutcome::Failed;
    }
    Clock::Instance().Pause(std::chrono::milliseconds(100));
    if (!Worked(device_.WriteAdcCalibrationStep(input, 3))) {
        Fail(QStringLiteral("Zero calibration, step 3 (command 10h)"), unfinished);
        return TOutcome::Failed;
    }
    Clock::Instance().Pause(std::chrono::milliseconds(100));
    uint32_t raw = 0;
    float ohms = 0;
    if (!MeasureChecked(QStringLiteral("Measuring the short circuit (command 16h)"), unfinished, raw, ohms))
        return TOutcome::Failed;
    // A short may read at most kZeroLimit raw codes; anything above it means the zero calibration
    // did not hold, and the run ends.
    if (raw > kZeroLimit) {
        Show(QStringLiteral("Is not the correct measurement in the calibration zero, try again!"));
        return TOutcome::Failed;
    }

    dialog_.Caption = QStringLiteral("ADC input calibration");
    if (Show(QStringLiteral("Please connect instead of the Thermistor the resistor of close to <b>%1</b> ohms "
                            "<b>(not more)</b>")
                 .arg(rmax_))
        != QMessageBox::Ok)
        return TOutcome::Stopped;
    // The calibration resistor may be 1 to rmax_ ohms. Its nominal value is sent with 11h, then
    // the resistor is measured and must match it.
    uint32_t r1 = 0;
    if (!AskResistor(1, rmax_, r1))
        return TOutcome::Stopped;
    if (!Worked(device_.WriteCalibrationResistance(input, static_cast<float>(r1)))) {
        Fail(QStringLiteral("Sending the calibration resistance (command 11h)"), unfinished);
        return TOutcome::Failed;
    }
    if (!MeasureChecked(QStringLiteral("Measuring the calibration resistor (command 16h)"), unfinished, raw, ohms))
        return TOutcome::Failed;
    if (!CheckResistor(r1, raw, ohms, true))
        return TOutcome::Failed;

    dialog_.Caption = QStringLiteral("Check measurement is correct");
    if (Show(QStringLiteral("Connect instead of the Thermistor the <b>another</b> resistor of <b>smaller</b> resistance."))
        != QMessageBox::Ok)
        return TOutcome::Stopped;
    // The check resistor must be smaller than the first. With r1 = 1 no whole ohm is left and the
    // run fails; otherwise r2 may be 1 to r1 - 1. r2 is only measured and compared, never sent.
    if (r1 < 2) {
        Show(QStringLiteral("Is not the correct measurement in the calibration, try again!"));
        return TOutcome::Failed;
    }
    uint32_t r2 = 0;
    if (!AskResistor(1, r1 - 1, r2))
        return TOutcome::Stopped;
    const QString calibrated = stored + QStringLiteral("its input is calibrated but the check measurement failed.");
    if (!MeasureChecked(QStringLiteral("Measuring the check resistor (command 16h)"), calibrated, raw, ohms))
        return TOutcome::Failed;
    if (!CheckResistor(r2, raw, ohms, false))
        return TOutcome::Failed;

    dialog_.Caption = QStringLiteral("SUCCESS");
    Show(QStringLiteral("<b>Congratulations!</b><br>     The setup procedure a thermistor and ADC input calibration "
                        "successfully completed!"));
    return TOutcome::Manual;
}

// Single reading for the "Measurement" button, apart from Run: it takes the channel from the
// controls rather than channel_.
TThermistorCalibration::TMeasurement TThermistorCalibration::Measure()
{
    TMeasurement m;
    uint32_t raw = 0;
    float ohms = 0, temperature = 0;
    const uint8_t channel = static_cast<uint8_t>(model_.Controls.Channel);
    bool ok = false;
    {
        const TBusyNote note(parent_, QStringLiteral("Measuring the thermistor (command 16h)..."));
        ok = Worked(device_.MeasureInput(static_cast<uint8_t>(channel + 5), &raw, &ohms, &temperature));
    }
    // A failed command and a reply without finite ohms or temperature both leave Ok false; Failure
    // says which of the two happened.
    if (!ok || !std::isfinite(ohms) || !std::isfinite(temperature)) {
        m.Failure = ok ? QStringLiteral("the controller measured no resistance") : CommandFailureText(device_);
        prompts_.Message(parent_, QStringLiteral("Measurement"),
                         ok ? QStringLiteral("The controller measured no resistance.")
                            : QStringLiteral("The measurement (command 16h) failed: ") + m.Failure
                                  + QStringLiteral(".\n") + LastErrorText(device_.GetErrorFlags(), device_.GetStatusWord()),
                         QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok);
        return m;
    }
    m.Ok = true;
    m.Resistance = Fixed6(ohms);
    // Raw code as six upper-case hexadecimal digits, zero-padded: raw 41969 gives "0x00A3F1".
    m.Hex = QStringLiteral("0x") + QStringLiteral("%1").arg(raw, 6, 16, QLatin1Char('0')).toUpper();
    // TemperatureOffset is added as it is to every temperature the page displays.
    m.Temperature = Fixed6(temperature + TemperatureOffset);
    return m;
}
