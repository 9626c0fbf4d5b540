#include "app/common/InstallerCheck.h"

namespace {
InstallerCheck* Installed = nullptr;
}

InstallerCheck::~InstallerCheck() = default;

InstallerCheck& InstallerCheck::Instance()
{
    static RefusingInstallerCheck refusing;
    return Installed ? *Installed : refusing;
}

void InstallerCheck::Install(InstallerCheck* check)
{
    Installed = check;
}
