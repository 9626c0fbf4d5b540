#include "app/pages/shared/OneLineLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>

namespace {
QString OnOneLine(const QString& text)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar& c : line)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator || c == QLatin1Char('\t') || c == QLatin1Char('\v') ||
            c == QLatin1Char('\f'))
            c = QLatin1Char(' ');
    return line;
}
} // namespace

TOneLineLabel::TOneLineLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void TOneLineLabel::SetText(const QString& text)
{
    setText(OnOneLine(text));
    // A tool tip that looks like markup would be shown as markup: it is turned into markup that
    // shows the text as it is.
    setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
}

QString TOneLineLabel::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize TOneLineLabel::minimumSizeHint() const
{
    // Room for a few characters and the mark that the rest is cut.
    const QSize natural = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int few = fontMetrics().horizontalAdvance(QStringLiteral("Wi…")) + m.left() + m.right();
    return {std::min(natural.width(), few), natural.height()};
}

void TOneLineLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}
