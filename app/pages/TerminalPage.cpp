/*
 * Builds the terminal page; unlike the numbered pages it passes "Terminal" as its second text too.
 */
#include "app/pages/TerminalPage.h"

TTerminalPage::TTerminalPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabTerminal"), QStringLiteral("Terminal"), 1042, QStringLiteral("Terminal"), parent)
{
}
