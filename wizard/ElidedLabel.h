#pragma once
// A one-line plain-text label for a path: when the whole text does not fit, its middle gives
// way ("/home/…/fw-2.34.hex"), so both the start and the file name at the end stay readable;
// the whole text is then in the tool tip. It never widens its layout.
#include <QLabel>

class TElidedLabel : public QLabel {
public:
    explicit TElidedLabel(QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    QString FullText() const { return full_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Elide();

    QString full_;
};
