/*
 * Builds the Z-meter page from its tab name and title.
 */
#include "app/pages/ZMeterPage.h"

TZMeterPage::TZMeterPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabZMeter"), QStringLiteral(""), 0, QStringLiteral("10. Z-meter"), parent)
{
}
