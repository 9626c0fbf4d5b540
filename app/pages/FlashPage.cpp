/*
 * Builds the "Flash" page entirely through the TYelstroPage constructor.
 */
#include "app/pages/FlashPage.h"

TFlashPage::TFlashPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabStruct"), QStringLiteral("Flash"), 1054, QStringLiteral("Flash"), parent)
{
}
