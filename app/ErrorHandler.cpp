/*
 * Writes plain-text error reports into a log file opened at construction, and installs itself as
 * the application's exception callback so that each escaped exception becomes a report. A report
 * is a series of field lines written straight to the file descriptor: a title, the exception, the
 * sending object and any model it shows, the form and its focused control, the severity and build,
 * then machine facts. On the GUI thread a picture of the program's windows is saved beside the log
 * first. Instance reaches the logger that the latest constructor registered until its destructor
 * clears it.
 */
#include "app/ErrorHandler.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>
#include <QWidget>

#include <cerrno>
#include <cxxabi.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

#include "KrVersion.h"
#include "app/SystemFacts.h"
#include "app/common/AtomicFile.h"
#include "app/common/Clock.h"
#include "app/common/ProgramGlobals.h"

namespace {
// Set by each constructor, so the newest logger wins; cleared only by that same logger's
// destructor.
ErrorHandler* TheLogger = nullptr;

const char kErrorTitle[] = "ERROR INFORMATION";
const char kMessageTitle[] = "MESSAGE";
const char kSystemSection[] = "SYSTEM";
const char kSeveritySection[] = "APPLICATION STATE";
const char kObjectSection[] = "OBJECT THROWING EXCEPTION";
const char kFormSection[] = "FORM";
const char kDetailSection[] = "ERROR DETAILS";
const char kDataSection[] = "DATA";
const char kDisabledLine[] = "*** Class ErrorHandler was disabled.  An error MAY have occured in it. ***";
const char kFatalLine[] = "*** FATAL EXCEPTION - Attempting to log system's state ***";
const char kScreenShotName[] = "ScreenShot.jpg";
// The quality a JPEG gets when nobody chooses one.
constexpr int kJpegQuality = 90;

// Lower-case hex without prefix or padding, so 255 gives ff.
QString Hex(quint64 value)
{
    return QString::number(value, 16);
}

QString BoolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Turns the mangled type name into a readable one and keeps the raw name when demangling fails;
// unique_ptr frees the demangler's buffer with std::free.
QString Demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && plain ? plain.get() : name);
}

QString ClassNameOf(const QObject* object)
{
    return QString::fromLatin1(object->metaObject()->className());
}

// The caption of the page a page control shows; nullopt when the widget is no page control.
bool ActivePageCaption(QObject* object, QString* caption)
{
    // Returns true with the caption filled for a tab widget (its current tab's text, empty with no
    // tabs) or a stacked widget (the current page's window title); for anything else it returns
    // false and leaves caption untouched.
    if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
        *caption = tabs->currentIndex() >= 0 ? tabs->tabText(tabs->currentIndex()) : QString();
        return true;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(object)) {
        *caption = stack->currentWidget() ? stack->currentWidget()->windowTitle() : QString();
        return true;
    }
    return false;
}

// Whole mebibytes, rounded down: 3000000 bytes gives 2 MB.
QString MiB(uint64_t bytes)
{
    return QString::number(bytes / 1048576) + QStringLiteral(" MB");
}

QString KiB(uint64_t bytes)
{
    return QString::number(bytes / 1024) + QStringLiteral(" KB");
}
} // namespace

// A null object leaves class name and address empty, which makes Report skip the object section.
TReportSender TReportSender::Of(QObject* object)
{
    TReportSender sender;
    sender.Object = object;
    if (object) {
        sender.ClassName = ClassNameOf(object);
        sender.Address = object;
    }
    return sender;
}

// Without a QObject, WriteObjectSection writes only the class and address and then stops.
TReportSender TReportSender::Plain(const QString& className, const void* address)
{
    TReportSender sender;
    sender.ClassName = className;
    sender.Address = address;
    return sender;
}

QString ErrorHandler::LogFileName()
{
    // A null result makes the constructor open no log at all.
    const QString base = LocalAppData();
    if (base.isEmpty())
        return QString();
    return base + QLatin1Char('/') + CompanyFolder + QLatin1Char('/') + QString::fromUtf8(kProgramFolderName)
           + QStringLiteral("/KR7700 Yelstro.log");
}

QString ErrorHandler::InstallLogName()
{
    const QString base = LocalAppData();
    if (base.isEmpty())
        return QString();
    return base + QLatin1Char('/') + CompanyFolder + QLatin1Char('/') + QString::fromUtf8(kProgramFolderName)
           + QStringLiteral("/update/install.log");
}

