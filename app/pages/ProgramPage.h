#pragma once
// The page "5. Program Manager" of the main window (TabProgram).
#include "app/pages/YelstroPage.h"

class TProgramPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TProgramPage(TPageContext& context, QWidget* parent = nullptr);
};
