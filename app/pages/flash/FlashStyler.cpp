/*
 * Formats every occurrence of the two keyword lists in a text block bold, the first list in dark
 * blue and the second in dark red.
 */
#include "app/pages/flash/FlashStyler.h"

#include <QColor>
#include <QTextCharFormat>

TFlashStyler::TFlashStyler(QTextDocument* document) : QSyntaxHighlighter(document) {}

void TFlashStyler::highlightBlock(const QString& text)
{
    static const QColor kColours[2] = {QColor(0x00, 0x00, 0x80), QColor(0x80, 0x00, 0x00)};
    for (int style = 0; style < 2; ++style) {
        QTextCharFormat format;
        format.setForeground(kColours[style]);
        format.setFontWeight(QFont::Bold);
        for (const QString& word : keywords_[style]) {
            // An empty word would match at the same position each time, so the search loop below
            // would never end.
            if (word.isEmpty())
                continue;
            for (int at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + int(word.size())))
                setFormat(at, int(word.size()), format);
        }
    }
}
