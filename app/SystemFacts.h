#pragma once
// The state of the machine as the error log reports it, gathered from Linux: uname(2),
// /proc/meminfo, /proc/self/status, the user and host names.
#include <QByteArray>
#include <QString>
#include <cstdint>

struct TMemoryStatus {
    int LoadPercent = 0;
    uint64_t TotalPhys = 0;      // bytes
    uint64_t AvailPhys = 0;
    uint64_t TotalVirtual = 0;   // the process's address space
    uint64_t AvailVirtual = 0;
    uint64_t TotalPage = 0;      // what the system may commit (RAM and swap)
    uint64_t AvailPage = 0;
};

// From the text of /proc/meminfo, the process's mapped size and its address-space size.
TMemoryStatus MemoryStatusFromText(const QByteArray& meminfo, uint64_t mappedBytes, uint64_t addressSpaceBytes);
TMemoryStatus ReadMemoryStatus();

uint64_t MinApplicationAddress();
uint64_t MaxApplicationAddress();

// The processor line of the report for a uname machine name.
QString ProcessorName(const QString& machine);
QString MachineName();   // uname machine of this system

// A name as the report shows it: "N/A" when it is empty or would not fit a 16-character buffer.
QString NameOrNotAvailable(const QString& name);
QString ComputerName();
QString UserName();

// The last system error of this thread as the report shows it, e.g. "2 - No such file or directory";
// just the number for 0 and for a code the system has no message for.
QString SystemErrorText(int error);
QString CompilerDescription();
uint64_t CurrentThreadId();
