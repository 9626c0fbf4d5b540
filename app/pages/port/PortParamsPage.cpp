/*
 * Builds the "Port Params" page: one box for each DCB and COMMTIMEOUTS field, all kept in boxes_
 * under the field's name, then fills them from the view the port logic hands over. A DCB field
 * that has a list of items gets a combo, and any other field gets a line edit. Both groups stay
 * hidden until "Advanced Parameters" is checked, and the DCB group is kept disabled. Apply reads
 * the timeout edits and passes them to the controller set by SetController; until a controller is
 * set, the button does nothing.
 */
#include "app/pages/port/PortParamsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Each name serves as the key in boxes_, the label text and the object name, and it must match the
// key the port view uses. The order of the names sets each box's place in the grid.
const char* const kDcbFields[] = {"DCBlength", "BaudRate", "fBinary", "fParity", "fOutxCtsFlow", "fOutxDsrFlow",
                                  "fDtrControl", "fDsrSensitivity", "fTXContinueOnXoff", "fOutX", "fInX",
                                  "fErrorChar", "fNull", "fRtsControl", "fAbortOnError", "fDummy2", "wReserved",
                                  "XonLim", "XoffLim", "ByteSize", "Parity", "StopBits", "XonChar", "XoffChar",
                                  "ErrorChar", "EofChar", "EvtChar", "wReserved1"};
const char* const kTimeoutFields[] = {"ReadIntervalTimeout", "ReadTotalTimeoutMultiplier", "ReadTotalTimeoutConstant",
                                      "WriteTotalTimeoutMultiplier", "WriteTotalTimeoutConstant"};
// There are 28 DCB fields at seven rows each, which gives four columns. For example, field i=9
// goes to row 9%7=2 and column 9/7=1.
constexpr int kDcbRows = 7;
} // namespace

