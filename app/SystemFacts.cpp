/*
 * Reads the machine's state from Linux sources for the report: whole /proc files are read into
 * memory, and ProcValue pulls single numbers out of their "Key: value" lines. MemoryStatusFromText
 * only parses text it is given, so ReadMemoryStatus is the one place that touches /proc for
 * memory. The name helpers all end in NameOrNotAvailable. Nothing is shared between calls, so they
 * may run in any order.
 */
#include "app/SystemFacts.h"

#include <QFile>
#include <QList>
#include <QtGlobal>

#include <cstring>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
QByteArray ReadProcFile(const char* path)
{
    // /proc files report size 0; read until the end.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// "Key:   1234 kB" lines; the value in bytes, or -1 when the key is missing.
qint64 ProcValue(const QByteArray& text, const QByteArray& key)
{
    // Only the first line whose key matches counts; a later duplicate is never looked at. Example:
    // "MemTotal:   2048 kB" gives 2048 * 1024 = 2097152.
    for (const QByteArray& line : text.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed() != key)
            continue;
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        // A matching key with no number ends the search with -1; the loop does not try further
        // lines.
        if (!ok)
            return -1;
        return parts.value(1).toLower() == "kb" ? value * 1024 : value;
    }
    return -1;
}

// Turns ProcValue's -1 for "missing" into 0, so every caller can use plain unsigned arithmetic.
uint64_t NonNegative(qint64 value)
{
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}
} // namespace

TMemoryStatus MemoryStatusFromText(const QByteArray& meminfo, uint64_t mappedBytes, uint64_t addressSpaceBytes)
{
    TMemoryStatus status;
    status.TotalPhys = NonNegative(ProcValue(meminfo, "MemTotal"));
    qint64 available = ProcValue(meminfo, "MemAvailable");
    if (available < 0)   // kernels before 3.14
        available = ProcValue(meminfo, "MemFree");
    // Clamped to the total so that Total - Avail below cannot wrap around.
    status.AvailPhys = qMin(NonNegative(available), status.TotalPhys);
    if (status.TotalPhys > 0)
        status.LoadPercent = static_cast<int>((status.TotalPhys - status.AvailPhys) * 100 / status.TotalPhys);
    status.TotalVirtual = addressSpaceBytes;
    status.AvailVirtual = addressSpaceBytes > mappedBytes ? addressSpaceBytes - mappedBytes : 0;
    status.TotalPage = NonNegative(ProcValue(meminfo, "CommitLimit"));
    const uint64_t committed = NonNegative(ProcValue(meminfo, "Committed_AS"));
    status.AvailPage = status.TotalPage > committed ? status.TotalPage - committed : 0;
    return status;
}

TMemoryStatus ReadMemoryStatus()
{
    const uint64_t mapped = NonNegative(ProcValue(ReadProcFile("/proc/self/status"), "VmSize"));
    // VmSize is in kB in the file, so ProcValue already gives bytes. The address space counts
    // addresses, hence the highest address plus one.
    return MemoryStatusFromText(ReadProcFile("/proc/meminfo"), mapped, MaxApplicationAddress() + 1);
}

uint64_t MinApplicationAddress()
{
    bool ok = false;
    const uint64_t value = ReadProcFile("/proc/sys/vm/mmap_min_addr").trimmed().toULongLong(&ok);
    // An unreadable file or a value of 0 falls back to the page size.
    return ok && value > 0 ? value : static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t MaxApplicationAddress()
{
    if constexpr (sizeof(void*) == 4)
        return 0xBFFFFFFFull;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
#if defined(__x86_64__)
    // 47-bit user space; the kernel keeps the last page as a guard.
    return (1ull << 47) - page - 1;
#else
    // With 4096-byte pages on x86-64 this gives 0x7FFFFFFFEFFF.
    return (1ull << 48) - page - 1;
#endif
}

QString ProcessorName(const QString& machine)
{
    // Compared lowercased, so "I686" also reads as Intel Pentium; any other name, x86_64 included,
    // gives "Unknown".
    const QString m = machine.toLower();
    if (m == QLatin1String("i386"))
        return QStringLiteral("Intel 386");
    if (m == QLatin1String("i486"))
        return QStringLiteral("Intel 486");
    if (m == QLatin1String("i586") || m == QLatin1String("i686"))
        return QStringLiteral("Intel Pentium");
    if (m.startsWith(QLatin1String("mips")))
        return QStringLiteral("MIPS");
    if (m.startsWith(QLatin1String("alpha")))
        return QStringLiteral("Alpha");
    return QStringLiteral("Unknown");
}

QString MachineName()
{
    utsname name{};
    if (uname(&name) != 0)
        return QString();
    return QString::fromLocal8Bit(name.machine);
}

QString NameOrNotAvailable(const QString& name)
{
    // The report keeps the rule of a 16-character buffer with its terminating NUL.
    if (name.isEmpty() || name.toLocal8Bit().size() > 15)
        return QStringLiteral("N/A");
    return name;
}

QString ComputerName()
{
    char buffer[256] = {};
    // The buffer is zeroed and one byte is held back, so the text stays NUL-terminated even when
    // the name is cut short.
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return NameOrNotAvailable(QString());
    return NameOrNotAvailable(QString::fromLocal8Bit(buffer));
}

QString UserName()
{
    QString name;
    // Looks up the effective user; the USER variable is used only when that gives no name.
    if (const passwd* entry = getpwuid(geteuid()))
        name = QString::fromLocal8Bit(entry->pw_name);
    if (name.isEmpty())
        name = qEnvironmentVariable("USER");
    return NameOrNotAvailable(name);
}

QString SystemErrorText(int error)
{
    QString text = QString::number(error);
    // A code the system has no name for has no message either; glibc would make one up
    // ("Unknown error 4242"), which says nothing the number does not.
    if (error != 0 && strerrorname_np(error) != nullptr) {
        char buffer[256] = {};
        // The GNU strerror_r may return its own static text instead of filling the buffer, so the
        // returned pointer is used, not the buffer.
        const char* message = strerror_r(error, buffer, sizeof buffer);
        if (message && *message)
            text += QStringLiteral(" - ") + QString::fromLocal8Bit(message);
    }
    return text;
}

QString CompilerDescription()
{
#if defined(__clang__)
    QString compiler = QStringLiteral("Clang %1.%2.%3").arg(__clang_major__).arg(__clang_minor__).arg(__clang_patchlevel__);
#elif defined(__GNUC__)
    QString compiler = QStringLiteral("GCC %1.%2.%3").arg(__GNUC__).arg(__GNUC_MINOR__).arg(__GNUC_PATCHLEVEL__);
#else
    QString compiler = QStringLiteral("C++ compiler");
#endif
    // The language year comes from __cplusplus: 201703 / 100 = 2017, and 2017 % 100 = 17, giving
    // "C++17".
    return compiler + QStringLiteral(", C++%1, Qt %2").arg(__cplusplus / 100 % 100).arg(QString::fromLatin1(QT_VERSION_STR));
}

uint64_t CurrentThreadId()
{
    // The kernel's thread id, which is the number system tools show, not a pthread handle.
    return static_cast<uint64_t>(syscall(SYS_gettid));
}
