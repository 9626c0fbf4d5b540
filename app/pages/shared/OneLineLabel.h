#pragma once
// A label for texts that come from outside the program (what a controller says about itself):
// always one line, a line break shown as a space, cut with "…" where the label ends, the whole
// text in the tool tip. It asks for no more than a few characters of width, so no such text can
// widen the window it sits in. The text is plain: never read as markup.
#include <QLabel>

class TOneLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit TOneLineLabel(QWidget* parent = nullptr);

    // text() is `text` on one line; the tool tip holds `text` as given.
    void SetText(const QString& text);
    // What is drawn at the label's present width.
    QString ShownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
