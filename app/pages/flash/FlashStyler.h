#pragma once
// The highlighting of the thermistor table memo: two styles, each a list of keywords shown in
// its own colour. The memory page empties both lists before it fills the memo.
#include <QStringList>
#include <QSyntaxHighlighter>

class TFlashStyler : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit TFlashStyler(QTextDocument* document);
    QStringList& Keywords(int style) { return keywords_[style & 1]; }

protected:
    void highlightBlock(const QString& text) override;

private:
    QStringList keywords_[2];
};
