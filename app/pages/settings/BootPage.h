#pragma once
// The page "6. Boot Mode" of the main window (TabBoot): each channel's start of regulation after
// power-up (mode and its value, delay) and the controller's display settings (LCD screen at
// power-up, temperature units), read when the page opens and written by Apply with a read-back.
// The page remembers the display offset with which it filled its temperatures (its page offset)
// and converts them back with it.
#include <array>
#include <utility>

#include "app/pages/shared/YelstroPage.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class TValueField;

class TBootPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TBootPage(TPageContext& context, QWidget* parent = nullptr);

    // actBootModeExecute's page part.
    void Execute() override;
    void UnitLabelsChanged() override;

    double PageOffset() const { return FPageOffset; }
    QComboBox* ModeList(int channel) const { return cbStartMode[channel]; }
    TValueField* ProgramField(int channel) const { return spinProg[channel]; }
    TValueField* DelayField(int channel) const { return spinDelay[channel]; }
    TValueField* TRegulationField(int channel) const { return edTReg[channel]; }
    TValueField* PidField(int channel) const { return edPID[channel]; }
    TValueField* VoltageField(int channel) const { return edVoltage[channel]; }
    QGroupBox* ModeGroup(int channel, int mode) const;   // mode 1..4
    QComboBox* ScreenList() const { return cbStartScreen; }
    QComboBox* UnitsList() const { return cbTemperatureUnits; }
    QPushButton* ApplyButton() const { return btAutoStartApply; }
    QPushButton* ShowProgramButton(int channel) const { return channel == 0 ? RzBitBtn2 : RzBitBtn3; }
    QLabel* ResultLabel() const { return lbBootResult; }
    QLabel* HelpPanel() const { return HTMLStaticText4; }

signals:
    // Apply changed the controller's display unit; TemperatureOffset follows it already.
    void UnitsApplied();

public slots:
    void cbStartMode0Change();
    void cbStartMode1Change();
    void btAutoStartApplyClick();
    void RzBitBtn2Click();
    void RzBitBtn3Click();
    void ForgetDevice();

private:
    void ModeChange(int channel);
    void ShowProgram(int channel);
    void SetTemperatureRanges(int channel);

    double FPageOffset = 0.0;
    std::array<std::pair<double, double>, 2> limitsK_{{{203.0, 403.0}, {203.0, 403.0}}};
    std::array<QComboBox*, 2> cbStartMode{};
    std::array<QGroupBox*, 2> grpProgram{};
    std::array<QGroupBox*, 2> grpTReg{};
    std::array<QGroupBox*, 2> grpPID{};
    std::array<QGroupBox*, 2> grpVoltage{};
    std::array<TValueField*, 2> spinProg{};
    std::array<TValueField*, 2> spinDelay{};
    std::array<TValueField*, 2> edTReg{};
    std::array<TValueField*, 2> edPID{};
    std::array<TValueField*, 2> edVoltage{};
    std::array<QLabel*, 2> lbTReg{};
    std::array<QLabel*, 2> lbPID{};
    QComboBox* cbStartScreen;
    QComboBox* cbTemperatureUnits;
    QPushButton* btAutoStartApply;
    QPushButton* RzBitBtn2;
    QPushButton* RzBitBtn3;
    QLabel* lbBootResult;
    QLabel* HTMLStaticText4;
};
