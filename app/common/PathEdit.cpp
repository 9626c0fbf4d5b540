/*
 * The edit shows the middle-elided text only while it lacks focus. ShownText picks the full or
 * elided text, and paintEvent draws the elided text itself over the styled frame. UpdateToolTip
 * sets the full path as the tip whenever the text is wider than TextRoom. The tip is refreshed on
 * text, size, font and style changes, each of which changes that comparison.
 */
#include "app/common/PathEdit.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

TPathEdit::TPathEdit(QWidget* parent)
    : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &TPathEdit::UpdateToolTip);
}

QRect TPathEdit::TextRoom() const
{
    // The style's contents rectangle with the text margins removed is where QLineEdit places its
    // text.
    QStyleOptionFrame option;
    initStyleOption(&option);
    QRect room = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    room = room.marginsRemoved(textMargins());
    // A line edit keeps 2 px free on each side of its text.
    return room.adjusted(2, 0, -2, 0);
}

QString TPathEdit::ShownText() const
{
    if (hasFocus())
        return text();
    // qMax keeps the width at 0 for a field narrower than its margins.
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, qMax(0, TextRoom().width()));
}

void TPathEdit::paintEvent(QPaintEvent* event)
{
    const QString shown = ShownText();
    // With focus, or with text that fits, the base class draws, so the cursor, selection and
    // placeholder stay as usual.
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    // A disabled field takes the palette's disabled text colour.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(TextRoom(), int(Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine), shown);
}

void TPathEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    UpdateToolTip();
}

void TPathEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        UpdateToolTip();
}

void TPathEdit::UpdateToolTip()
{
    // Whether or not the field has the focus: the tip names the whole path whenever it is longer
    // than the field.
    const bool cut = fontMetrics().horizontalAdvance(text()) > TextRoom().width();
    setToolTip(cut ? text() : QString());
}
