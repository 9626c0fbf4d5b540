#include "app/pages/PIDPage.h"

TPIDPage::TPIDPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabPID"), QStringLiteral("PID"), 1036, QStringLiteral("PID"), parent)
{
}