TPortParamsPage::TPortParamsPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabCOM"), QStringLiteral("Port Params"), 1008, QStringLiteral("Port Params"), parent)
{
    RzCheckBox1 = new QCheckBox(QStringLiteral("Advanced Parameters"), this);
    RzCheckBox1->setObjectName(QStringLiteral("RzCheckBox1"));

    GroupDCB = new QGroupBox(QStringLiteral("DCB"), this);
    GroupDCB->setObjectName(QStringLiteral("GroupDCB"));
    auto* dcbGrid = new QGridLayout(GroupDCB);
    int i = 0;
    for (const char* name : kDcbFields) {
        const QString field = QString::fromLatin1(name);
        const QStringList items = PortPageItems(field);
        QWidget* box = nullptr;
        if (!items.isEmpty()) {
            auto* combo = new QComboBox(GroupDCB);
            combo->addItems(items);
            // No item is shown until a view picks one, the same empty state that ClearPortPage
            // restores.
            combo->setCurrentIndex(-1);
            box = combo;
            if (field == QLatin1String("BaudRate"))
                cbBaudRate = combo;
        } else {
            auto* edit = new QLineEdit(GroupDCB);
            edit->setReadOnly(true);
            box = edit;
        }
        // Only BaudRate gets a different object name, cbBaudRate. Every other box is named after
        // its field.
        box->setObjectName(field == QLatin1String("BaudRate") ? QStringLiteral("cbBaudRate") : field);
        box->setEnabled(false);
        box->setFixedWidth(118);
        boxes_.insert(field, box);
        // Each name over its box, seven to a column: the page then holds both groups side by
        // side at the window's own size, every name whole.
        auto* cell = new QVBoxLayout;
        cell->setSpacing(2);
        cell->addWidget(new QLabel(field, GroupDCB));
        cell->addWidget(box);
        dcbGrid->addLayout(cell, i % kDcbRows, i / kDcbRows);
        ++i;
    }

    GroupTimeouts = new QGroupBox(QStringLiteral("Timeouts"), this);
    GroupTimeouts->setObjectName(QStringLiteral("GroupTimeouts"));
    auto* timeoutForm = new QFormLayout(GroupTimeouts);
    // The names are long: each over its box, as in the DCB group.
    timeoutForm->setRowWrapPolicy(QFormLayout::WrapAllRows);
    for (const char* name : kTimeoutFields) {
        const QString field = QString::fromLatin1(name);
        auto* edit = new QLineEdit(GroupTimeouts);
        edit->setObjectName(field);
        edit->setEnabled(false);
        edit->setFixedWidth(90);
        boxes_.insert(field, edit);
        timeoutForm->addRow(field, edit);
    }
    btComToApply = new QPushButton(QStringLiteral("Apply"), GroupTimeouts);
    btComToApply->setObjectName(QStringLiteral("btComToApply"));
    btComToApply->setToolTip(QStringLiteral("Apply changes"));
    auto* applyRow = new QHBoxLayout;
    applyRow->addWidget(btComToApply);
    applyRow->addStretch(1);
    timeoutForm->addRow(applyRow);

    // The groups scroll rather than widen the window.
    auto* area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("PortParamsArea"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto* inside = new QWidget(area);
    auto* groups = new QHBoxLayout(inside);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->addWidget(GroupDCB, 0, Qt::AlignTop);
    groups->addWidget(GroupTimeouts, 0, Qt::AlignTop);
    groups->addStretch(1);
    area->setWidget(inside);
    // Under the page title, in place of the page's stretch: the groups take all the height there
    // is, and scroll only when the window is too small for them.
    PageLayout()->insertWidget(1, RzCheckBox1);
    PageLayout()->insertWidget(2, area, 1);
    // The item added last is the page's own stretch. Setting it to zero leaves the spare height to
    // the scroll area inserted above.
    PageLayout()->setStretch(PageLayout()->count() - 1, 0);
    GroupDCB->setVisible(false);
    GroupTimeouts->setVisible(false);
    // The DCB group only displays values. RzCheckBox1Click disables it again each time the groups
    // are shown.
    GroupDCB->setEnabled(false);

    connect(RzCheckBox1, &QCheckBox::toggled, this, &TPortParamsPage::RzCheckBox1Click);
    connect(btComToApply, &QPushButton::clicked, this, &TPortParamsPage::btComToApplyClick);
}

void TPortParamsPage::ClearPortPage()
{
    for (QWidget* box : std::as_const(boxes_)) {
        if (auto* combo = qobject_cast<QComboBox*>(box))
            combo->setCurrentIndex(-1);
        else if (auto* edit = qobject_cast<QLineEdit*>(box))
            edit->clear();
    }
}

void TPortParamsPage::ShowPortState(const TPortPageView& view)
{
    // Clearing first means a field missing from the view comes out empty instead of keeping the
    // previous port's value.
    ClearPortPage();
    for (auto it = view.begin(); it != view.end(); ++it) {
        // A key with no box gives null, and both casts then fail, so that entry is skipped.
        QWidget* box = boxes_.value(it.key());
        if (auto* combo = qobject_cast<QComboBox*>(box))
            combo->setCurrentIndex(combo->findText(it.value()));
        else if (auto* edit = qobject_cast<QLineEdit*>(box))
            edit->setText(it.value());
    }
}

void TPortParamsPage::SetTimeoutsEnabled(bool enabled)
{
    GroupTimeouts->setEnabled(enabled);
}

void TPortParamsPage::RzCheckBox1Click()
{
    const bool shown = RzCheckBox1->isChecked();
    GroupDCB->setVisible(shown);
    GroupTimeouts->setVisible(shown);
    GroupDCB->setEnabled(false);
    emit AdvancedParametersChanged(shown);
}

void TPortParamsPage::btComToApplyClick()
{
    // No controller means no one to apply to, so the click is ignored.
    if (!controller_)
        return;
    QStringList texts;
    // The texts go in kTimeoutFields order, so ReadIntervalTimeout comes first and
    // WriteTotalTimeoutConstant last. The cast holds because the constructor makes every timeout
    // box a QLineEdit.
    for (const char* name : kTimeoutFields)
        texts << static_cast<QLineEdit*>(boxes_.value(QString::fromLatin1(name)))->text();
    controller_->ApplyTimeouts(texts);
}
