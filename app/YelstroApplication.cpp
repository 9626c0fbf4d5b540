#include "app/YelstroApplication.h"

#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"

YelstroApplication::TExceptionEvent YelstroApplication::OnException;

YelstroApplication::YelstroApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromUtf8(kProgramTitle));
    setApplicationDisplayName(QString::fromUtf8(kProgramTitle));
    // The main window's help path is its own; the application has none.
    setProperty("helpFile", QString());
}

bool YelstroApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        HandleException(receiver, error);
    } catch (...) {
        HandleException(receiver, EUnknownException());
    }
    return false;
}

void YelstroApplication::HandleException(QObject* sender, const std::exception& error)
{
    if (!OnException) {
        ShowException(error);
        return;
    }
    // Copy: the handler unhooks itself while it reports.
    const TExceptionEvent handler = OnException;
    try {
        handler(sender, error);
    } catch (const std::exception& failure) {
        // The report itself failed; the hook stays removed and this one goes the standard way.
        ShowException(failure);
    } catch (...) {
        ShowException(EUnknownException());
    }
}

void YelstroApplication::ShowException(const std::exception& error)
{
    Prompter::Instance().ShowException(ApplicationMainForm(), QString::fromLocal8Bit(error.what()));
}
