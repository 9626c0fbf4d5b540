#pragma once
// The page "8. Digital Input-Output" of the main window (TabKR7707): the KR7707 board's two
// digital inputs (the program each starts on a falling and on a rising edge, and whether the
// input is enabled) and its digital output. A setting that could not be read shows as unknown
// and is not written until the user sets it.
#include "app/pages/shared/YelstroPage.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TKR7707Page : public TYelstroPage {
    Q_OBJECT
public:
    explicit TKR7707Page(TPageContext& context, QWidget* parent = nullptr);

    // actKR7707Execute's page part.
    void Execute() override;

    static constexpr int kUnknown = -1;   // a spinner's value while its program is not known

    QCheckBox* InputCheck(int input) const { return input == 0 ? checkDigitalInput1 : checkDigitalInput2; }
    QSpinBox* FallingSpin(int input) const { return input == 0 ? spinProgFalling1 : spinProgFalling2; }
    QSpinBox* RisingSpin(int input) const { return input == 0 ? spinProgRising1 : spinProgRising2; }
    QCheckBox* OutputCheck() const { return checkDigitalOutput; }
    QPushButton* ApplyButton() const { return RzBitBtn9; }
    QPushButton* ShowProgramButton(QSpinBox* spin) const;
    QLabel* ResultLabel() const { return lbKR7707Result; }
    QLabel* HelpText() const { return HTMLStaticText5; }
    QLabel* ModesPanel() const { return HTMLStaticText6; }

public slots:
    void RzBitBtn9Click();
    void RzBitBtn6Click();
    void RzBitBtn8Click();
    void RzBitBtn11Click();
    void RzBitBtn12Click();
    void ForgetDevice();

private:
    void ShowProgram(QSpinBox* spin);

    QCheckBox* checkDigitalInput1;
    QCheckBox* checkDigitalInput2;
    QSpinBox* spinProgFalling1;
    QSpinBox* spinProgRising1;
    QSpinBox* spinProgFalling2;
    QSpinBox* spinProgRising2;
    QCheckBox* checkDigitalOutput;
    QPushButton* RzBitBtn9;
    QPushButton* RzBitBtn6;
    QPushButton* RzBitBtn8;
    QPushButton* RzBitBtn11;
    QPushButton* RzBitBtn12;
    QLabel* lbKR7707Result;
    QLabel* HTMLStaticText5;
    QLabel* HTMLStaticText6;
};
