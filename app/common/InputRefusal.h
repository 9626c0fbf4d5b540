#pragma once
// While work runs behind its progress box, the rest of the program takes no user input: mouse
// buttons, keys, the wheel, shortcuts, context menus, touch and drops aimed at any other window
// are dropped from the first moment, also before the box shows (it shows only for work that
// lasts, so that short work does not flash a box). A box some other part of the program puts up
// over it meanwhile can still be answered. Installed as an application event filter for the
// object's lifetime; window thread only.
#include <QObject>
#include <QPointer>

class QWidget;

class TInputRefusal : public QObject {
public:
    // `allowed`: the work's own box, which keeps taking input.
    explicit TInputRefusal(QWidget* allowed);
    ~TInputRefusal() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Allowed(QObject* watched) const;

    QPointer<QWidget> allowed_;
    QPointer<QWidget> modalBefore_;   // the modal window that was up when the work began
};
