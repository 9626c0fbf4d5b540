#include "app/common/PlainToolTip.h"

#include <QTextDocument>

QString PlainToolTip(const QString& text)
{
    // Text that would not be taken for markup is left as it is, so ordinary tips are unchanged.
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}
