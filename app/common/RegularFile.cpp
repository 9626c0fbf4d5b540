#include "app/common/RegularFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool Refuse(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}
} // namespace

bool OpenRegularFile(QFile& file, const QString& path, QString* why)
{
    if (path.isEmpty())
        return Refuse(why, QStringLiteral("no file was named"));
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Looked at first, without opening: a device acts on being opened.
    if (::stat(name.constData(), &st) != 0) {
        const int error = errno;
        return Refuse(why, error == ENOENT ? QStringLiteral("%1 does not exist").arg(Shown(path))
                                           : QStringLiteral("%1: %2").arg(Shown(path), SystemReason(error)));
    }
    if (!S_ISREG(st.st_mode))
        return Refuse(why, QStringLiteral("%1 is not a regular file").arg(Shown(path)));
    // The path may have been replaced since: the open does not wait (a pipe would), and the
    // descriptor is looked at again.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Refuse(why, QStringLiteral("%1: %2").arg(Shown(path), SystemReason(errno)));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refuse(why, QStringLiteral("%1 is not a regular file").arg(Shown(path)));
    }
    // A regular file's reads never wait; the flag goes so the file reads as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString reason = file.errorString();
        ::close(fd);
        return Refuse(why, QStringLiteral("%1: %2").arg(Shown(path), reason));
    }
    return true;
}
