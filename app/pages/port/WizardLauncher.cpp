#include "app/pages/port/WizardLauncher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <cerrno>
#include <cstring>

#include "app/common/Prompter.h"
#include "wizard/ShowWizard.h"

QString TWizardLauncher::DefaultLibraryPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/dll/KR7700FirmwareUpdate.so");
}

QString TWizardLauncher::WizardBaseUrl(const QString& updateBaseUrl)
{
    return updateBaseUrl + QStringLiteral("/downloads/kr7xxx/");
}

bool TWizardLauncher::Run(const TWizardCall& call, Prompter& prompter)
{
    QLibrary library(call.LibraryPath);
    if (!library.load()) {
        // With the file missing, the loader's own text names the last name it guessed
        // ("lib" put in front), not the one looked for.
        const QString reason = QFileInfo::exists(call.LibraryPath) ? library.errorString()
                                                                   : QString::fromLocal8Bit(std::strerror(ENOENT));
        prompter.ShowMessage(call.Host, QStringLiteral("Модуль не найден. ") + call.LibraryPath + QStringLiteral("\n")
                                            + reason);
        return false;
    }
    auto show = reinterpret_cast<ShowWizardFunction>(library.resolve("_ShowWizard"));
    if (!show) {
        // The loader's text for a missing symbol is "Unknown error": say what is missing where.
        prompter.ShowMessage(call.Host, QStringLiteral("The library %1 has no entry \"_ShowWizard\": it is not the "
                                                       "firmware-update wizard.").arg(call.LibraryPath));
        library.unload();
        return false;
    }
    // The texts live until the call returns; the library copies what it keeps.
    const std::u16string url = call.BaseUrl.toStdU16String();
    const std::u16string port = call.PortName.toStdU16String();
    const QByteArray help = call.HelpFile.toUtf8();
    show(call.Host, url.c_str(), port.c_str(), call.SetBaudStep, call.ShowWelcome, help.constData());
    library.unload();
    return true;
}
