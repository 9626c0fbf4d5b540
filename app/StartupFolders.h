#pragma once
// What the program settles on disk before its main window reads any setting: the help file,
// the installation record an interrupted update leaves behind, the data folder and the
// settings file.
#include <QString>

#include "app/common/FileNames.h"

class IniFile;
class InstallerCheck;
class Opener;
class Prompter;
class QWidget;

// The file version text of a program file, "" when it has none. Only the running program's own
// file carries one (the version it was built with).
QString GetFileVersionString(const QString& fileName);

// The help file beside the program; a missing one is only traced (help is optional).
QString CheckHelpFile(const QString& programFolder);


// What the check of the installation record did.
enum class TInstallOutcome {
    NoRecord,              // no record at the path: nothing done
    RemovedCompleted,      // State "Ok": update folder removed
    RemovedSameVersion,    // this version already runs: update folder removed
    Declined,              // the user said No: update folder removed
    InstallerStarted,      // the user said Yes and the installer passed the check
    InstallerRefused,      // the user said Yes but the file is unusable or failed the check; folder kept
};

// Reads "install.log" at installLogPath (section "Ver"), sets CompanyFolder from its Company key
// (only a plain folder name is taken) and acts on State, Version and File as the installer expects.
TInstallOutcome CheckInstallRecord(const QString& installLogPath, const QString& ownVersion, QWidget* parent,
                                   Prompter& prompter, Opener& opener, InstallerCheck& installerCheck);

// Sets DataFolder, creates it with its parents, creates an empty settings file when there is
// none and points the settings store at it. False (and nothing changed) without a data location.
bool PrepareDataFolder(IniFile& settings);
