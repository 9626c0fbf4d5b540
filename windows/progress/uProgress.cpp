/*
 * A non-modal download window with a caption, a progress bar and a Cancel button that emits
 * CancelRequested. The caller sets the maximum first, then positions; a negative maximum turns the
 * bar into a busy bar, and positions are then ignored. Every way of closing goes through
 * FormCloseQuery: the title bar, RequestClose and Escape. Closing is allowed when no close test is
 * set or the test returns true. The downloaded file's name comes from the shared download state,
 * and is empty while none is set.
 */
#include "windows/progress/uProgress.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "windows/about/TDownloader.h"

namespace {
// Progress bars count in int; sizes beyond its range are shown in kibibytes.
int BarValue(qint64 value, qint64 maximum)
{
    // Maximum and value are scaled the same way so they stay proportional: a maximum of
    // 3,000,000,000 is above the int range, so both are divided by 1024, and the maximum becomes
    // 2,929,687.
    if (maximum <= std::numeric_limits<int>::max())
        return static_cast<int>(value);
    return static_cast<int>(value / 1024);
}
} // namespace

TfrmProgressBox::TfrmProgressBox(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmProgressBox"));
    setWindowTitle(QStringLiteral("Download"));
    setModal(false);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

    lbCaption = new QLabel(QStringLiteral("Software update"), this);
    lbCaption->setObjectName(QStringLiteral("lbCaption"));
    lbCaption->setTextFormat(Qt::PlainText);
    lbCaption->setWordWrap(true);
    lbCaption->setMinimumSize(430, 58);
    lbCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* glow = new QGraphicsDropShadowEffect(lbCaption);
    glow->setOffset(0, 0);
    glow->setBlurRadius(8);
    glow->setColor(QColor(120, 170, 255));
    lbCaption->setGraphicsEffect(glow);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedHeight(18);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    connect(btCancel, &QPushButton::clicked, this, &TfrmProgressBox::CancelRequested);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(lbCaption);
    layout->addWidget(ProgressBar1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);
    resize(446, 98 + 36);
}

void TfrmProgressBox::SetCaptionText(const QString& text)
{
    lbCaption->setText(text);
}

void TfrmProgressBox::SetProgressMaximum(qint64 maximum)
{
    maximum_ = maximum;
    if (maximum < 0) {
        // A negative maximum is kept in maximum_ so that SetProgressPosition ignores positions
        // until a real size is set.
        ProgressBar1->setRange(0, 0);   // size unknown: a busy bar
        return;
    }
    ProgressBar1->setRange(0, BarValue(maximum, maximum));
}

void TfrmProgressBox::SetProgressPosition(qint64 position)
{
    if (maximum_ < 0)
        return;
    // A position past the maximum is capped to it; a maximum of zero leaves the position uncapped,
    // since the minimum then compares the position with itself.
    ProgressBar1->setValue(BarValue(std::min(position, maximum_ > 0 ? maximum_ : position), maximum_));
}

void TfrmProgressBox::RequestClose()
{
    close();
}

QString TfrmProgressBox::DownloadedFile() const
{
    return state_ ? state_->File() : QString();
}

bool TfrmProgressBox::FormCloseQuery() const
{
    // With no close test set, the window may always close.
    return !canClose_ || canClose_();
}

void TfrmProgressBox::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

// QDialog::reject hides the dialog without a close event, so the same test is made here before
// passing it on.
void TfrmProgressBox::reject()
{
    // Escape closes only what may be closed.
    if (FormCloseQuery())
        QDialog::reject();
}
