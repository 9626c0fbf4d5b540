/*
 * Checks names from outside against the rules for a single path component. Both public checks
 * share IsSingleName and differ only in length: UTF-16 units for folders, UTF-8 bytes for files,
 * so 100 "é" are 100 units but 200 bytes.
 */
#include "app/common/FileNames.h"

namespace {
bool IsSingleName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..") && !HasControlCharacters(name);
}
} // namespace

bool HasControlCharacters(const QString& name)
{
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return true;
    return false;
}

bool IsPlainFolderName(const QString& name)
{
    return IsSingleName(name) && name.size() <= 100;
}

bool IsBareFileName(const QString& name)
{
    return IsSingleName(name) && name.toUtf8().size() <= 255;
}
