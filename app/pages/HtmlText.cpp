/*
 * Turns help text into label HTML by replacing each <IND x="n"> tag with non-breaking spaces. It
 * also embeds an image in HTML as a base64 PNG data URL.
 */
#include "app/pages/HtmlText.h"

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
    // The text after the last tag is copied as is; text with no tags comes back unchanged.
    out += text.mid(at);
    return out;
}

QString HelpLabelHtml(const QStringList& lines)
{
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
