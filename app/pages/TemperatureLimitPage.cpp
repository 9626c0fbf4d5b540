/*
 * Builds the temperature-limit page from its tab name, title and fixed base-page arguments.
 */
#include "app/pages/TemperatureLimitPage.h"

TTemperatureLimitPage::TTemperatureLimitPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabTemperatureLimit"), QStringLiteral(""), 1016, QStringLiteral("3.2. Temperature Limit"), parent)
{
}
