/*
 * Builds the "Criterion Of Signal" page entirely through the TYelstroPage constructor.
 */
#include "app/pages/CriterionPage.h"

TCriterionPage::TCriterionPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabSignal"), QStringLiteral("Criterion Of Signal"), 1028, QStringLiteral("Criterion Of Signal"), parent)
{
}
