#pragma once
// Runs the firmware-update wizard from its shared library: load by full path, call, unload.
// The library is bound only for the one call, so the program starts and works without it.
#include <QString>

class Prompter;
class QWidget;

struct TWizardCall {
    QString LibraryPath;      // full path of the library file
    QWidget* Host = nullptr;  // the window the wizard belongs to
    QString BaseUrl;          // update folder, ending in "/"
    QString PortName;         // port to preselect ("ttyUSB0")
    QString HelpFile;
    bool SetBaudStep = false;
    bool ShowWelcome = true;
};

class TWizardLauncher {
public:
    // "<program folder>/dll/KR7700FirmwareUpdate.so"
    static QString DefaultLibraryPath();
    // The update folder the wizard is given: the setting's base address + "/downloads/kr7xxx/".
    static QString WizardBaseUrl(const QString& updateBaseUrl);
    // Loads, calls and unloads; a library that cannot be loaded or has no entry is reported
    // through the prompter and nothing else happens. True when the wizard ran.
    static bool Run(const TWizardCall& call, Prompter& prompter);
};
