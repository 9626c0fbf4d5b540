#include "app/common/TKR7700Adv.h"

#include <QCoreApplication>

TKR7700Adv::TKR7700Adv()
{
    Application = [] {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    };
}

void TKR7700Adv::ClearThermistorTable()
{
    ThermistorTable.clear();
    ThermistorLineValid.fill(0);
    ThermistorTableRead = false;
}

void TKR7700Adv::SetThermistorTable(const QByteArray& table)
{
    if (table.size() != kThermistorTableSize)
        return;
    ThermistorTable = table;
    for (int line = 0; line < 32; ++line)
        ThermistorLineValid[line] = table[line * 16 + 14] == '5' && table[line * 16 + 15] == '5';
    ThermistorTableRead = true;
}
