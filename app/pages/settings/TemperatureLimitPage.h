#pragma once
// The page "3.2. Temperature Limit" of the main window (TabTemperatureLimit): both channels'
// lower and upper temperature limits and time limit, read when the page opens and written by
// Apply with a read-back. Limits are kept in kelvin and shown in the display unit.
#include <array>
#include <optional>

#include "app/pages/settings/TemperatureLimitLogic.h"
#include "app/pages/shared/YelstroPage.h"

class QLabel;
class QPushButton;
class TValueField;

class TTemperatureLimitPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TTemperatureLimitPage(TPageContext& context, QWidget* parent = nullptr);

    // actTemperatureLimitExecute's page part.
    void Execute() override;

    TValueField* MinField(int channel) const { return edMin[channel]; }
    TValueField* MaxField(int channel) const { return edMax[channel]; }
    TValueField* TimeField(int channel) const { return edTime[channel]; }
    QPushButton* ApplyButton() const { return btTemperatureApply; }
    QLabel* ResultLabel() const { return lbTemperatureResult; }
    QLabel* HelpPanel() const { return HTMLStaticText3; }

public slots:
    void btTemperatureApplyClick();
    // Another controller (or none): nothing of the last one stays on the page.
    void ForgetDevice();

private:
    void FillHelp();
    void ShowChannel(int channel, const std::optional<TTemperatureLimits>& limits, const QString& reason);

    std::array<TValueField*, 2> edMin{};
    std::array<TValueField*, 2> edMax{};
    std::array<TValueField*, 2> edTime{};
    QPushButton* btTemperatureApply;
    QLabel* lbTemperatureResult;
    QLabel* HTMLStaticText3;
};
