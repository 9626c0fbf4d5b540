#pragma once
// The page "Flash" of the main window (TabStruct).
#include "app/pages/YelstroPage.h"

class TFlashPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TFlashPage(TPageContext& context, QWidget* parent = nullptr);
};
