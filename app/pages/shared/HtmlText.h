#pragma once
// The help texts of the pages are written in the small HTML dialect of the program's help
// labels; a rich-text QLabel understands all of it except the indent tag <IND x="N">, which
// moves the rest of the line N pixels to the right. These helpers turn it into what a QLabel shows.
#include <QImage>
#include <QString>
#include <QStringList>

// The lines joined (each followed by a line break in the source, which HTML shows as a space),
// with every <IND x="N"> turned into an indent of about N pixels and every font size above 7
// taken as points.
QString HelpLabelHtml(const QStringList& lines);
QString HelpLabelHtml(const QString& text);
// An image inline in a label's text.
QString InlineImageHtml(const QImage& image);
