/*
 * Paints the boot-loader jumper into a 220 by 110 image: a dark connector with four numbered
 * contacts, a red curved wire from contact 1 to contact 3, and the title XP9 along the top.
 */
#include "wizard/WizardPicture.h"

#include <QPainter>
#include <QPainterPath>

QImage DrawJumperPicture()
{
    QImage image(220, 110, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The connector: a dark body with four contacts.
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(30, 50, 160, 36);
    const int pinX[4] = {50, 90, 130, 170};
    p.setBrush(QColor(230, 190, 60));
    for (int i = 0; i < 4; ++i) {
        p.drawEllipse(QPoint(pinX[i], 68), 8, 8);
        p.drawText(QRect(pinX[i] - 10, 88, 20, 18), Qt::AlignCenter, QString::number(i + 1));
    }
    // The wire between contacts 1 and 3.
    QPainterPath wire;
    wire.moveTo(pinX[0], 68);
    // Both control points sit at y = 10, lifting the wire into an arch above the connector body,
    // whose top edge is at y = 50.
    wire.cubicTo(pinX[0], 10, pinX[2], 10, pinX[2], 68);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(200, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(wire);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 220, 20), Qt::AlignCenter, QStringLiteral("XP9"));
    return image;
}
