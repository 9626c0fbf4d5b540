/*
 * Keeps a widget's "old value" mark in dynamic Qt properties on the widget itself, so no outside
 * table is needed. MarkStale saves the tool tip and palette on the first mark only, then sets the
 * flag and cause and greys the text. ClearStale puts the saved tool tip and palette back and
 * removes all four properties. IsStale and StaleCause only read the flag and cause.
 */
#include "app/common/StaleMark.h"
#include "app/common/PlainToolTip.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {
// Dynamic property names; setting one of them to an empty QVariant removes it, which is how
// ClearStale drops the mark.
constexpr const char* kStale = "krStale";
constexpr const char* kToolTipBefore = "krStaleToolTip";
constexpr const char* kPaletteBefore = "krStalePalette";
constexpr const char* kCause = "krStaleCause";
} // namespace

QString StaleText(const QString& why)
{
    return why.isEmpty() ? QStringLiteral("Old value: it could not be read again")
                         : QStringLiteral("Old value: %1").arg(why);
}

void MarkStale(QWidget* widget, const QString& why)
{
    if (!widget)
        return;
    // Only the first mark saves the widget's own look; saving again would store the grey palette
    // and the "Old value" tool tip, and ClearStale would then give those back.
    if (!IsStale(widget)) {
        widget->setProperty(kToolTipBefore, widget->toolTip());
        widget->setProperty(kPaletteBefore, QVariant::fromValue(widget->palette()));
        widget->setProperty(kStale, true);
    }
    widget->setProperty(kCause, why);
    // The application's grey, not the widget's: a display-only field may keep its disabled text
    // as dark as an enabled one's, and it is drawn in that group.
    QPalette p = widget->palette();
    const QColor grey = StaleColour();
    // All three colour groups get the grey, so the text stays grey whether the window is active or
    // inactive, or the widget is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            p.setColor(group, role, grey);
    widget->setPalette(p);
    widget->setToolTip(PlainToolTip(StaleText(why)));
}

void ClearStale(QWidget* widget)
{
    if (!IsStale(widget))
        return;
    // The saved palette and tool tip are read back before the properties holding them are removed.
    widget->setPalette(widget->property(kPaletteBefore).value<QPalette>());
    widget->setToolTip(widget->property(kToolTipBefore).toString());
    widget->setProperty(kStale, QVariant());
    widget->setProperty(kToolTipBefore, QVariant());
    widget->setProperty(kPaletteBefore, QVariant());
    widget->setProperty(kCause, QVariant());
}

bool IsStale(const QWidget* widget)
{
    return widget && widget->property(kStale).toBool();
}

QString StaleCause(const QWidget* widget)
{
    return IsStale(widget) ? widget->property(kCause).toString() : QString();
}

QColor StaleColour()
{
    // Read from the application palette on each call, so it follows a later change of that
    // palette.
    return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
}