ErrorHandler::ErrorHandler()
{
    const QString path = LogFileName();
    if (!path.isEmpty()) {
        logFolder_ = QFileInfo(path).absolutePath();
        // The folder comes first, so that even the first run of a fresh account has a log.
        QDir().mkpath(logFolder_);
        // O_TRUNC empties the previous run's log, O_NOFOLLOW refuses a symbolic link at the log's
        // path, and the mode gives only the owner read and write.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                     S_IRUSR | S_IWUSR);
        // If opening fails, fd_ stays negative and every write is dropped, but the exception hook
        // is still installed.
        if (fd_ >= 0) {
            // An older log may have been created with wider permissions.
            ::fchmod(fd_, S_IRUSR | S_IWUSR);
            openedLog_ = path;
        }
    }
    // The earlier callback is kept so the destructor can restore it.
    previous_ = YelstroApplication::OnException;
    YelstroApplication::OnException = [this](QObject* sender, const std::exception& error) {
        HandleException(sender, error);
    };
    hooked_ = true;
    TheLogger = this;
}

ErrorHandler::~ErrorHandler()
{
    // The callback is empty only while HandleException is reporting or after something else
    // cleared it, and the log notes this before the previous callback returns.
    if (!YelstroApplication::OnException)
        WriteLine(QString::fromLatin1(kDisabledLine));
    YelstroApplication::OnException = previous_;
    if (fd_ >= 0)
        ::close(fd_);
    // Leaves the global alone when a newer logger has replaced this one.
    if (TheLogger == this)
        TheLogger = nullptr;
}

ErrorHandler* ErrorHandler::Instance()
{
    return TheLogger;
}

bool ErrorHandler::Hooked() const
{
    return static_cast<bool>(YelstroApplication::OnException);
}

void ErrorHandler::HandleException(QObject* sender, const std::exception& error)
{
    // Unhooked while reporting: an exception inside the report must not come back here.
    YelstroApplication::OnException = nullptr;
    const TReportSender who = TReportSender::Of(sender);
    Report(sender ? &who : nullptr, &error, ApplicationMainForm(), UnhandledException);
    // Reinstalled only after Report returns; if Report throws, the callback stays empty and the
    // destructor writes the disabled line.
    YelstroApplication::OnException = [this](QObject* s, const std::exception& e) { HandleException(s, e); };
}

QString ErrorHandler::FormatField(const QString& label, const QString& value)
{
    QString v = value;
    // Trims code points up to 0x20 from both ends, so blanks, tabs and line breaks go.
    // FormatField("Severity", " x\n") gives seven blanks, then "Severity: x".
    qsizetype first = 0;
    qsizetype last = v.size();
    while (first < last && v.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && v.at(last - 1).unicode() <= 0x20)
        --last;
    return label.left(15).rightJustified(15, QLatin1Char(' ')) + QStringLiteral(": ") + v.mid(first, last - first);
}

QString ErrorHandler::SeverityText(int severity)
{
    switch (severity) {
    case SystemMessage: return QStringLiteral("System message only");
    case ExceptionHandled: return QStringLiteral("Exception handled");
    case UnhandledException: return QStringLiteral("Unhandled exception");
    case Fatal: return QStringLiteral("* FATAL *");
    default: return QStringLiteral("* Unknown *");
    }
}

QString ErrorHandler::DataSetStateText(int state)
{
    // States with no case here, such as SetKey or Opening, read as internal processing.
    switch (static_cast<TDataSetState>(state)) {
    case TDataSetState::Inactive: return QStringLiteral("Inactive");
    case TDataSetState::Browse: return QStringLiteral("Browsing");
    case TDataSetState::Edit: return QStringLiteral("Editing");
    case TDataSetState::Insert: return QStringLiteral("Inserting");
    case TDataSetState::CalcFields: return QStringLiteral("Updating calc. fields");
    case TDataSetState::Filter: return QStringLiteral("Filtering");
    default: return QStringLiteral("Internal processing");
    }
}

void ErrorHandler::WriteRaw(const QByteArray& bytes)
{
    // Without an open log every write is silently dropped.
    if (fd_ < 0)
        return;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked; the loop advances by what was written and retries
        // a call interrupted by a signal.
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;   // a full disk loses the rest of the line, never the program
        p += n;
        left -= n;
    }
}

void ErrorHandler::WriteLine(const QString& text)
{
    // Every line ends in CR LF whatever the platform.
    WriteRaw(text.toUtf8() + "\r\n");
}

void ErrorHandler::WriteField(const QString& label, const QString& value)
{
    WriteLine(FormatField(label, value));
}

