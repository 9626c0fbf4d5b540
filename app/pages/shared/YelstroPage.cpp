/*
 * Builds the frame every page shares: it stores the name, caption and help context, then lays out
 * a large bold title and a trailing stretch. Pages insert their content between the title and that
 * stretch.
 */
#include "app/pages/shared/YelstroPage.h"

#include <QLabel>
#include <QVBoxLayout>

TYelstroPage::TYelstroPage(TPageContext& context, const QString& objectName, const QString& caption,
                           int helpContext, const QString& title, QWidget* parent)
    : QWidget(parent), context_(context), helpContext_(helpContext)
{
    setObjectName(objectName);
    setWindowTitle(caption);
    setProperty("HelpContext", helpContext);
    setFocusPolicy(Qt::StrongFocus);
    layout_ = new QVBoxLayout(this);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("lblPageTitle"));
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title_->setFont(font);
    layout_->addWidget(title_);
    layout_->addStretch(1);
}
