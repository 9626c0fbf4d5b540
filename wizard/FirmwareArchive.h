#pragma once
// Reads the firmware out of a password-protected ZIP archive held in memory (nothing is
// written to disk): the entries named *.hex (any case) in the archive's top folder, in archive
// order, traditional PKWARE encryption, stored, deflate or bzip2.
#include <QByteArray>
#include <QString>
#include <vector>

struct TArchiveResult {
    std::vector<QByteArray> Entries;   // the text of each *.hex entry
    std::vector<QString> Names;        // the name of each, in the same order
    QString Error;                     // empty on success
};

class TFirmwareArchive {
public:
    static constexpr qsizetype MaxArchiveBytes = 8 << 20;
    static constexpr qsizetype MaxTextBytes = 4 << 20;   // all entries together, counted while reading

    static TArchiveResult Extract(const QByteArray& archive, const QString& password);
};
