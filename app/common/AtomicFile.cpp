#include "app/common/AtomicFile.h"

#include <QSaveFile>

bool WriteFileAtomically(const QString& path, const QByteArray& data, QFileDevice::Permissions permissions,
                         QString* error)
{
    QSaveFile file(path);
    // The temporary file gets its permissions before the first byte is written, so the data is
    // never readable by others, not even for a moment.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions) || file.write(data) != data.size()
        || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
