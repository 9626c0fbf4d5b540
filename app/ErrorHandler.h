#pragma once
// The error log. Every exception an event handler lets escape is written as a plain-text report
// (the exception, the object that raised it, the main window, the state of the machine) into
// "KR7700 Yelstro.log" in the data folder, and a picture of the program's windows is saved
// beside it as "ScreenShot.jpg". The user is shown nothing. The log is emptied at every start.
#include <QString>
#include <exception>

#include "app/YelstroApplication.h"

class QObject;
class QWidget;

// The object an exception came from: a Qt object, or a plain object known by class name and address.
struct TReportSender {
    QObject* Object = nullptr;
    QString ClassName;
    const void* Address = nullptr;

    static TReportSender Of(QObject* object);
    static TReportSender Plain(const QString& className, const void* address);
};

// The state a model reports through its dynamic property "DataSetState" (an int of this enum)
// when it stands for a data set being edited; without the property a model is browsing.
enum class TDataSetState {
    Inactive, Browse, Edit, Insert, SetKey, CalcFields, Filter, NewValue, OldValue, CurValue, BlockRead,
    InternalCalc, Opening
};

class ErrorHandler {
public:
    enum Severity { SystemMessage = 0, ExceptionHandled = 1, UnhandledException = 2, Fatal = 3 };

    // Opens (and empties) the log and hooks itself into the application's exception event.
    ErrorHandler();
    virtual ~ErrorHandler();
    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;

    // The application's exception event: one report at severity 2 with the main window as form.
    void HandleException(QObject* sender, const std::exception& error);
    // One report; sender, error and form may each be absent and their sections are then left out.
    void Report(const TReportSender* sender, const std::exception* error, QWidget* form, int severity);
    void Report(QObject* sender, const std::exception* error, QWidget* form, int severity);

    // Paths under the current company folder; "" when there is no local data folder.
    static QString LogFileName();
    static QString InstallLogName();

    void WriteLine(const QString& text);
    void WriteField(const QString& label, const QString& value);
    // Saves a picture of this program's visible windows, placed as on the desktop.
    void SaveScreenShot(const QString& path);

    // The log this logger writes ("" when none could be opened) and the last screenshot's path.
    QString OpenedLogFile() const { return openedLog_; }
    QString LastScreenShot() const { return screenShot_; }
    bool Hooked() const;

    // A field line without its line end: label right-aligned in 15 columns (cut to 15), ": ",
    // the value without surrounding blanks and control characters.
    static QString FormatField(const QString& label, const QString& value);
    static QString SeverityText(int severity);
    static QString DataSetStateText(int state);

    // The logger of this run, if one exists.
    static ErrorHandler* Instance();

private:
    void WriteRaw(const QByteArray& bytes);
    void WriteObjectSection(const TReportSender& sender);
    void WriteFormSection(QWidget* form);
    void WriteSystemSection(int lastError);

    int fd_ = -1;
    QString openedLog_;
    QString logFolder_;
    QString screenShot_;
    YelstroApplication::TExceptionEvent previous_;
    bool hooked_ = false;
};
