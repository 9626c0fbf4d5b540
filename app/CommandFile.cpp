/*
 * Loads the command descriptions through LoadCommandFormats. When that yields nothing, it works
 * out a reason from the file itself, records the reason in the error log if a logger exists, and
 * shows it in a warning box.
 */
#include "app/CommandFile.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "app/ErrorHandler.h"
#include "app/common/Prompter.h"
#include "device/commands/CommandFormats.h"

namespace {
// Why the file gives no commands; "" when it does.
QString Problem(const QString& path, bool loaded)
{
    if (loaded)
        return QString();
    // Checks in order: the file is absent, then it is not a readable file; if it is readable, it
    // simply holds no command.
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file does not exist");
    QFile file(path);
    // A folder gets no error string in brackets, so it reads only as unreadable.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read") +
               (file.errorString().isEmpty() || info.isDir() ? QString() : QStringLiteral(" (%1)").arg(file.errorString()));
    return QStringLiteral("the file holds no command description");
}
} // namespace

bool LoadCommandFile(const QString& path, TCommands& commands, Prompter& prompter)
{
    const bool loaded = LoadCommandFormats(std::filesystem::path(QFile::encodeName(path).toStdString()), commands);
    const QString problem = Problem(path, loaded);
    if (problem.isEmpty())
        return true;
    const QString text = QStringLiteral("The command descriptions could not be read from \"%1\": %2.\n"
                                        "Commands whose data needs these descriptions are not sent.")
                             .arg(path, problem);
    if (ErrorHandler* log = ErrorHandler::Instance()) {
        // One field line in the log: the box's line break becomes a blank.
        const ECommandFile error(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toStdString());
        // With no sender and no form, the log gets the message, its exception type and the state
        // and system sections.
        log->Report(static_cast<QObject*>(nullptr), &error, nullptr, ErrorHandler::SystemMessage);
    }
    prompter.Message(nullptr, QStringLiteral("Warning"), text, QMessageBox::Warning, QMessageBox::Ok);
    return false;
}
