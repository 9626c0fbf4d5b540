#include "windows/about/TUpdateList.h"

#include <QStringDecoder>
#include <QStringList>

#include "app/common/FileNames.h"

bool TUpdateList::HasVersion() const
{
    return ParseVersion(VersionText).has_value();
}

TUpdateList ParseUpdateList(const QByteArray& body)
{
    TUpdateList list;
    if (body.size() > kMaxUpdateListBytes)
        return list;
    QByteArray bytes = body;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // Bytes that are not valid UTF-8 give an empty list with LineCount 0.
    if (decoder.hasError())
        return list;
    QStringList lines = text.split(u'\n');
    // Only a final empty piece left by a closing newline is dropped. "a\nb\n" splits into three
    // pieces but counts as 2 lines; "a\nb" is also 2.
    if (!lines.isEmpty() && lines.last().trimmed().isEmpty() && text.endsWith(u'\n'))
        lines.removeLast();
    list.LineCount = static_cast<int>(lines.size());
    if (lines.isEmpty())
        return list;
    list.VersionText = lines.at(0).trimmed();
    if (lines.size() >= 2) {
        const QString line = lines.at(1).trimmed();
        static const QString key = QStringLiteral("FILENAME=");
        if (line.startsWith(key, Qt::CaseInsensitive)) {
            const QString name = line.mid(key.size()).trimmed();
            if (IsBareFileName(name) && !name.contains(u':'))
                list.FileName = name;
        }
    }
    return list;
}

std::optional<std::vector<quint32>> ParseVersion(const QString& text)
{
    QString v = text.trimmed();
    if (v.startsWith(u'[') && v.endsWith(u']') && v.size() >= 2)
        v = v.mid(1, v.size() - 2);
    const QStringList parts = v.split(u'.');
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    std::vector<quint32> numbers;
    for (const QString& part : parts) {
        // Nine digits at most keep each part below 2^32, so toUInt cannot overflow: 999999999
        // fits.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        numbers.push_back(part.toUInt());
    }
    return numbers;
}

std::optional<int> CompareVersions(const QString& a, const QString& b)
{
    const auto va = ParseVersion(a);
    const auto vb = ParseVersion(b);
    if (!va || !vb)
        return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
        const quint32 x = i < va->size() ? (*va)[i] : 0;
        const quint32 y = i < vb->size() ? (*vb)[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
