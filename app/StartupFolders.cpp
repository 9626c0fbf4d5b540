#include "app/StartupFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "KrVersion.h"
#include "app/common/AtomicFile.h"
#include "app/common/IniFile.h"
#include "app/common/InstallerCheck.h"
#include "app/common/Opener.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"

namespace {
const char kInstallSection[] = "Ver";
const char kUnfinishedQuestion[] = "Found not complete the installation. \nTo continue the installation?";

void RemoveUpdateFolder(const QString& folder)
{
    // Failures (gone already, a file in use) are of no interest to anyone.
    QDir(folder).removeRecursively();
}

} // namespace

QString GetFileVersionString(const QString& fileName)
{
    const QString own = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString asked = QFileInfo(fileName).canonicalFilePath();
    if (asked.isEmpty() || asked != own)
        return QString();
    return QStringLiteral(KR_VERSION_STRING);
}

Q_LOGGING_CATEGORY(lcHelpCheck, "kr.help", QtWarningMsg)

QString CheckHelpFile(const QString& programFolder)
{
    const QString helpFile = QDir(programFolder).absoluteFilePath(QString::fromUtf8(kHelpFileName));
    // Help is optional here: without the file (or a viewer for it) the program runs as well, so a
    // box at every start would only be noise. The developer trace still says where it looked.
    if (!QFileInfo::exists(helpFile))
        qCInfo(lcHelpCheck).noquote() << "Help file not found" << helpFile;
    return helpFile;
}

TInstallOutcome CheckInstallRecord(const QString& installLogPath, const QString& ownVersion, QWidget* parent,
                                   Prompter& prompter, Opener& opener, InstallerCheck& installerCheck)
{
    if (installLogPath.isEmpty() || !QFileInfo(installLogPath).isFile())
        return TInstallOutcome::NoRecord;
    const QString section = QString::fromLatin1(kInstallSection);
    const IniFile record(installLogPath);
    const QString version = record.ReadString(section, QStringLiteral("Version"), QString());
    const QString state = record.ReadString(section, QStringLiteral("State"), QString());
    const QString file = record.ReadString(section, QStringLiteral("File"), QString());
    const QString company = record.ReadString(section, QStringLiteral("Company"), QString::fromUtf8(kDefaultCompanyFolder));
    // The record is outside input: only one plain folder name may move the data folder.
    CompanyFolder = IsPlainFolderName(company) ? company : QString::fromUtf8(kDefaultCompanyFolder);

    const QString updateFolder = QFileInfo(installLogPath).absolutePath();
    if (state == QLatin1String("Ok")) {
        RemoveUpdateFolder(updateFolder);
        return TInstallOutcome::RemovedCompleted;
    }
    if (version == ownVersion) {
        RemoveUpdateFolder(updateFolder);
        return TInstallOutcome::RemovedSameVersion;
    }
    if (!prompter.Confirm(parent, QString::fromLatin1(kUnfinishedQuestion))) {
        RemoveUpdateFolder(updateFolder);
        return TInstallOutcome::Declined;
    }
    // Only a file that lies in the update folder itself, and that passes the installer check,
    // is ever started; the folder stays so that the question comes again next time.
    if (!IsBareFileName(file))
        return TInstallOutcome::InstallerRefused;
    const QFileInfo installer(updateFolder + QLatin1Char('/') + file);
    if (!installer.isFile() || installer.isSymLink()
        || QFileInfo(installer.canonicalPath()).canonicalFilePath() != QFileInfo(updateFolder).canonicalFilePath())
        return TInstallOutcome::InstallerRefused;
    const QString installerPath = installer.absoluteFilePath();
    if (!installerCheck.Accept(installerPath))
        return TInstallOutcome::InstallerRefused;
    opener.Open(installerPath);   // a failed start is not reported
    return TInstallOutcome::InstallerStarted;
}

bool PrepareDataFolder(IniFile& settings)
{
    const QString base = LocalAppData();
    if (base.isEmpty())
        return false;
    DataFolder = base + QLatin1Char('/') + CompanyFolder + QLatin1Char('/') + QString::fromUtf8(kProgramFolderName)
                 + QLatin1Char('/');
    QDir().mkpath(DataFolder);
    const QString settingsFile = DataFolder + QString::fromUtf8(kSettingsFileName);
    if (!QFileInfo::exists(settingsFile))
        WriteFileAtomically(settingsFile, QByteArray(), kOwnerOnly);   // a read-only folder keeps defaults
    settings.SetFileName(settingsFile);
    return true;
}
