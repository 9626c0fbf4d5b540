/*
 * Each call loads the settings file afresh and reads one key from section ProgramParams; a file
 * that cannot be loaded gives an empty result.
 */
#include "wizard/WizardSettings.h"

// The settings file is 8-bit text read as written: no character conversion.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include "device/enum/EnumSerial.h"

QString ReadFirmwareArchivePassword()
{
    CSimpleIniA ini;
    if (ini.LoadFile(SettingsFilePath().c_str()) < 0)
        return {};
    const char* value = ini.GetValue("ProgramParams", "FirmwareArchivePassword", "");
    const QByteArray password(value ? value : "");
    if (password.size() != 8)
        return {};
    // A char below 0x20 or above 0x7E, including a negative one where char is signed, rejects the
    // whole password.
    for (char c : password)
        if (c < 0x20 || c > 0x7E)
            return {};
    return QString::fromLatin1(password);
}

QByteArray ReadAccessCode()
{
    CSimpleIniA ini;
    if (ini.LoadFile(SettingsFilePath().c_str()) < 0)
        return {};
    const char* value = ini.GetValue("ProgramParams", "AccessCode", "");
    return QByteArray(value ? value : "");
}
