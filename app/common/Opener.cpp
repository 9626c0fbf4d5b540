#include "app/common/Opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
Opener* Installed = nullptr;
}

Opener::~Opener() = default;

bool Opener::OpenUrl(const QString& url)
{
    Q_UNUSED(url);
    return false;
}

Opener& Opener::Instance()
{
    static DesktopOpener desktop;
    return Installed ? *Installed : desktop;
}

void Opener::Install(Opener* opener)
{
    Installed = opener;
}

bool DesktopOpener::Open(const QString& localFile)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(localFile));
}

bool DesktopOpener::OpenUrl(const QString& url)
{
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}
