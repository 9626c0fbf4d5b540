#pragma once
// The guided procedure behind "Calibrate": store the chosen conversion function in the
// controller (and read it back), then set the measurement range automatically from the
// controller's table or adjust the input by hand with a short circuit and two resistors. And the
// single measurement behind "Measurement". Every command's result is checked; the first failure
// ends the procedure with a message that names the step and what the controller now holds.
#include <QString>
#include <functional>

#include "app/common/Prompter.h"
#include "app/pages/thermistor/ThermistorModel.h"

class CKr7700Device;
class QWidget;
class TThermistorModel;

class TThermistorCalibration {
public:
    enum class TOutcome {
        NoType,       // no thermistor type chosen: the warning only
        NotReady,     // no measurement range or no usable coefficients: a message, nothing sent
        Stopped,      // the user ended it
        Failed,       // a command or a measurement failed (reported)
        Automatic,    // stored, and the range line set from the controller's table
        Manual,       // stored, and the input calibrated by hand
    };

    struct TMeasurement {
        bool Ok = false;
        QString Resistance;   // "0.000000"
        QString Hex;          // "0x" + six hexadecimal digits
        QString Temperature;  // display unit, "0.000000"
        QString Failure;      // why there is no reading, in words ("" when Ok)
    };

    // help(context) opens the program's help.
    TThermistorCalibration(CKr7700Device& device, TThermistorModel& model, Prompter& prompts, QWidget* parent,
                           std::function<void(int)> help);

    TOutcome Run();
    TMeasurement Measure();
    // After a write whose reply was lost: the settings read back from the controller (Ok false
    // when none were read back).
    const TConversionSettings& ReadBack() const { return readBack_; }

    static constexpr uint32_t kZeroLimit = 1677;     // highest raw code a short circuit may give
    static constexpr uint32_t kNoReading = 0xFFFFFF; // raw code of a reading the converter could not make

private:
    QMessageBox::StandardButton Show(const QString& text);
    bool Worked(bool result) const;
    void Fail(const QString& step, const QString& holds);
    // A write that may have landed: no reply, a reply that was cut or for something else, or a
    // port that went away under it.
    bool ReplyLost() const;
    // Says the controller's state is unknown and reads its settings back.
    void FailUnknown(const QString& step);
    bool AskResistor(uint32_t low, uint32_t high, uint32_t& value);
    // One 0x16 reading of the channel's input; false (reported) when it failed.
    bool MeasureChecked(const QString& step, const QString& holds, uint32_t& raw, float& ohms);
    bool CheckResistor(uint32_t expected, uint32_t raw, float ohms, bool boldValue);

    CKr7700Device& device_;
    TThermistorModel& model_;
    Prompter& prompts_;
    QWidget* parent_;
    std::function<void(int)> help_;
    THtmlDialog dialog_;
    uint8_t channel_ = 0;
    uint32_t rmax_ = 0;
    TConversionSettings readBack_;
};