void ErrorHandler::SaveScreenShot(const QString& path)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Needs a widget application, a path and an existing folder; otherwise nothing is saved.
    if (!app || path.isEmpty() || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return;
    QRect desktop;
    // The canvas spans the union of all screens, and each window is drawn offset by the union's
    // top-left. With a screen at x -1920, a window at x 0 lands at canvas x 1920.
    for (QScreen* screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    // Used when no screen reports any geometry.
    if (desktop.isEmpty())
        desktop = QRect(0, 0, 640, 480);
    // Only this program's own windows go into the picture: a picture of the whole desktop,
    // stored without the user knowing, could hold what other programs show.
    QImage canvas(desktop.size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->isMinimized())
                continue;
            try {
                painter.drawPixmap(window->geometry().topLeft() - desktop.topLeft(), window->grab());
            } catch (...) {
                // A window that fails to paint is left out of the picture, not out of the report.
            }
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(kJpegQuality);
    // Encoding in memory first means a failed encode leaves any earlier picture at the path
    // untouched.
    if (writer.write(canvas))
        WriteFileAtomically(path, jpeg, kOwnerOnly);
}

void ErrorHandler::Report(QObject* sender, const std::exception* error, QWidget* form, int severity)
{
    // A null sender becomes a null pointer, so the other overload leaves out the object section.
    const TReportSender who = TReportSender::Of(sender);
    Report(sender ? &who : nullptr, error, form, severity);
}

void ErrorHandler::Report(const TReportSender* sender, const std::exception* error, QWidget* form, int severity)
{
    // The thread's last error as it was when the report began, before the report's own calls.
    const int lastError = errno;
    // The last-resort handler may report from a worker thread. Windows may only be painted and
    // their cursors changed on the GUI thread; from anywhere else the report is text only, so
    // that it is written at all.
    QCoreApplication* app = QCoreApplication::instance();
    const bool guiThread = app && QThread::currentThread() == app->thread();

    // The picture goes beside the log this logger writes, whatever company folder is now in force.
    if (!logFolder_.isEmpty() && guiThread) {
        // screenShot_ names the path tried, whether or not SaveScreenShot managed to write it.
        screenShot_ = logFolder_ + QLatin1Char('/') + QString::fromLatin1(kScreenShotName);
        SaveScreenShot(screenShot_);
    }

    // A fatal report gets its marker line ahead of the blank line and title.
    if (severity == Fatal)
        WriteLine(QString::fromLatin1(kFatalLine));
    // The wait cursor stays on the form while the report is written and is removed near the end.
    if (form && guiThread)
        form->setCursor(Qt::WaitCursor);
    WriteLine(QStringLiteral(" "));
    WriteLine(QString::fromLatin1(severity == SystemMessage ? kMessageTitle : kErrorTitle));
    WriteField(QStringLiteral("Handler"), QStringLiteral("VCL Exception"));

    if (error) {
        WriteField(QStringLiteral("ERROR"), QString::fromLocal8Bit(error->what()));
        WriteField(QStringLiteral("Exception type"), Demangled(typeid(*error).name()));
    }
    // A sender with no object, class name or address adds nothing, so its section is skipped.
    if (sender && (sender->Object || !sender->ClassName.isEmpty() || sender->Address))
        WriteObjectSection(*sender);
    if (form)
        WriteFormSection(form);

    WriteLine(QString::fromLatin1(kSeveritySection));
    WriteField(QStringLiteral("Severity"), SeverityText(severity));
    WriteField(QStringLiteral("Version"), QStringLiteral(KR_VERSION_STRING));
    WriteField(QStringLiteral("Compiler"), CompilerDescription());

    // Passes the errno captured at the start, since the screenshot and earlier writes may have
    // changed it.
    WriteSystemSection(lastError);

    if (form && guiThread)
        form->unsetCursor();
    // The quit is queued, so this report finishes and the event loop ends when control returns to
    // it; without an application nothing quits.
    if (severity == Fatal && app)
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

void ErrorHandler::WriteObjectSection(const TReportSender& sender)
{
    WriteLine(QString::fromLatin1(kObjectSection));
    WriteField(QStringLiteral("Calling Obj"), sender.ClassName);
    WriteField(QStringLiteral("-> Address"), Hex(reinterpret_cast<quintptr>(sender.Address)));

    QObject* object = sender.Object;
    if (!object)
        return;   // a plain object: class and address are all there is
    // The model comes from an item view, or from the object itself when it is a model; any other
    // object ends after its component lines.
    QAbstractItemModel* dataSet = nullptr;
    WriteField(QStringLiteral("Component"), ClassNameOf(object));
    if (auto* owner = qobject_cast<QWidget*>(object->parent()))
        WriteField(QStringLiteral("-> Owner"), owner->objectName());
    if (auto* control = qobject_cast<QWidget*>(object)) {
        WriteField(QStringLiteral("-> Name"), control->objectName());
        if (auto* view = qobject_cast<QAbstractItemView*>(control))
            dataSet = view->model();
        WriteField(QStringLiteral("-> Showing"), BoolText(control->isVisible()));
        QString tab;
        if (ActivePageCaption(control, &tab))
            WriteField(QStringLiteral("-> Tab"), tab);
    }
    if (!dataSet)
        dataSet = qobject_cast<QAbstractItemModel*>(object);
    if (!dataSet)
        return;

    WriteLine(QString::fromLatin1(kDataSection));
    WriteField(QStringLiteral("DataSet"), dataSet->objectName());
    WriteField(QStringLiteral("-> Owner"), dataSet->parent() ? dataSet->parent()->objectName() : QString());
    const QVariant active = dataSet->property("Active");
    // A model without these dynamic properties counts as active and browsing.
    WriteField(QStringLiteral("-> Active"), BoolText(active.isValid() ? active.toBool() : true));
    const QVariant state = dataSet->property("DataSetState");
    WriteField(QStringLiteral("-> State"),
               DataSetStateText(state.isValid() ? state.toInt() : static_cast<int>(TDataSetState::Browse)));
    const int fields = dataSet->columnCount();
    WriteLine(QStringLiteral("-> FIELDS: (") + QString::number(fields) + QLatin1Char(')'));
    // Values come from the view's current row, or from row 0 when there is no view or no current
    // index; a row outside the model gives empty values.
    int row = 0;
    if (auto* view = qobject_cast<QAbstractItemView*>(object); view && view->currentIndex().isValid())
        row = view->currentIndex().row();
    for (int column = 0; column < fields; ++column) {
        const QString name = dataSet->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const QModelIndex cell = dataSet->index(row, column);
        WriteField(name, cell.isValid() ? dataSet->data(cell, Qt::DisplayRole).toString() : QString());
    }
}

void ErrorHandler::WriteFormSection(QWidget* form)
{
    WriteLine(QString::fromLatin1(kFormSection));
    WriteField(QStringLiteral("Form"), form->objectName());
    QWidget* active = form->focusWidget();
    // A focus widget is named only when it lies inside the form.
    if (active && active != form && form->isAncestorOf(active)) {
        WriteField(QStringLiteral("-> Active Cntrl"), active->objectName());
        QString tab;
        if (ActivePageCaption(active, &tab))
            WriteField(QStringLiteral("-> Tab"), tab);
    }
    QObject* owner = form->parent();
    // A form with no parent is reported as owned by the application.
    WriteField(QStringLiteral("-> Owner"), owner ? owner->objectName() : QStringLiteral("Application"));
    if (QWidget* parent = form->parentWidget())
        WriteField(QStringLiteral("-> Parent"), parent->objectName());
}

void ErrorHandler::WriteSystemSection(int lastError)
{
    WriteLine(QString::fromLatin1(kSystemSection));
    WriteField(QStringLiteral("Thread ID"), QString::number(CurrentThreadId()));
    WriteField(QStringLiteral("Win32 Error"), SystemErrorText(lastError));
    // errno is set to zero after its text is taken, so the remaining calls start from zero.
    errno = 0;
    WriteField(QStringLiteral("Date & Time"), QLocale::system().toString(Clock::Instance().Now(), QLocale::ShortFormat));
    WriteField(QStringLiteral("Computer Name"), ComputerName());
    WriteField(QStringLiteral("Windows User"), UserName());
    WriteField(QStringLiteral("Current Path"), QDir::toNativeSeparators(QDir::currentPath()));
    WriteField(QStringLiteral("Processor"), ProcessorName(MachineName()));
    WriteField(QStringLiteral("Min Address"), Hex(MinApplicationAddress()));
    WriteField(QStringLiteral("Max Address"), Hex(MaxApplicationAddress()));
    const TMemoryStatus memory = ReadMemoryStatus();
    // Physical memory is given in KB, and virtual and page memory in MB, all rounded down.
    WriteField(QStringLiteral("Mem Load"), QString::number(memory.LoadPercent) + QLatin1Char('%'));
    WriteField(QStringLiteral("Total Phys Mem"), KiB(memory.TotalPhys));
    WriteField(QStringLiteral("Avail Phys Mem"), KiB(memory.AvailPhys));
    WriteField(QStringLiteral("Total Virt Mem"), MiB(memory.TotalVirtual));
    WriteField(QStringLiteral("Avail Virt Mem"), MiB(memory.AvailVirtual));
    WriteField(QStringLiteral("Total Page Mem"), MiB(memory.TotalPage));
    WriteField(QStringLiteral("Avail Page Mem"), MiB(memory.AvailPage));
}
