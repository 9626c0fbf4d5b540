#pragma once
// The operation-modes panel of the boot mode page: a menu of the four regulation modes whose
// links show a description of the mode below it. The digital input-output and Z-meter pages
// reuse the same handler for the links of their own help texts.
#include <QString>

class QLabel;
class QWidget;

// The menu alone, as the panel shows it when it is filled.
QString OperationModesMenu();
// The description of the mode behind anchor "1" to "4"; "" for any other anchor. A picture in it
// is drawn pictureWidth pixels wide (at most its own 330).
QString OperationModeDescription(const QString& anchor, int pictureWidth = 330);
// Empties the panel, writes the menu again and, for the anchors "1" to "4", adds that mode's
// description; any other anchor leaves the menu alone.
void HTMLStaticText4AnchorClick(QLabel* panel, const QString& anchor);
// A rich-text label made for the panel: word-wrapped, links handled by the function above.
// The picture is drawn anew to the width the panel shows whenever that width changes.
void PrepareOperationModesPanel(QLabel* panel);
// Also follows the width of `shown`: the viewport of the scroll area the panel is put into later.
void FitOperationModesPicture(QLabel* panel, QWidget* shown);
