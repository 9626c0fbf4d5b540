/*
 * Records each context request, then opens the configured help file through Opener if it exists as
 * a file; the handle returned is the running count of opens.
 */
#include "app/common/HelpLayer.h"

#include <QFileInfo>

#include "app/common/Opener.h"

quintptr HelpLayer::ShowContext(int context, QWidget*)
{
    lastContext_ = context;
    if (helpFile_.isEmpty() || !QFileInfo(helpFile_).isFile())
        return 0;
    if (!Opener::Instance().Open(helpFile_))
        return 0;
    ++openedCount_;
    return static_cast<quintptr>(openedCount_);
}

HelpLayer& HelpLayer::Instance()
{
    static HelpLayer layer;
    return layer;
}
