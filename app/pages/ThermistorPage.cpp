/*
 * Builds the thermistor-settings page from its tab name, title and fixed base-page arguments.
 */
#include "app/pages/ThermistorPage.h"

TThermistorPage::TThermistorPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabThermistor"), QStringLiteral(""), 1017, QStringLiteral("4. Thermistor settings"), parent)
{
}
