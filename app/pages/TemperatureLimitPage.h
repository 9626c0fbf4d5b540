#pragma once
// The page "3.2. Temperature Limit" of the main window (TabTemperatureLimit).
#include "app/pages/YelstroPage.h"

class TTemperatureLimitPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TTemperatureLimitPage(TPageContext& context, QWidget* parent = nullptr);
};
