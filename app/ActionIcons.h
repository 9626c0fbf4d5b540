#pragma once
// Toolbar and group bar pictures: a rounded badge with the action's short mark, drawn at run
// time so that they stay sharp at every size and need no image files.
#include <QColor>
#include <QIcon>
#include <QString>

QIcon BadgeIcon(const QString& mark, const QColor& colour);
