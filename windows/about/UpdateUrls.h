#pragma once
// Addresses the update check and the download build from the settings and the server's list.
#include <QString>
#include <optional>

// The folder the program asks first, and the one it asks when the first fails.
inline constexpr char kUpdateFolder[] = "/downloads/kr7xxx/";
inline constexpr char kUpdateFolderAlt[] = "/downloads/kr7xxx/";

// "http(s)://host[:port]" from the setting, one trailing "/" dropped; nullopt for anything else
// (another scheme, no host, user info, a path, a query or a fragment), so a setting can't send
// the program's requests somewhere the user did not mean.
std::optional<QString> NormalizeUpdateBaseUrl(const QString& setting);

// The name percent-encoded as one path segment: "?", "#", "/" and blanks can't change the request.
QString EncodePathSegment(const QString& name);

// A server's reason phrase as it can be shown: control characters removed, at most 200 characters.
QString PlainReasonText(const QString& reason);
