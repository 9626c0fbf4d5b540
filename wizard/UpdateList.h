#pragma once
// The update server's firmware list "firmware.txt" and the addresses built from it. Everything
// here comes from outside: a release is offered only with its own plain file name, and a name
// reaches a request only percent-encoded under the update folder.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// One row of memUpdate.
struct TUpdateRelease {
    int Ver = 0;
    QString FileName;
    QString Description;
};

struct TUpdateListResult {
    std::vector<TUpdateRelease> Rows;   // in list order
    int Skipped = 0;                    // sections with a release number but no usable file name
};

class TUpdateList {
public:
    static constexpr qsizetype MaxListBytes = 1 << 20;
    static constexpr int MaxNameLength = 255;

    // Sections "[105]" each start empty: a section gives a row only with its own "FILENAME="
    // line naming a plain file. A key counts only at the start of its line (any letter case);
    // other lines add to the description. Repeated headers of one number form one section.
    static TUpdateListResult Parse(const QByteArray& body);

    // The number between the brackets of a section line; 0 when it is none.
    static int SectionVersion(const QString& trimmedLine);

    // A name the server may give: not empty, at most 255 characters, not "." or "..", and no
    // "/", "\", "?", "#", "%" or control characters.
    static bool IsServerFileName(const QString& name);

    // True when the body is a web page (a server's error or login page) rather than a list or a
    // firmware file: none of those begins with "<".
    static bool LooksLikeHtml(const QByteArray& body);
};

// The update folder URL the caller passed, checked: http or https, a host, no user name,
// query or fragment; ends with "/". Nullopt for anything else (nothing is then requested).
std::optional<QString> UpdateFolderUrl(const QString& baseUrl);

// Folder URL + the name as one percent-encoded path segment.
QString UpdateFileUrl(const QString& folderUrl, const QString& name);
