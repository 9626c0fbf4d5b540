#pragma once
// What a person reads in a label, a message box or a tool tip: the text as the widget draws it.
// Markup taken as markup reads differently ("<h1>BIG</h1>" reads "BIG", an image reads as one
// object character), so a text shown as text reads exactly as it was given.
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

inline QString ShownText(const QString& text, Qt::TextFormat format)
{
    QTextDocument document;
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text)))
        document.setHtml(text);
    else
        document.setPlainText(text);
    return document.toPlainText();
}

inline QString ShownText(const QLabel& label)
{
    return ShownText(label.text(), label.textFormat());
}

inline QString ShownText(const QMessageBox& box)
{
    return ShownText(box.text(), box.textFormat());
}

// Tool tips have no format of their own: they are rich whenever their text looks like markup.
inline QString ShownToolTip(const QString& tip)
{
    return ShownText(tip, Qt::AutoText);
}
