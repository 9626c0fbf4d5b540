#pragma once
// The page "Terminal" of the main window (TabTerminal).
#include "app/pages/YelstroPage.h"

class TTerminalPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TTerminalPage(TPageContext& context, QWidget* parent = nullptr);
};
