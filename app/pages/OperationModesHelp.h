#pragma once
// The operation-modes panel of the boot mode page: a menu of the four regulation modes whose
// links show a description of the mode below it. The digital input-output and Z-meter pages
// reuse the same handler for the links of their own help texts.
#include <QString>

class QLabel;

// The menu alone, as the panel shows it when it is filled.
QString OperationModesMenu();
// The description of the mode behind anchor "1" to "4"; "" for any other anchor.
QString OperationModeDescription(const QString& anchor);
// Empties the panel, writes the menu again and, for the anchors "1" to "4", adds that mode's
// description; any other anchor leaves the menu alone.
void HTMLStaticText4AnchorClick(QLabel* panel, const QString& anchor);
// A rich-text label made for the panel: word-wrapped, links handled by the function above.
void PrepareOperationModesPanel(QLabel* panel);
