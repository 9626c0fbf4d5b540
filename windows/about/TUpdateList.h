#pragma once
// The update server's list "software.txt": the newest release's version on line 1 ("[1.0.3.16]")
// and its installer on line 2 ("FILENAME=KR7700Setup.exe"). Only a list that names a version and
// a plain installer name can lead to an offer.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

struct TUpdateList {
    QString VersionText;   // line 1 trimmed, as shown in the offer (brackets included)
    QString FileName;      // the installer's bare name; empty when line 2 names none usable
    int LineCount = 0;

    bool HasVersion() const;
    // A valid version and an installer name: the list can be offered.
    bool Offerable() const { return HasVersion() && !FileName.isEmpty(); }
};

// Lists larger than this are not read.
inline constexpr qsizetype kMaxUpdateListBytes = 64 * 1024;

// UTF-8 text (a byte order mark is skipped); blanks around each line ignored. Line 2 names the
// installer only when it begins with "FILENAME=" (any letter case) and the trimmed rest is a bare
// file name without ":".
TUpdateList ParseUpdateList(const QByteArray& body);

// "1.0.3.16" or "[1.0.3.16]": 1 to 4 parts of at most 9 digits each, separated by dots.
std::optional<std::vector<quint32>> ParseVersion(const QString& text);

// Part by part as unsigned numbers, missing parts 0: negative when a is older than b, 0 when
// equal, positive when newer. Nullopt when either is no version.
std::optional<int> CompareVersions(const QString& a, const QString& b);
