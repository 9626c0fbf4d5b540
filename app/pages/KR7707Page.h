#pragma once
// The page "8. Digital Input-Output" of the main window (TabKR7707).
#include "app/pages/YelstroPage.h"

class TKR7707Page : public TYelstroPage {
    Q_OBJECT
public:
    explicit TKR7707Page(TPageContext& context, QWidget* parent = nullptr);
};
