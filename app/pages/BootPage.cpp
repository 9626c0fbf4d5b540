/*
 * Builds the "6. Boot Mode" page entirely through the TYelstroPage constructor.
 */
#include "app/pages/BootPage.h"

TBootPage::TBootPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabBoot"), QStringLiteral(""), 1026, QStringLiteral("6. Boot Mode"), parent)
{
}
