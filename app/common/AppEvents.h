#pragma once
// The window messages worker threads and secondary windows send to the main window. They are
// posted as events (thread-safe) and taken by the application-wide filter the main window
// installs, whatever object they were posted to.
#include <QCoreApplication>
#include <QEvent>

inline constexpr int MSG_DOWNLOAD_PROGRESS = 1124;   // wParam 0 total size in lParam, 1 position, 2 finished
inline constexpr int MSG_POST_EDITS = 44444;         // post pending grid edits
inline constexpr int MSG_CLOSE_CHART = 50001;        // the Device Monitor has closed

inline QEvent::Type AppMessageType(int message)
{
    return static_cast<QEvent::Type>(QEvent::User + message);
}

class TAppMessageEvent : public QEvent {
public:
    TAppMessageEvent(int message, qintptr wParam, qintptr lParam)
        : QEvent(AppMessageType(message)), Message(message), WParam(wParam), LParam(lParam)
    {
    }
    const int Message;
    const qintptr WParam;
    const qintptr LParam;
};

// Safe from any thread. Without a receiver the message goes to the application object.
inline void PostAppMessage(int message, qintptr wParam = 0, qintptr lParam = 0, QObject* receiver = nullptr)
{
    QCoreApplication::postEvent(receiver ? receiver : QCoreApplication::instance(),
                                new TAppMessageEvent(message, wParam, lParam));
}
