#pragma once
// The page "10. Z-meter" of the main window (TabZMeter).
#include "app/pages/YelstroPage.h"

class TZMeterPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TZMeterPage(TPageContext& context, QWidget* parent = nullptr);
};
