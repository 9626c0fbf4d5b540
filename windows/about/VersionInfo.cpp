#include "windows/about/VersionInfo.h"

#include "KrVersion.h"

TVersionInfo TVersionInfo::Own()
{
    TVersionInfo info;
    info.ProductName = QStringLiteral(KR_PRODUCT_NAME);
    info.InternalName = QStringLiteral(KR_INTERNAL_NAME);
    info.FileVersion = QStringLiteral(KR_VERSION_STRING);
    info.LegalCopyright = QStringLiteral(KR_LEGAL_COPYRIGHT);
    info.CompanyName = QStringLiteral(KR_COMPANY_NAME);
    info.FileDescription = QStringLiteral(KR_FILE_DESCRIPTION);
    info.Comments = QStringLiteral(KR_COMMENTS);
    info.LegalTrademarks = QStringLiteral(KR_LEGAL_TRADEMARKS);
    return info;
}

QString BuildDateText()
{
    // The date the compiler was run on this file; a full build recompiles it.
    return QStringLiteral(__DATE__ " " __TIME__);
}
