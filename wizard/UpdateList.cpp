/*
 * Turns the update server's firmware list into release rows and checks the addresses that requests
 * are built from. Parse drops a UTF-8 byte-order mark, splits the text into lines and keeps one
 * open section at a time, which becomes a row or a skip when a header with a different number
 * closes it. SectionVersion and IsServerFileName decide which headers and names count.
 * LooksLikeHtml is a separate check on a downloaded body. UpdateFolderUrl normalises the caller's
 * folder URL, and UpdateFileUrl appends one encoded name to that result.
 */
#include "wizard/UpdateList.h"

#include <QStringList>
#include <QUrl>

namespace {

bool startsWithKey(const QString& line, QLatin1StringView key)
{
    return line.startsWith(key, Qt::CaseInsensitive);
}

bool hasControlCharacters(const QString& text)
{
    // Below 0x20 covers tab, CR and LF as well; 0x7F is DEL; the category test catches the other
    // Unicode control characters.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

int TUpdateList::SectionVersion(const QString& trimmedLine)
{
    if (trimmedLine.size() < 2)
        return 0;
    // Drops the first and last characters, so "[ 105 ]" gives "105" after trimming.
    const QString inner = trimmedLine.mid(1, trimmedLine.size() - 2).trimmed();
    // At most nine digits keeps toInt below the int limit (999999999). A header such as "[0]" or
    // "[abc]" gives 0, the same as no section.
    if (inner.isEmpty() || inner.size() > 9)
        return 0;
    for (QChar c : inner)
        if (c < u'0' || c > u'9')
            return 0;
    return inner.toInt();
}

bool TUpdateList::IsServerFileName(const QString& name)
{
    if (name.isEmpty() || name.size() > MaxNameLength || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c == u'%')
            return false;
    return !hasControlCharacters(name);
}

bool TUpdateList::LooksLikeHtml(const QByteArray& body)
{
    // Skips a byte-order mark and leading blanks. An empty or all-blank body is not taken as HTML.
    qsizetype at = body.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\r' || body[at] == '\n'))
        ++at;
    return at < body.size() && body[at] == '<';
}

TUpdateListResult TUpdateList::Parse(const QByteArray& body)
{
    TUpdateListResult result;
    // Without this the first header would begin with U+FEFF, which trimmed() keeps, and would not
    // be seen as a header.
    const QByteArray bytes = body.startsWith("\xEF\xBB\xBF") ? body.mid(3) : body;
    // Lines end at LF; the CR of a CRLF line is removed by trimmed() below.
    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    // Closes the last section like any other.
    lines.append(QStringLiteral("[0]"));

    int openVersion = 0;
    QString fileName;
    QString description;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            const int version = SectionVersion(line);
            // Only back-to-back headers merge: "[105]", "[106]", "[105]" gives two separate
            // sections numbered 105.
            if (version == openVersion)
                continue;   // the same release again: its section goes on
            // A section with number 0 is dropped silently, without counting in Skipped.
            if (openVersion != 0) {
                if (IsServerFileName(fileName))
                    result.Rows.push_back({openVersion, fileName, description});
                else
                    ++result.Skipped;
            }
            // Nothing of the section before carries over: a release without its own file
            // name must not offer the previous release's file under its number.
            fileName.clear();
            description.clear();
            openVersion = version;
        } else if (startsWithKey(line, QLatin1StringView("FILENAME="))) {
            // 9 is the length of "FILENAME=". A later FILENAME= line in the same section replaces
            // the earlier one.
            fileName = line.mid(9).trimmed();
        } else if (startsWithKey(line, QLatin1StringView("DESCRIPTION="))) {
            // 12 is the length of "DESCRIPTION=". A later DESCRIPTION= line throws away the text
            // gathered so far, continuation lines included.
            description = line.mid(12);
        } else {
            // Continuation lines are joined with no separator, and blank lines add nothing. Text
            // before the first header is cleared when that header is read.
            description += line;
        }
    }
    return result;
}

std::optional<QString> UpdateFolderUrl(const QString& baseUrl)
{
    const QString text = baseUrl.trimmed();
    if (text.isEmpty() || hasControlCharacters(text))
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    // A query or fragment would end up after the file name that UpdateFileUrl appends.
    if (url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // "http://host/" + "/downloads/..." from a setting with its own trailing "/".
    QString path = url.path(QUrl::FullyEncoded);
    while (path.contains(QStringLiteral("//")))
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path, QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

QString UpdateFileUrl(const QString& folderUrl, const QString& name)
{
    // Every character except the unreserved ones is encoded, so "fw 1.hex" becomes "fw%201.hex".
    // The result is ASCII, so reading it as Latin-1 loses nothing.
    return folderUrl + QString::fromLatin1(QUrl::toPercentEncoding(name));
}
