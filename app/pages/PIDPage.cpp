/*
 * Builds the PID page with a hidden telemetry-time spin box (1 to 255, default 10) and a 10 ms
 * timer. Leaving the page, or shutting it down, sends the spin value with a zero mask to the
 * device and stops the timer.
 */
#include "app/pages/PIDPage.h"

#include <QSpinBox>
#include <QTimer>

#include "app/common/TKR7700Adv.h"

TPIDPage::TPIDPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabPID"), QStringLiteral("PID"), 1036, QStringLiteral("PID"), parent)
{
    spinTelTime = new QSpinBox(this);
    spinTelTime->setObjectName(QStringLiteral("spinTelTime"));
    spinTelTime->setRange(1, 255);
    spinTelTime->setValue(10);
    spinTelTime->hide();
    TimerPID = new QTimer(this);
    TimerPID->setObjectName(QStringLiteral("TimerPID"));
    TimerPID->setInterval(10);
}

void TPIDPage::TabPIDHide()
{
    // Without a device only the timer is stopped.
    if (TKR7700Adv* device = Context().Device())
        device->SetTelemetryMask(uint8_t(spinTelTime->value()), 0);
    TimerPID->stop();
}

void TPIDPage::Shutdown()
{
    TabPIDHide();
}
