#pragma once
// The regulation commands of the monitor's "Run ChN" menus and its close warning, without the
// window: each asks for its value through the Prompter, checks it against the controller's own
// limits read just before, sends it and reports a command the controller did not carry out.
#include <QString>
#include <functional>

#include "device/protocol/CKr7700Device.h"

class QWidget;

class TRunCommands {
public:
    // Images of the menu items (the main window's hot image list).
    enum Image { imgStop = 30, imgProgram = 169, imgTemperature = 116, imgStart = 129, imgPid = 111,
                 imgSetpoint = 127, imgVoltage = 113 };

    using Normalizer = std::function<QString(const QString&)>;
    using DeviceSource = std::function<CKr7700Device*()>;
    // The device is asked for at every command (the main window may replace its object);
    // without one a command does nothing.
    TRunCommands(DeviceSource device, QWidget* parent, Normalizer normalize);

    // Channel of the Run button whose menu was opened last (0 or 1).
    int FRunChannel = 0;
    // Voltage of temperature regulation per channel, from the last 0x26 read that worked.
    float FRegulationVoltage[2] = {0, 0};
    // Whether FRegulationVoltage[ch] was ever read, and why the last drop-down's read of it
    // failed ("" when it was read then): an old value is shown as old, a missing one as missing.
    bool FRegulationVoltageKnown[2] = {false, false};
    QString FRegulationVoltageCause[2];
    uint8_t FRegulationRunning = 0;
    QString FRunStatusText;
    int FRunStatusImage = -1;
    // Called after a started mode changed FRunStatusText and FRunStatusImage.
    std::function<void()> RunStatusChanged;
    // Called with a device status the close query read (the main window keeps it).
    std::function<void(const TDeviceStatus&, const TChannelStatus&, const TChannelStatus&)> StatusRead;

    // Drop-down of a Run button: reads the channel's regulation voltage (0x26).
    void DropDown(int channel);
    // Caption of the "Voltage = " item: "Voltage = 1.00 V" when just read, with "(old value:
    // <cause>)" after it when the last read failed, "Voltage = (not read: <cause>)" when no read
    // ever worked.
    QString VoltageCaption() const;
    // "Only setpoint change" needs firmware above 332.
    bool SetpointChangeEnabled() const;

    void StopRegulation();
    void RunProgram();
    void StartTRegulation();
    void StartPid();
    void ChangeSetpoint();
    void ConstantVoltage();
    void RegulationVoltage();

    // The close warning; the window closes whatever it returns.
    void CloseQuery();

private:
    // Typed number in the display's formats, after the separator is normalised.
    bool ParseNumber(const QString& text, double* value) const;
    void InputError(const QString& text);
    // Reports a command the controller did not carry out, with the last error and its cause in
    // words.
    void ReportFailure(const QString& what);
    // The last call got no reply, found the object busy or the port gone: nothing more is sent.
    bool LinkDown() const;
    // Reads a channel's setpoint (0x34); 0 when it cannot be read.
    float ReadSetpoint(int channel, bool* ok = nullptr);
    // Asks for a setpoint in the display unit and checks it against the channel's temperature
    // limits; the setpoint in kelvin, or false with nothing sent.
    bool AskSetpoint(const QString& caption, double* kelvin);
    // Reads the channel's TEC voltage limit (third value of 0x24); false after a message.
    bool ReadVoltageLimit(float* limit);
    // Asks for a voltage within -limit..limit.
    bool AskVoltage(const QString& caption, const QString& promptHead, const QString& defaultText, double* volts);
    void StartMode(uint8_t mode, double value, const QString& caption, int image, bool running);

    CKr7700Device& Dev() const { return *current_; }
    bool HaveDevice();

    DeviceSource device_;
    CKr7700Device* current_ = nullptr;
    QWidget* parent_;
    Normalizer normalize_;
};
