#pragma once
// Small pieces the settings pages share: the result label under an Apply button, the marking of
// a list whose value read is none of its items, and the refusal box of typed values.
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QWidget;

// A rich-text label for what the last read or Apply did.
QLabel* MakeResultLabel(QWidget* parent, const QString& objectName);
// The line every settings page shows after its values were written and read back.
QString SavedIntoControllerText();
// Shows the outcome: `success` (rich text) when there are no problems, else the problems in red.
void ShowOutcome(QLabel* label, const QString& success, const QStringList& problems, const QString& stopped = QString());
// A drop-down list of fixed items; a choice by the user takes a mark away.
QComboBox* MakeChoiceList(QWidget* parent, const QString& objectName, const QStringList& items);
// A list without a selection, marked, with the reason as its tool tip; unmarked again by a choice.
void MarkUnknown(QComboBox* list, const QString& reason);
void ShowChoice(QComboBox* list, int index, const QString& reasonWhenNone);
// The box every page shows for typed values it refuses ("Input ERROR!").
void RefuseInput(QWidget* parent, const QStringList& reasons);
