#include "app/common/TKR7700Adv.h"

#include <QCoreApplication>

TKR7700Adv::TKR7700Adv()
{
    Application = [] {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    };
}
