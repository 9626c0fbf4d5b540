#pragma once
// A file the user names is read only when it is a regular file. Opening a named pipe for reading
// waits until something writes into it, which would hold the window without end; a terminal or
// another device may act on being opened; a folder is no file. The path is looked at before it
// is opened, and the descriptor is opened without waiting and looked at again, so what is read
// is what was checked.
#include <QString>

class QFile;

// Opens `file` read-only on `path` when the path names a regular file (a link to one counts).
// False, with why in `why` (one sentence part without a final stop, naming the path: "<path> is
// not a regular file", "<path> does not exist", or the system's reason), when it does not or
// cannot be opened; `file` is then left closed.
bool OpenRegularFile(QFile& file, const QString& path, QString* why);
