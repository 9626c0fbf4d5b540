/*
 * Instance returns the installed opener, or else a static DesktopOpener that passes files and
 * links to QDesktopServices.
 */
#include "app/common/Opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
Opener* InstalledOpener = nullptr;
}

Opener::~Opener() = default;

bool Opener::OpenUrl(const QString& url)
{
    Q_UNUSED(url);
    // Openers that don't override this start nothing and report failure.
    return false;
}

Opener& Opener::Instance()
{
    static DesktopOpener desktop;
    return InstalledOpener ? *InstalledOpener : desktop;
}

void Opener::Install(Opener* opener)
{
    InstalledOpener = opener;
}

bool DesktopOpener::Open(const QString& localFile)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(localFile));
}

bool DesktopOpener::OpenUrl(const QString& url)
{
    // StrictMode parsing leaves malformed text as an invalid URL instead of repairing it.
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}
