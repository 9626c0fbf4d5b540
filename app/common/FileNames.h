#pragma once
// Names that come from outside (an installation record, an update list, a server) are used as
// one name inside a folder of ours only when they cannot reach out of it.
#include <QString>

// True when the text holds a control character (C0, DEL or another Unicode control).
bool HasControlCharacters(const QString& name);
// True for a name that can be used as one folder name as it stands: not empty, no "/" or "\",
// not "." or "..", no control characters, at most 100 characters.
bool IsPlainFolderName(const QString& name);
// True for a bare file name (the same rules, any length up to 255 bytes).
bool IsBareFileName(const QString& name);
