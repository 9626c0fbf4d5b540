#pragma once
// What the two layout tabs of the page "Flash" show: one table of rows (the label the first
// edit of the row carries) and edits (name, layouts that have it, how its field reads). The
// page builds its edits from the same table, so an edit and its text can never part.
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "device/transfer/FlashDump.h"

// The decoded fields as one layout shows them.
struct TFlashViewData {
    int Layout = 333;
    uint8_t Address = 0;
    QString Info;
    uint32_t SerialNumber = 0;        // layout 334
    TFlashFlags Flags{};              // layout 334
    TFlashCommon Common{};
    std::vector<uint8_t> Pga;         // 5 or 7
    TFlashTail Tail{};
    // Layout 334: what the controller's start-mode read (0x3B) gave for each channel, nullopt
    // when that read failed; shown in the second start edit for modes 2, 3 and 4.
    std::optional<float> StartValue[2];
};
TFlashViewData FlashViewData(const TFlashParams333& params);
TFlashViewData FlashViewData(const TFlashParams334& params);

struct TFlashEditSpec {
    QString Base;           // "edDAC1" -> edDAC1_333 / edDAC1_334
    bool Underscore = true; // edAddress333, edInfo333, edSerNum334 join without one
    int OnlyLayout = 0;     // 0 both, else the one layout that has the edit
    std::function<QString(const TFlashViewData&)> Text;
    QString NameFor(int layout) const;
};
struct TFlashRowSpec {
    QString Label;
    std::vector<TFlashEditSpec> Edits;
};
const std::vector<TFlashRowSpec>& FlashViewRows();

// Every edit of a layout's tab with its text, in table order.
QList<QPair<QString, QString>> FlashViewTexts(const TFlashViewData& data);
