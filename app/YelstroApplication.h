#pragma once
// The application object. Its notify() is the application's exception event: an exception that
// an event handler lets escape is handed to whoever hooked OnException (the error log), or, with
// nobody hooked, shown in the application's standard exception box.
#include <QApplication>
#include <exception>
#include <functional>
#include <stdexcept>

// What an exception of unknown type becomes before it is reported: an exception with an empty message.
class EUnknownException : public std::runtime_error {
public:
    EUnknownException() : std::runtime_error(std::string()) {}
};

class YelstroApplication : public QApplication {
    Q_OBJECT
public:
    using TExceptionEvent = std::function<void(QObject* sender, const std::exception& error)>;

    YelstroApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The application's exception event; it exists before the application object does.
    static TExceptionEvent OnException;

    // Routes an exception the way notify() does (for code that catches around a call of its own).
    static void HandleException(QObject* sender, const std::exception& error);
    // The standard exception box.
    static void ShowException(const std::exception& error);
};
