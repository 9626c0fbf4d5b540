#pragma once
// Every text the connection banner's detail label (RzLabel40) takes in a window, in order, as
// it is set: a warning that is shown and taken back within one pass of the event loop, before
// anything was drawn, is kept all the same.
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class BannerWatch : public QObject {
public:
    explicit BannerWatch(QWidget* window) : label_(window->findChild<QLabel*>(QStringLiteral("RzLabel40")))
    {
        if (label_) {
            texts_ << label_->text();
            // The label's text changes together with its tool tip, which is told at once.
            label_->installEventFilter(this);
        }
    }
    ~BannerWatch() override
    {
        if (label_)
            label_->removeEventFilter(this);
    }
    bool Watching() const { return !label_.isNull(); }
    // The texts the label had, the one it had when the watch began first.
    const QStringList& Texts() const { return texts_; }
    QString Now() const { return label_ ? label_->text() : QString(); }
    // The texts that began with "no reply to", in order.
    QStringList Warnings() const
    {
        QStringList out;
        for (const QString& t : texts_)
            if (t.startsWith(QLatin1String("no reply to ")))
                out << t;
        return out;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only the tool tip's change: the events a label gets while it is destroyed come when it
        // is no longer a label, and must not be read as one.
        if (event->type() == QEvent::ToolTipChange && watched == label_ && label_->text() != texts_.last())
            texts_ << label_->text();
        return false;
    }

private:
    QPointer<QLabel> label_;
    QStringList texts_;
};
