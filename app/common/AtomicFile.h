#pragma once
// Whole-file writes that never leave half a file: the bytes go to a temporary file beside the
// target, which is then renamed over it.
#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Owner read and write only: for files that may hold secrets or another program's screen.
inline constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// False, with the reason in *error when given, when the file could not be written; the old
// file then stays as it was.
bool WriteFileAtomically(const QString& path, const QByteArray& data, QFileDevice::Permissions permissions,
                         QString* error = nullptr);
