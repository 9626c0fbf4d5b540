#pragma once
// Tool tips are drawn as rich text whenever their text looks like markup, and Qt offers no
// plain-text switch for them. A tip that carries what a controller, a file or a server said
// goes through here, so a tag in it is shown as the characters it is.
#include <QString>

QString PlainToolTip(const QString& text);
