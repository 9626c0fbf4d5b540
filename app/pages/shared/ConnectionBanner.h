#pragma once
// The strip above the port panel: the banner that says what to do, the connection labels
// (RzLabel39 with the controller's information and firmware, RzLabel40 20 pixels to its right
// with the connection in green), and the "COM List" button.
#include <QFrame>

class QAction;
class QLabel;
class TOneLineLabel;

class TConnectionBanner : public QFrame {
    Q_OBJECT
public:
    TConnectionBanner(QAction* comList, QWidget* parent = nullptr);
    QLabel* Banner() const { return lblBanner; }
    TOneLineLabel* Label1() const { return RzLabel39; }
    TOneLineLabel* Label2() const { return RzLabel40; }

    // The look of the detail label: green for a connection that answers, orange when only part
    // of the controller could be read or it must be opened again, red when nothing answers or
    // the line is lost.
    enum Tone { Neutral, Good, Warning, Bad };
    void ShowConnected(const QString& label39, const QString& label40);
    void ShowState(const QString& label39, const QString& label40, Tone tone);
    void ShowDisconnected(const QString& label39);

    // Shows the instruction only while the labels are empty.
    void UpdateHeading();

private:
    QLabel* lblBanner;
    TOneLineLabel* RzLabel39;
    TOneLineLabel* RzLabel40;
};
