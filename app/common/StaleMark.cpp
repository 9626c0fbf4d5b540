#include "app/common/StaleMark.h"
#include "app/common/PlainToolTip.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {
constexpr const char* kStale = "krStale";
constexpr const char* kToolTipBefore = "krStaleToolTip";
constexpr const char* kPaletteBefore = "krStalePalette";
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
    if (!IsStale(widget)) {
        widget->setProperty(kToolTipBefore, widget->toolTip());
        widget->setProperty(kPaletteBefore, QVariant::fromValue(widget->palette()));
        widget->setProperty(kStale, true);
    }
    QPalette p = widget->palette();
    const QColor grey = p.color(QPalette::Disabled, QPalette::Text);
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Active, role, grey), p.setColor(QPalette::Inactive, role, grey);
    widget->setPalette(p);
    widget->setToolTip(PlainToolTip(StaleText(why)));
}

void ClearStale(QWidget* widget)
{
    if (!IsStale(widget))
        return;
    widget->setPalette(widget->property(kPaletteBefore).value<QPalette>());
    widget->setToolTip(widget->property(kToolTipBefore).toString());
    widget->setProperty(kStale, QVariant());
    widget->setProperty(kToolTipBefore, QVariant());
    widget->setProperty(kPaletteBefore, QVariant());
}

bool IsStale(const QWidget* widget)
{
    return widget && widget->property(kStale).toBool();
}
