/*
 * An application-wide event filter that drops user input unless it is aimed at the allowed
 * widget's window or at a modal window that came up after the filter was made. The constructor
 * records the modal window that is up at that moment and installs the filter, and the destructor
 * removes it. eventFilter tests the event type first and then asks Allowed, which checks the
 * allowed window and then the current modal window.
 */
#include "app/common/InputRefusal.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {
// Only these types are dropped. Paint, resize, focus, timer, hover and mouse-move events pass, so
// windows keep drawing while input is refused.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// The object is `root` or lies inside its window (the window's platform window included).
bool Inside(QObject* object, QWidget* root)
{
    // A deleted allowed widget leaves its QPointer null, and from then on nothing counts as inside
    // it.
    if (!root || !object)
        return false;
    if (auto* widget = qobject_cast<QWidget*>(object))
        return widget == root || root->isAncestorOf(widget);
    // Events also reach the QWindow behind a top-level widget; only the root's own window handle
    // matches.
    if (auto* window = qobject_cast<QWindow*>(object))
        return window == root->windowHandle();
    return false;
}
} // namespace

// A box that was already modal before the work began is recorded here and keeps being refused.
TInputRefusal::TInputRefusal(QWidget* allowed)
    : allowed_(allowed), modalBefore_(QApplication::activeModalWidget())
{
    // With no application object there is nothing to filter, and the object does nothing.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

TInputRefusal::~TInputRefusal()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool TInputRefusal::Allowed(QObject* watched) const
{
    if (Inside(watched, allowed_))
        return true;
    QWidget* modal = QApplication::activeModalWidget();
    // Example: work begins with no modal window up, so modalBefore_ is null. A confirmation box
    // opened later is the active modal widget and differs from null, so clicks into it pass.
    return modal && modal != modalBefore_ && modal != allowed_ && Inside(watched, modal);
}

bool TInputRefusal::eventFilter(QObject* watched, QEvent* event)
{
    if (!IsUserInput(event->type()) || Allowed(watched))
        return false;
    // Accepting and returning true ends delivery, so the target never sees the click or key.
    event->accept();
    return true;
}
