#pragma once
// The page "PID" of the main window (TabPID).
#include "app/pages/YelstroPage.h"

class TPIDPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TPIDPage(TPageContext& context, QWidget* parent = nullptr);
};
