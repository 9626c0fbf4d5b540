#include "app/pages/ProgramPage.h"

TProgramPage::TProgramPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabProgram"), QStringLiteral(""), 1023, QStringLiteral("5. Program Manager"), parent)
{
}
