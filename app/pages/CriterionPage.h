#pragma once
// The page "Criterion Of Signal" of the main window (TabSignal).
#include "app/pages/YelstroPage.h"

class TCriterionPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TCriterionPage(TPageContext& context, QWidget* parent = nullptr);
};
