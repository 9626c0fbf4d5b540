#pragma once
// The page "Criterion Of Signal" of the main window (TabSignal): for each channel the number of
// regulator periods d1 and d2 and the allowable deviation that decide when the channel's status
// signal says that the temperature has settled; read when the page opens, written by Apply and
// read back.
#include <array>

#include "app/pages/shared/YelstroPage.h"

class QLabel;
class QPushButton;
class TValueField;

class TCriterionPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TCriterionPage(TPageContext& context, QWidget* parent = nullptr);

    // actCriterionOfSignalExecute's page part.
    void Execute() override;

    TValueField* D1Field(int channel) const { return edD1[channel]; }
    TValueField* D2Field(int channel) const { return edD2[channel]; }
    TValueField* DeviationField(int channel) const { return edDeviation[channel]; }
    QPushButton* ApplyButton() const { return btCriterionOfSignalApply; }
    QLabel* ResultLabel() const { return lbCriterionResult; }
    QLabel* HelpText() const { return HTMLStaticText2; }

public slots:
    void btCriterionOfSignalApplyClick();
    void HTMLStaticText2AnchorClick(const QString& anchor);
    void ForgetDevice();

private:
    std::array<TValueField*, 2> edD1{};
    std::array<TValueField*, 2> edD2{};
    std::array<TValueField*, 2> edDeviation{};
    QPushButton* btCriterionOfSignalApply;
    QLabel* lbCriterionResult;
    QLabel* HTMLStaticText2;
};
