#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <limits>

#include "app/common/IniFile.h"

namespace {
constexpr qint64 kMinimumSide = 200;
constexpr qint64 kMaximumSide = 20000;

// A rectangle by its edges, right and bottom just outside it. Held in 64 bits: the settings file
// may hold any value of the int range in each key, and the difference of two of them (or an
// edge plus a size) does not fit in an int.
struct TEdges {
    qint64 left, top, right, bottom;
};

// Only the stored corners are taken from a QRect: its width() and height() are computed in int.
TEdges EdgesOf(const QRect& rect)
{
    return {rect.left(), rect.top(), qint64(rect.right()) + 1, qint64(rect.bottom()) + 1};
}

// The rectangle when it is sane: a sensible size, and enough of it on some screen to grab.
bool Usable(const TEdges& rect)
{
    const qint64 width = rect.right - rect.left;
    const qint64 height = rect.bottom - rect.top;
    if (width < kMinimumSide || height < kMinimumSide || width > kMaximumSide || height > kMaximumSide)
        return false;
    for (QScreen* screen : QGuiApplication::screens()) {
        const TEdges area = EdgesOf(screen->availableGeometry());
        const qint64 visibleWidth = std::min(rect.right, area.right) - std::max(rect.left, area.left);
        const qint64 visibleHeight = std::min(rect.bottom, area.bottom) - std::max(rect.top, area.top);
        if (visibleWidth >= 100 && visibleHeight >= 50)
            return true;
    }
    return false;
}

int ClampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

void SavePlacement(const QWidget& window, IniFile& settings, const QString& section)
{
    const TEdges normal = EdgesOf(window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry());
    settings.WriteBool(section, QStringLiteral("Maximized"), window.isMaximized());
    settings.WriteInteger(section, QStringLiteral("Left"), ClampToInt(normal.left));
    settings.WriteInteger(section, QStringLiteral("Top"), ClampToInt(normal.top));
    settings.WriteInteger(section, QStringLiteral("Right"), ClampToInt(normal.right));
    settings.WriteInteger(section, QStringLiteral("Bottom"), ClampToInt(normal.bottom));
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
    bool applied = !geometry.isEmpty() && window.restoreGeometry(geometry) && Usable(EdgesOf(window.geometry()));
    if (!applied) {
        window.setGeometry(before);
        // Checked as they are, before any sum or difference is taken in int: a value at either
        // end of the range is as unusable as any other absurd one, and is ignored the same way.
        const TEdges saved{settings.ReadInteger(section, QStringLiteral("Left"), 0),
                           settings.ReadInteger(section, QStringLiteral("Top"), 0),
                           settings.ReadInteger(section, QStringLiteral("Right"), 0),
                           settings.ReadInteger(section, QStringLiteral("Bottom"), 0)};
        if (Usable(saved)) {
            // Within a screen's reach and at most kMaximumSide wide and high: every value fits.
            window.setGeometry(int(saved.left), int(saved.top), int(saved.right - saved.left),
                               int(saved.bottom - saved.top));
            applied = true;
        }
        if (settings.ReadBool(section, QStringLiteral("Maximized"), false)) {
            window.setWindowState(window.windowState() | Qt::WindowMaximized);
            applied = true;
        }
    }
    return applied;
}
