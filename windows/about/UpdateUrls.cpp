/*
 * Checks and shapes the strings that reach update requests and messages.
 */
#include "windows/about/UpdateUrls.h"

#include <QUrl>

#include "app/common/FileNames.h"

std::optional<QString> NormalizeUpdateBaseUrl(const QString& setting)
{
    QString text = setting.trimmed();
    if (text.endsWith(u'/'))
        text.chop(1);
    if (text.isEmpty() || HasControlCharacters(text))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

QString EncodePathSegment(const QString& name)
{
    // Only unreserved characters stay as they are; '/' becomes %2F, so the name cannot add a path
    // level.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString PlainReasonText(const QString& reason)
{
    QString plain;
    for (QChar c : reason) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            continue;
        plain.append(c);
    }
    // Characters are dropped, not replaced, before the cut to 200.
    return plain.left(200);
}
