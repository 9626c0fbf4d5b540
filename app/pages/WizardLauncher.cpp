/*
 * Loads the firmware-update wizard from a shared library at run time and calls its "_ShowWizard"
 * entry with the host window, download URL, port name, two flags and a help file. A failed load or
 * symbol lookup is shown through the Prompter and returns false.
 */
#include "app/pages/WizardLauncher.h"

#include <QCoreApplication>
#include <QLibrary>

#include "app/common/Prompter.h"
#include "wizard/ShowWizard.h"

QString TWizardLauncher::DefaultLibraryPath()
{
    // The library is looked up in a "dll" folder beside the executable, whatever the working
    // directory is.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/dll/KR7700FirmwareUpdate.so");
}

QString TWizardLauncher::WizardBaseUrl(const QString& updateBaseUrl)
{
    // Plain concatenation: an updateBaseUrl ending in '/' yields a doubled slash.
    return updateBaseUrl + QStringLiteral("/downloads/kr7xxx/");
}

bool TWizardLauncher::Run(const TWizardCall& call, Prompter& prompter)
{
    QLibrary library(call.LibraryPath);
    if (!library.load()) {
        prompter.ShowMessage(call.Host, QStringLiteral("Модуль не найден. ") + call.LibraryPath + QStringLiteral("\n")
                                            + library.errorString());
        return false;
    }
    auto show = reinterpret_cast<ShowWizardFunction>(library.resolve("_ShowWizard"));
    if (!show) {
        prompter.ShowMessage(call.Host, library.errorString());
        library.unload();
        return false;
    }
    // The texts live until the call returns; the library copies what it keeps.
    const std::u16string url = call.BaseUrl.toStdU16String();
    const std::u16string port = call.PortName.toStdU16String();
    const QByteArray help = call.HelpFile.toUtf8();
    show(call.Host, url.c_str(), port.c_str(), call.SetBaudStep, call.ShowWelcome, help.constData());
    // True means only that the wizard entry was called and returned, not what the wizard achieved.
    library.unload();
    return true;
}
