#pragma once
// The page "4. Thermistor settings" of the main window (TabThermistor).
#include "app/pages/YelstroPage.h"

class TThermistorPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TThermistorPage(TPageContext& context, QWidget* parent = nullptr);
};
