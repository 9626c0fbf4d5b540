#pragma once
// The page "PID" of the main window (TabPID).
#include "app/pages/YelstroPage.h"

class QSpinBox;
class QTimer;

class TPIDPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TPIDPage(TPageContext& context, QWidget* parent = nullptr);

    void Shutdown() override;

public slots:
    // Leaving the page (and the end of a Z measurement): telemetry off, the timer off.
    void TabPIDHide();

private:
    QSpinBox* spinTelTime = nullptr;
    QTimer* TimerPID = nullptr;
};
