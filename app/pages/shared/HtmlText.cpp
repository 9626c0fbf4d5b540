/*
 * Rewrites help-label HTML for a QLabel in two passes: each <IND x="N"> becomes non-breaking
 * spaces, then each FONT size above 7 becomes a point size. It also embeds an image as a base64
 * PNG data URI.
 */
#include "app/pages/shared/HtmlText.h"

#include <QBuffer>
#include <QRegularExpression>

QString HelpLabelHtml(const QString& text)
{
    static const QRegularExpression indent(QStringLiteral("<IND\\s+x=\"(\\d+)\"\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype at = 0;
    auto it = indent.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(at, m.capturedStart() - at);
        // A non-breaking space is about 4 pixels in the labels' font.
        const int spaces = qMax(1, m.captured(1).toInt() / 4);
        for (int i = 0; i < spaces; ++i)
            out += QStringLiteral("&nbsp;");
        at = m.capturedEnd();
    }
    // This adds the text after the last match, or all of the text when nothing matched.
    out += text.mid(at);
    // Font sizes above HTML's 7 are point sizes in this dialect.
    static const QRegularExpression font(QStringLiteral("<FONT\\s+size=\"(\\d+)\"\\s*>"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString sized;
    at = 0;
    auto fit = font.globalMatch(out);
    while (fit.hasNext()) {
        const auto m = fit.next();
        sized += out.mid(at, m.capturedStart() - at);
        const int size = m.captured(1).toInt();
        // For example, size="12" becomes font-size:12pt, while size="3" keeps its tag as written.
        sized += size > 7 ? QStringLiteral("<FONT style=\"font-size:%1pt\">").arg(size) : m.captured(0);
        at = m.capturedEnd();
    }
    sized += out.mid(at);
    return sized;
}

QString HelpLabelHtml(const QStringList& lines)
{
    // Each line break used to join the lines renders as a space in rich text.
    return HelpLabelHtml(lines.join(QLatin1Char('\n')));
}

QString InlineImageHtml(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("<img src=\"data:image/png;base64,%1\">").arg(QString::fromLatin1(png.toBase64()));
}
