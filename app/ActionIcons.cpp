/*
 * Builds an icon from a short mark and a colour. It paints the icon at four pixel sizes, each a
 * rounded badge with a vertical gradient, a darker outline and white bold centred text, so Qt can
 * pick the nearest size.
 */
#include "app/ActionIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QIcon BadgeIcon(const QString& mark, const QColor& colour)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath badge;
        const qreal inset = size / 16.0;
        badge.addRoundedRect(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), size / 5.0, size / 5.0);
        QLinearGradient fill(0, 0, 0, size);
        fill.setColorAt(0, colour.lighter(135));
        fill.setColorAt(1, colour.darker(115));
        p.fillPath(badge, fill);
        p.setPen(QPen(colour.darker(160), size / 24.0 + 0.5));
        p.drawPath(badge);
        QFont font;
        font.setBold(true);
        // The font shrinks as the mark gets longer. A 32-pixel badge gets a 19-pixel font for one
        // character, 16 for two, and 12 for three or more.
        font.setPixelSize(static_cast<int>(size * (mark.size() <= 1 ? 0.62 : mark.size() == 2 ? 0.5 : 0.38)));
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, mark);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
