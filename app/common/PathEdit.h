#pragma once
// A line edit for a folder or file path. Long paths lose their middle while the field is not
// being edited ("/home/…/KR7700 Yelstro/Command"), so the start and the last names stay in
// sight where a plain line edit would show only the end; the whole path is then in the tool
// tip. While the field has the focus it is an ordinary line edit on the whole text.
#include <QLineEdit>

class TPathEdit : public QLineEdit {
public:
    explicit TPathEdit(QWidget* parent = nullptr);

    // The text as the field draws it while not being edited.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect TextRoom() const;
    void UpdateToolTip();
};
