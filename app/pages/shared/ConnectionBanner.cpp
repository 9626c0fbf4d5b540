#include "app/pages/shared/ConnectionBanner.h"

#include "app/pages/shared/OneLineLabel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

TConnectionBanner::TConnectionBanner(QAction* comList, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlBanner"));
    setFrameShape(QFrame::StyledPanel);
    lblBanner = new QLabel(QStringLiteral("Select and open the serial port to which the device is connected"), this);
    lblBanner->setObjectName(QStringLiteral("lblBanner"));
    QFont font = lblBanner->font();
    font.setBold(true);
    lblBanner->setFont(font);
    // Both show what the controller says about itself: its texts are shown as they are, never
    // read as markup (a tag in them must not style the window or make it load a file), and on
    // one line cut at the banner's width (a long or broken text must not widen the window).
    RzLabel39 = new TOneLineLabel(this);
    RzLabel39->setObjectName(QStringLiteral("RzLabel39"));
    RzLabel40 = new TOneLineLabel(this);
    RzLabel40->setObjectName(QStringLiteral("RzLabel40"));
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("btComList"));
    button->setDefaultAction(comList);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    auto* labels = new QHBoxLayout;
    labels->setSpacing(20);
    labels->addWidget(RzLabel39);
    labels->addWidget(RzLabel40);
    labels->addStretch(1);
    auto* texts = new QVBoxLayout;
    texts->addWidget(lblBanner);
    texts->addLayout(labels);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(texts, 1);
    layout->addWidget(button);
}

void TConnectionBanner::ShowConnected(const QString& label39, const QString& label40)
{
    ShowState(label39, label40, Good);
}

void TConnectionBanner::ShowState(const QString& label39, const QString& label40, Tone tone)
{
    RzLabel39->SetText(label39);
    RzLabel40->SetText(label40);
    switch (tone) {
    case Good: RzLabel40->setStyleSheet(QStringLiteral("color: #008000;")); break;
    case Warning: RzLabel40->setStyleSheet(QStringLiteral("color: #b35900;")); break;
    case Bad: RzLabel40->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;")); break;
    case Neutral: RzLabel40->setStyleSheet(QString()); break;
    }
    // A bad state says so in the first label too: the reason must not look like an identity.
    RzLabel39->setStyleSheet(tone == Bad ? QStringLiteral("color: #c00000; font-weight: bold;") : QString());
    UpdateHeading();
}

void TConnectionBanner::ShowDisconnected(const QString& label39)
{
    RzLabel40->SetText(QString());
    RzLabel40->setStyleSheet(QString());
    RzLabel39->setStyleSheet(QString());
    RzLabel39->SetText(label39);
    UpdateHeading();
}

void TConnectionBanner::UpdateHeading()
{
    // One heading at a time: the labels, once they say something, take the place of the
    // first-start instruction.
    lblBanner->setVisible(RzLabel39->text().isEmpty() && RzLabel40->text().isEmpty());
    if (RzLabel39->text().isEmpty())
        return;
    QFont font = RzLabel39->font();
    font.setBold(true);
    RzLabel39->setFont(font);
}
