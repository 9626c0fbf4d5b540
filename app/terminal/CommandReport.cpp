/*
 * Turns a TCommands list into sorted records, and then into an HTML table held in a QTextDocument
 * for printing. CommandRecords copies each command's fields, cut to kCommandFieldSize characters,
 * and orders them by category and then by name. BuildCommandReport relies on that order: it starts
 * a category row each time the category changes, so unsorted input would repeat categories. Every
 * value it inserts is escaped first.
 */
#include "app/terminal/CommandReport.h"

#include <QTextDocument>
#include <algorithm>

#include "device/commands/Commands.h"

namespace {
QString Field(const char* text)
{
    return QString::fromUtf8(text).left(kCommandFieldSize);
}

QString Cell(const QString& text)
{
    // Escaping keeps characters such as '<' and '&' in command text from being read as markup.
    return text.toHtmlEscaped();
}
} // namespace

std::vector<TCommandRecord> CommandRecords(const TCommands& commands)
{
    std::vector<TCommandRecord> records;
    records.reserve(size_t(commands.Count()));
    for (int i = 0; i < commands.Count(); ++i) {
        const TCMD c = commands.Get(i);
        records.push_back({Field(c.Code), Field(c.Category), Field(c.Description), Field(c.In), Field(c.Out)});
    }
    // stable_sort keeps commands with equal category and name in list order. The comparison goes
    // by character value, so "Zeta" sorts before "alpha".
    std::stable_sort(records.begin(), records.end(), [](const TCommandRecord& a, const TCommandRecord& b) {
        const int byCategory = QString::compare(a.Category, b.Category, Qt::CaseSensitive);
        if (byCategory != 0)
            return byCategory < 0;
        return QString::compare(a.Name, b.Name, Qt::CaseSensitive) < 0;
    });
    return records;
}

std::unique_ptr<QTextDocument> BuildCommandReport(const std::vector<TCommandRecord>& records, const QString& deviceName)
{
    QString html;
    // An estimate only: for 10 records it reserves 10 * 300 + 1024 = 4024 characters.
    html.reserve(int(records.size()) * 300 + 1024);
    html += QStringLiteral(
        "<html><body style=\"font-family: sans-serif; font-size: 9pt;\">"
        "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr>"
        "<td><b><span style=\"font-size: 18pt;\">");
    html += Cell(deviceName);
    html += QStringLiteral("</span></b></td><td align=\"right\"><span style=\"font-size: 14pt;\">Table of Commands</span></td>"
                           "</tr></table><br/>"
                           "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\" border=\"0\">"
                           "<thead><tr style=\"background-color: #dcdcdc;\">"
                           "<th align=\"left\" width=\"8%\">Name</th><th align=\"left\" width=\"18%\">Out</th>"
                           "<th align=\"left\" width=\"18%\">In</th><th align=\"left\">Description</th></tr></thead>");
    QString category;
    // `first` forces a category row before the first record, even when that record's category is
    // empty and so equals the initial `category`.
    bool first = true;
    for (const TCommandRecord& r : records) {
        if (first || r.Category != category) {
            category = r.Category;
            first = false;
            html += QStringLiteral("<tr><td colspan=\"4\" align=\"center\" style=\"background-color: #eeeeee; "
                                   "border: 1px solid #808080;\"><b>");
            html += Cell(category);
            html += QStringLiteral("</b></td></tr>");
        }
        // Name, Out, In and Description fill the four columns in the order of the header row
        // above.
        html += QStringLiteral("<tr><td><b>") + Cell(r.Name) + QStringLiteral("</b></td><td>") + Cell(r.Out) +
                QStringLiteral("</td><td>") + Cell(r.In) + QStringLiteral("</td><td>") + Cell(r.Description) +
                QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table></body></html>");
    // The HTML is parsed once here, and the caller owns the returned document.
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(html);
    return document;
}
