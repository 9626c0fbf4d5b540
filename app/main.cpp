// KR7700 Yelstro: entry point.
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimer>
#include <exception>

#include "app/AuxiliaryWindows.h"
#include "app/ErrorHandler.h"
#include "app/YelstroApplication.h"
#include "app/common/Ed25519InstallerCheck.h"
#include "app/common/ProgramGlobals.h"
#include "app/uMainYelstro.h"

namespace {
// Start-up timing for the developer: QT_LOGGING_RULES="kr.startup.debug=true" prints the wall
// clock when the main window has been shown, and the resident memory at that moment.
Q_LOGGING_CATEGORY(lcStartup, "kr.startup", QtWarningMsg)

QByteArray ResidentMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified();
    return QByteArray();
}

// The last resort for an exception nothing caught: one fatal report, then the end.
[[noreturn]] void LogAndAbort()
{
    if (ErrorHandler* log = ErrorHandler::Instance()) {
        try {
            if (const std::exception_ptr current = std::current_exception())
                std::rethrow_exception(current);
        } catch (const std::exception& error) {
            try {
                log->Report(static_cast<QObject*>(nullptr), &error, ApplicationMainForm(), ErrorHandler::Fatal);
            } catch (...) {
            }
        } catch (...) {
            try {
                const EUnknownException error;
                log->Report(static_cast<QObject*>(nullptr), &error, ApplicationMainForm(), ErrorHandler::Fatal);
            } catch (...) {
            }
        }
    }
    std::abort();
}
} // namespace

int main(int argc, char** argv)
{
    // The error log exists, emptied and hooked, before anything else runs.
    ErrorHandler errorLog;
    std::set_terminate(LogAndAbort);

    YelstroApplication app(argc, argv);
    try {
        StartupFormatSettings = QLocale::system();
        // Installers start only with the publisher's signature; the main window's creation
        // already acts on an unfinished installation, so the check is in place before it.
        Ed25519InstallerCheck publisherCheck(Ed25519InstallerCheck::PublisherKey());
        InstallerCheck::Install(&publisherCheck);
        TfrmMainYelstro mainWindow;
        CreateAuxiliaryWindows(mainWindow);
        mainWindow.show();
        if (lcStartup().isDebugEnabled())
            QTimer::singleShot(0, [] {
                qCDebug(lcStartup).noquote() << "shown-at-ms" << QDateTime::currentMSecsSinceEpoch() << "rss"
                                             << ResidentMemory();
            });
        YelstroApplication::exec();
        InstallerCheck::Install(nullptr);
    } catch (const std::exception& error) {
        YelstroApplication::ShowException(error);
    } catch (...) {
        YelstroApplication::ShowException(EUnknownException());
    }
    return 0;
}
