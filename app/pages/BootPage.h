#pragma once
// The page "6. Boot Mode" of the main window (TabBoot).
#include "app/pages/YelstroPage.h"

class TBootPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TBootPage(TPageContext& context, QWidget* parent = nullptr);
};
