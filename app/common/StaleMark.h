#pragma once
// A value on screen that is no longer known to be so: it was read before a failure or a hang-up.
// It stays readable but greyed, and its tool tip says since when it is old and why, so nobody
// takes it for a fresh reading. The mark goes when the widget shows a fresh value (call
// ClearStale) or is emptied.
#include <QColor>
#include <QString>

class QWidget;

// Greys `widget`'s text and puts "Old value: <why>" into its tool tip. Marking twice keeps the
// first tool tip the widget had, so ClearStale gives that back.
void MarkStale(QWidget* widget, const QString& why);
// Undoes MarkStale (nothing happens to a widget that is not marked).
void ClearStale(QWidget* widget);
bool IsStale(const QWidget* widget);
// Why a marked widget's value is old ("" when it is not marked): a page that changes the value
// in place (another unit) marks it again with the same cause.
QString StaleCause(const QWidget* widget);
// The colour of an old value, for what draws its own colours (a curve, a chart title).
QColor StaleColour();
// The tool-tip text of a marked widget for `why`.
QString StaleText(const QString& why);
