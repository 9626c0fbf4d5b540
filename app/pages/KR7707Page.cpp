/*
 * Builds the "8. Digital Input-Output" page entirely through the TYelstroPage constructor.
 */
#include "app/pages/KR7707Page.h"

TKR7707Page::TKR7707Page(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabKR7707"), QStringLiteral(""), 1030, QStringLiteral("8. Digital Input-Output"), parent)
{
}
