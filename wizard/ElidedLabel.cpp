/*
 * Shows the middle-elided form of a stored full text, recomputing it whenever the text, the width
 * or the font changes, and puts the full text in the tool tip only while it is cut.
 */
#include "wizard/ElidedLabel.h"

#include <QEvent>

TElidedLabel::TElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TElidedLabel::SetFullText(const QString& text)
{
    full_ = text;
    Elide();
}

QSize TElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize TElidedLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

void TElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void TElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        Elide();
}

void TElidedLabel::Elide()
{
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, qMax(0, contentsRect().width()));
    // The comparison skips setText, and the repaint it would cause, on each resize that leaves the
    // elided form as it was.
    if (shown != text())
        setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
}
