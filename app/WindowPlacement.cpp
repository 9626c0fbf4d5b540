#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/common/IniFile.h"

namespace {
constexpr int kMinimumSide = 200;
constexpr int kMaximumSide = 20000;

// The saved rectangle when it is sane: a sensible size, and enough of it on some screen to grab.
bool UsableRect(const QRect& rect)
{
    if (rect.width() < kMinimumSide || rect.height() < kMinimumSide || rect.width() > kMaximumSide
        || rect.height() > kMaximumSide)
        return false;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect visible = rect.intersected(screen->availableGeometry());
        if (visible.width() >= 100 && visible.height() >= 50)
            return true;
    }
    return false;
}
} // namespace

void SavePlacement(const QWidget& window, IniFile& settings, const QString& section)
{
    const QRect normal = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    settings.WriteBool(section, QStringLiteral("Maximized"), window.isMaximized());
    settings.WriteInteger(section, QStringLiteral("Left"), normal.left());
    settings.WriteInteger(section, QStringLiteral("Top"), normal.top());
    settings.WriteInteger(section, QStringLiteral("Right"), normal.left() + normal.width());
    settings.WriteInteger(section, QStringLiteral("Bottom"), normal.top() + normal.height());
    settings.WriteBool(section, QStringLiteral("Saved"), true);
    settings.WriteString(section, QStringLiteral("Geometry"), QString::fromLatin1(window.saveGeometry().toBase64()));
}

bool RestorePlacement(QWidget& window, const IniFile& settings, const QString& section)
{
    if (!settings.ReadBool(section, QStringLiteral("Saved"), false))
        return false;
    const QByteArray geometry =
        QByteArray::fromBase64(settings.ReadString(section, QStringLiteral("Geometry"), QString()).toLatin1());
    const QRect before = window.geometry();
    bool applied = !geometry.isEmpty() && window.restoreGeometry(geometry) && UsableRect(window.geometry());
    if (!applied) {
        window.setGeometry(before);
        const int left = settings.ReadInteger(section, QStringLiteral("Left"), 0);
        const int top = settings.ReadInteger(section, QStringLiteral("Top"), 0);
        const int right = settings.ReadInteger(section, QStringLiteral("Right"), 0);
        const int bottom = settings.ReadInteger(section, QStringLiteral("Bottom"), 0);
        const QRect saved(QPoint(left, top), QSize(right - left, bottom - top));
        if (right > left && bottom > top && UsableRect(saved)) {
            window.setGeometry(saved);
            applied = true;
        }
        if (settings.ReadBool(section, QStringLiteral("Maximized"), false)) {
            window.setWindowState(window.windowState() | Qt::WindowMaximized);
            applied = true;
        }
    }
    return applied;
}
