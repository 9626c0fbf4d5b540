/*
 * Carries out the script folder's file actions on one shared TScriptModel. Choose upgrades a file
 * in place and then opens it in the model. Delete removes a file after a Yes/No question and
 * closes the model if it held that file. CreateEmpty and ConvertOld make a script and rely on the
 * model saving after AppendRows to put it on disk. Every question and warning goes through the
 * Prompter with parent_ as its owner, and every path joins a bare name to folder_, so SetFolder
 * must come before any action.
 */
#include "app/terminal/ScriptFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/terminal/ScriptFile.h"
#include "app/terminal/ScriptModel.h"

TScriptFiles::TScriptFiles(TScriptModel& model, Prompter& prompts, QWidget* parent)
    : model_(model), prompts_(prompts), parent_(parent)
{
}

QString TScriptFiles::PathOf(const QString& name) const
{
    // absoluteFilePath keeps an absolute name as given and otherwise joins it to folder_.
    return QDir(folder_).absoluteFilePath(name);
}

QStringList TScriptFiles::List() const
{
    if (folder_.isEmpty())
        return {};
    // Only regular files matching *.csv are listed, sorted by name, so a folder named like a
    // script is left out.
    return QDir(folder_).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
}

void TScriptFiles::Tell(const QString& text)
{
    prompts_.Message(parent_, QString::fromUtf8(kProgramTitle), text, QMessageBox::Warning, QMessageBox::Ok,
                     QMessageBox::Ok);
}

bool TScriptFiles::Choose(const QString& name)
{
    if (name.isEmpty())
        return false;
    const QString path = PathOf(name);
    // A name from a stale list whose file has gone returns false without a message.
    if (!QFileInfo(path).isFile())
        return false;
    // The upgrade runs before the open because the model reads only the current form. A refused
    // file is reported and the previous script stays loaded.
    const TUpgradeResult upgrade = UpgradeScriptFile(path);
    if (upgrade.Kind == TUpgrade::Refused) {
        Tell(QStringLiteral("The file %1 is not a command script.\n%2").arg(path, upgrade.Error));
        return false;
    }
    QString error;
    QStringList cut;
    // A failed Open keeps the previous script, so the message is the only effect here.
    if (!model_.Open(path, &error, &cut)) {
        Tell(QStringLiteral("The file %1 is not a command script.\n%2").arg(path, error));
        return false;
    }
    // The open still succeeds with over-long texts; the user is told which ones were shortened to
    // kScriptTextSize.
    if (!cut.isEmpty())
        Tell(QStringLiteral("Texts longer than %1 characters were cut to %1:\n").arg(kScriptTextSize) +
             cut.join(QLatin1Char('\n')));
    return true;
}

bool TScriptFiles::Delete(const QString& name)
{
    if (name.isEmpty())
        return false;
    const QString path = PathOf(name);
    if (!QFileInfo(path).isFile())
        return false;
    const auto answer = prompts_.Message(parent_, QStringLiteral("Confirm."),
                                         QStringLiteral("Delete file ") + QDir::toNativeSeparators(path) +
                                             QStringLiteral("?\nAre you sure?"),
                                         QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    // A failed remove leaves the model untouched.
    if (!QFile::remove(path)) {
        Tell(QStringLiteral("The file %1 was not deleted.").arg(path));
        return false;
    }
    // Comparing QFileInfo values lets two spellings of one path match. The model is closed only
    // when the deleted file was the open one, because its next save would write that path again.
    if (QFileInfo(model_.FileName()) == QFileInfo(path))
        model_.Close();
    return true;
}

QString TScriptFiles::CreateEmpty()
{
    // This is the suggestion pre-filled in the input box; InputText returns false when the user
    // cancels.
    QString typed = QStringLiteral("new.csv");
    if (!prompts_.InputText(parent_, QStringLiteral("Create a new file"), QStringLiteral("FileName"), typed))
        return QString();
    // An empty result means the typed text was not a plain file name, and it is refused with a
    // message.
    const QString name = NewScriptFileName(typed);
    if (name.isEmpty()) {
        Tell(QStringLiteral("\"%1\" is not a plain file name.").arg(typed));
        return QString();
    }
    const QString path = PathOf(name);
    // An existing file is never overwritten.
    if (QFileInfo::exists(path)) {
        Tell(QStringLiteral("The file %1 already exists.").arg(path));
        return QString();
    }
    // The folder may not exist yet, and mkpath creates it so the first save can succeed.
    QDir().mkpath(folder_);
    model_.OpenNew(path);
    // One unchecked empty row is appended because AppendRows saves only when it has rows; this
    // append is what writes the new file.
    TScriptRow row;
    row.Checked = 0;
    model_.AppendRows({row});
    if (!QFileInfo::exists(path))
        return QString();   // the write failure was shown by the model
    return name;
}

QString TScriptFiles::ConvertOld()
{
    const QString iniPath = prompts_.OpenFileName(parent_, QStringLiteral("Open"), folder_,
                                                  QStringLiteral("old comand files (*.ini)"));
    if (iniPath.isEmpty())
        return QString();
    const TConversion conversion = ConvertOldCommandFile(iniPath);
    if (!conversion.Ok) {
        prompts_.Message(parent_, conversion.Caption, conversion.Error, QMessageBox::Critical, QMessageBox::Ok,
                         QMessageBox::Ok);
        return QString();
    }
    // The script takes the .ini file's name with only its last suffix replaced, e.g. a.b.ini
    // becomes a.b.csv.
    const QString name = QFileInfo(iniPath).completeBaseName() + QStringLiteral(".csv");
    const QString path = PathOf(name);
    QDir().mkpath(folder_);
    if (QFileInfo::exists(path)) {
        // An existing script of that name keeps its rows; the new ones follow them.
        if (UpgradeScriptFile(path).Kind == TUpgrade::Refused || !model_.Open(path, nullptr)) {
            Tell(QStringLiteral("The file %1 is not a command script; nothing was converted.").arg(path));
            return QString();
        }
    } else {
        model_.OpenNew(path);
    }
    // AppendRows saves only when conversion.Rows is not empty. With no rows a new path is never
    // written, so the check below returns an empty name.
    model_.AppendRows(conversion.Rows);
    return QFileInfo::exists(path) ? name : QString();
}
