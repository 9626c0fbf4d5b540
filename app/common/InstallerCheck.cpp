/*
 * A process-wide gate reached through Instance: the check set by Install, or else a static check
 * that refuses everything. AcceptFile passes the file to Accept and fills reason on refusal.
 */
#include "app/common/InstallerCheck.h"

namespace {
InstallerCheck* InstalledCheck = nullptr;
}

InstallerCheck::~InstallerCheck() = default;

bool InstallerCheck::AcceptFile(const QString& file, const QString& signatureFile, QString* reason)
{
    // This version judges `file` alone; subclasses may use the separate signature file.
    Q_UNUSED(signatureFile);
    const bool accepted = Accept(file);
    if (!accepted && reason)
        *reason = QStringLiteral("the installer did not pass the publisher's check");
    return accepted;
}

InstallerCheck& InstallerCheck::Instance()
{
    static RefusingInstallerCheck refusing;
    return InstalledCheck ? *InstalledCheck : refusing;
}

void InstallerCheck::Install(InstallerCheck* check)
{
    InstalledCheck = check;
}
