#pragma once
// The version record of the running program, built into it from the build's project version.
#include <QString>

struct TVersionInfo {
    QString ProductName;
    QString InternalName;
    QString FileVersion;
    QString LegalCopyright;
    QString CompanyName;
    QString FileDescription;
    QString Comments;
    QString LegalTrademarks;

    static TVersionInfo Own();
};

// The date and time the program was built, "Jul 12 2018 16:29:10".
QString BuildDateText();
