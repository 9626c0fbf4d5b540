#pragma once
// Values the wizard reads from the program's settings file (section "ProgramParams") at the
// moment it needs them; nothing is cached, so an edited file counts at once.
#include <QString>

// The archive password: exactly 8 printable ASCII characters, else empty (unset or unusable).
QString ReadFirmwareArchivePassword();

// The interface access code as written in the file ("" when unset); the caller checks its form.
// A secret: never shown, logged or kept beyond its use.
QByteArray ReadAccessCode();
