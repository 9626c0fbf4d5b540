#include "wizard/PortOpenCause.h"

#include <unistd.h>

QString OpenFailureCause(const QByteArray& path, DWORD error)
{
    if (path.isEmpty() || path.endsWith('/'))
        return QStringLiteral("no port is chosen");
    switch (error) {
    case ERROR_ACCESS_DENIED:
        // Both a holder and missing rights read as "denied"; only the rights can be asked.
        if (::access(path.constData(), R_OK | W_OK) != 0)
            return QStringLiteral("this user may not use the port (on most systems: not in the group \"dialout\")");
        return QStringLiteral("the port is in use by this or another program");
    case ERROR_FILE_NOT_FOUND: return QStringLiteral("there is no such port");
    default: return QStringLiteral("system error %1").arg(error);
    }
}
