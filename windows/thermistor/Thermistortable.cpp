/*
 * Shows one channel's sixteen thermistor range lines in a fixed 16-by-12 item model and lets the
 * user pick another valid line. The line logic lives in rows_, and the grid only mirrors it. Each
 * showing runs FormShow: rows_.Fill takes Choice, TableRead and TableValid, then ShowRows rebuilds
 * every cell from rows_. The grid starts disabled; Modify enables it, and a click in the Check or
 * R area, or Space, goes through eventFilter to SelectRangeRow, which changes rows_ and redraws.
 * After Apply the caller reads ResultRow; placement is restored on the first showing and saved in
 * done.
 */
#include "windows/thermistor/Thermistortable.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/common/FormatFloat.h"
#include "app/common/ProgramGlobals.h"

namespace {
// Column order matches the model's column indexes and the titles array in the constructor, so
// reordering one means reordering the other.
enum Column { colCheck, colSelected, colR, colI, colPGA, colCMD33, colCMD19, colCMD1D, colMinT, colMaxT, colValid, colNN };

// Light green for the chosen line, light grey for lines that cannot be chosen.
const QColor kChosenColour(0xC0, 0xDC, 0xC0);
const QColor kInvalidColour(0xE9, 0xE4, 0xE2);

// The state images: 0 a free line (empty circle), 1 the chosen line (green tick),
// 2 a line that cannot be chosen (grey cross).
QIcon StateImage(int index)
{
    // The pixmap starts transparent so each icon blends with the row's grey or green background.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) {
        p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1.2));
        p.drawEllipse(QRectF(3, 3, 10, 10));
    } else if (index == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2e, 0x9a, 0x3c));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(4.5, 8.5);
        tick.lineTo(7, 11);
        tick.lineTo(11.5, 5);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(QColor(0x98, 0x98, 0x98), 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
        p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
    }
    return QIcon(pixmap);
}

QString Temperature(double t)
{
    // A kRangeEmpty limit gives an empty cell rather than a number.
    return t == kRangeEmpty ? QString() : FormatFloat(QStringLiteral("0.00"), t);
}
} // namespace

TfrmThermistorTable::TfrmThermistorTable(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmThermistorTable"));
    setWindowTitle(QStringLiteral("Channel 1. Thermistor Table"));
    setModal(true);

    // The model stays at 16 rows: ShowRows sets an item in every one of the 16 by 12 cells on each
    // call and adds no rows.
    mem_ = new QStandardItemModel(16, 12, this);
    mem_->setObjectName(QStringLiteral("mem"));
    const char* titles[] = {" ",
                            "Selected",
                            "Rmax not more than, Ohm",
                            "I (mА)",
                            "PGA",
                            "Parameter of the command\n33h",
                            "Parameter of the command\n19h",
                            "Parameter of the command\n1Dh",
                            "Available temperature range\nMin",
                            "Available temperature range\nMax",
                            "Valid",
                            "NN"};
    for (int c = 0; c < 12; ++c)
        mem_->setHeaderData(c, Qt::Horizontal, QString::fromUtf8(titles[c]));

    DBGridEh1 = new QTableView(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setModel(mem_);
    // Cells are never edited: choosing a line is the only change, and it is handled in
    // eventFilter.
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->verticalHeader()->hide();
    DBGridEh1->verticalHeader()->setDefaultSectionSize(22);
    DBGridEh1->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    // Two-part titles ("Parameter of the command" over "33h") take up to three lines.
    DBGridEh1->horizontalHeader()->setMinimumHeight(3 * DBGridEh1->fontMetrics().height() + 10);
    // Hidden columns still hold their values in the model; only the view hides them.
    DBGridEh1->setColumnHidden(colSelected, true);
    DBGridEh1->setColumnHidden(colValid, true);
    DBGridEh1->setColumnHidden(colNN, true);
    DBGridEh1->setColumnWidth(colCheck, 25);
    DBGridEh1->setColumnWidth(colR, 130);
    DBGridEh1->setColumnWidth(colI, 60);
    DBGridEh1->setColumnWidth(colPGA, 55);
    DBGridEh1->setColumnWidth(colCMD33, 120);
    DBGridEh1->setColumnWidth(colCMD19, 120);
    DBGridEh1->setColumnWidth(colCMD1D, 120);
    DBGridEh1->setColumnWidth(colMinT, 170);
    DBGridEh1->setColumnWidth(colMaxT, 170);
    DBGridEh1->setIconSize(QSize(16, 16));
    DBGridEh1->setMouseTracking(true);
    // Mouse events reach the viewport and key events reach the view itself, so both need the
    // filter.
    DBGridEh1->viewport()->installEventFilter(this);
    DBGridEh1->installEventFilter(this);
    // A disabled widget gets no mouse or key input, so no line can be chosen until Modify enables
    // the grid.
    DBGridEh1->setEnabled(false);

    btApply = new QPushButton(QStringLiteral("Apply"), this);
    btApply->setObjectName(QStringLiteral("btApply"));
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btModify = new QPushButton(QStringLiteral("Modify"), this);
    btModify->setObjectName(QStringLiteral("btModify"));
    connect(btApply, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btModify, &QPushButton::clicked, this, &TfrmThermistorTable::btModifyClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btModify);
    buttons->addStretch(1);
    buttons->addWidget(btApply);
    buttons->addWidget(btCancel);
    lbProblem = new QLabel(this);
    lbProblem->setObjectName(QStringLiteral("lbProblem"));
    lbProblem->setTextFormat(Qt::PlainText);
    lbProblem->setWordWrap(true);
    lbProblem->setStyleSheet(QStringLiteral("color: #b00000"));
    lbProblem->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbProblem);
    layout->addWidget(DBGridEh1, 1);
    layout->addLayout(buttons);
    resize(1010, 500);
    // Fills the grid from the default rows_ so it has items before the first showing.
    ShowRows();
}

void TfrmThermistorTable::showEvent(QShowEvent* event)
{
    // Placement is decided once; later showings keep wherever the user left the window.
    if (!placed_) {
        placed_ = true;
        const bool restored = RestorePlacement && RestorePlacement(*this);
        if (!restored)
            if (QScreen* screen = QGuiApplication::primaryScreen())
                move(screen->availableGeometry().center() - rect().center());
    }
    // Runs on every showing, so the caption, rows and problem text follow whatever the caller set
    // since the last one.
    FormShow();
    QDialog::showEvent(event);
}

void TfrmThermistorTable::done(int result)
{
    // Called for Apply, Cancel and any other accept or reject, so the placement is saved however
    // the window closes.
    if (SavePlacement)
        SavePlacement(*this);
    QDialog::done(result);
}

void TfrmThermistorTable::FormShow()
{
    // Channel is zero-based: Channel 0 gives "Channel 1".
    QString caption = QStringLiteral("Channel %1. Thermistor Table").arg(Choice.Channel + 1);
    if (!TableRead)
        caption += QStringLiteral(" (the controller's table was not read: every line shown as valid)");
    setWindowTitle(caption);
    // No line marked must not read as "none in use": say that it is not known, and why.
    lbProblem->setText(CurrentRangeProblem.isEmpty()
                           ? QString()
                           : QStringLiteral("The current range could not be read: ") + CurrentRangeProblem);
    lbProblem->setVisible(!CurrentRangeProblem.isEmpty());
    // Grid and Apply are disabled again after the refill, so each showing starts read-only even if
    // Modify was pressed last time.
    rows_.Fill(Choice, TableRead, TableValid);
    ShowRows();
    DBGridEh1->setEnabled(false);
    btApply->setEnabled(false);
    ChooseCurrentRow();
}

void TfrmThermistorTable::ChooseCurrentRow()
{
    // The chosen row becomes the current one without a selection bar over its green.
    DBGridEh1->clearSelection();
    const int chosen = rows_.ChosenRow();
    if (chosen > 0)
        DBGridEh1->selectionModel()->setCurrentIndex(mem_->index(chosen - 1, colR), QItemSelectionModel::NoUpdate);
}

void TfrmThermistorTable::ShowRows()
{
    // Drawn once, on the first call from the constructor, and shared by every later call.
    static const QIcon images[3] = {StateImage(0), StateImage(1), StateImage(2)};
    for (int i = 0; i < 16; ++i) {
        const TRangeRow& row = rows_.Rows[size_t(i)];
        // Every call makes a new item for the cell and setItem replaces the old one. Grey is
        // tested first, so an invalid line that is marked 1 still shows grey.
        auto set = [&](int column, const QVariant& value, Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter) {
            auto* item = new QStandardItem;
            item->setData(value, Qt::DisplayRole);
            item->setData(QVariant::fromValue(align), Qt::TextAlignmentRole);
            if (!row.Valid)
                item->setBackground(kInvalidColour);
            else if (row.Check == 1)
                item->setBackground(kChosenColour);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            mem_->setItem(i, column, item);
            return item;
        };
        QStandardItem* check = set(colCheck, QVariant(), Qt::AlignCenter);
        // qBound keeps an out-of-range Check drawable: -1 shows the empty circle, 5 the grey
        // cross.
        check->setIcon(images[qBound(0, row.Check, 2)]);
        // The raw Check value is kept under UserRole alongside the icon.
        check->setData(row.Check, Qt::UserRole);
        set(colSelected, row.Selected);
        // A placeholder line blanks only R, I, PGA, 33h and 19h; its 1Dh value, temperatures and
        // hidden columns are still filled.
        const bool values = !row.Placeholder;
        set(colR, values ? QVariant(row.R) : QVariant());
        set(colI, values ? QVariant(row.I) : QVariant());
        set(colPGA, values ? QVariant(row.PGA) : QVariant());
        set(colCMD33, values ? QVariant(row.CMD33) : QVariant());
        set(colCMD19, values ? QVariant(row.CMD19) : QVariant());
        set(colCMD1D, row.CMD1D);
        set(colMinT, Temperature(row.MinT));
        set(colMaxT, Temperature(row.MaxT));
        set(colValid, row.Valid);
        set(colNN, row.NN);
    }
}

void TfrmThermistorTable::btModifyClick()
{
    // Enabling only; no line changes until a click or Space.
    DBGridEh1->setEnabled(true);
    btApply->setEnabled(true);
    DBGridEh1->setFocus();
}

void TfrmThermistorTable::SelectRangeRow(int n)
{
    // Taken before the rebuild so the cursor row can be put back afterwards.
    const int current = DBGridEh1->currentIndex().row();
    // rows_ decides whether line n may be chosen; on false nothing is redrawn.
    if (!rows_.SelectRangeRow(n))
        return;
    // Painting stays off from the rebuild until the current row is restored, so the grid does not
    // flash.
    DBGridEh1->setUpdatesEnabled(false);
    ShowRows();
    if (current >= 0)
        DBGridEh1->selectionModel()->setCurrentIndex(mem_->index(current, colR), QItemSelectionModel::NoUpdate);
    // No selection bar is left over the rows, so the green of the chosen line stays visible.
    DBGridEh1->clearSelection();
    DBGridEh1->setUpdatesEnabled(true);
}

int TfrmThermistorTable::ResultRow() const
{
    if (const int chosen = rows_.ChosenRow())
        return chosen;
    const int current = DBGridEh1->currentIndex().row();
    return current >= 0 ? current + 1 : 0;
}

bool TfrmThermistorTable::eventFilter(QObject* watched, QEvent* event)
{
    // Right edge of the R column in viewport coordinates. With Selected hidden, everything left of
    // it is the Check and R area; columnViewportPosition follows horizontal scrolling.
    const int checkAndR = DBGridEh1->columnViewportPosition(colR) + DBGridEh1->columnWidth(colR);
    if (watched == DBGridEh1->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* me = static_cast<QMouseEvent*>(event);
            DBGridEh1->viewport()->setCursor(me->position().x() < checkAndR ? Qt::PointingHandCursor : Qt::ArrowCursor);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* me = static_cast<QMouseEvent*>(event);
            // The press before this release has already made the clicked row current, so the
            // current row is the clicked one.
            const int row = DBGridEh1->currentIndex().row();
            // A line whose Check is already 1 is skipped, so clicking the chosen line again does
            // nothing.
            if (me->position().x() < checkAndR && row >= 0 && rows_.Rows[size_t(row)].Check != 1)
                SelectRangeRow(row + 1);
        }
    } else if (watched == DBGridEh1 && event->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
            const int row = DBGridEh1->currentIndex().row();
            if (row >= 0 && rows_.Rows[size_t(row)].Check != 1)
                SelectRangeRow(row + 1);
            // Space is consumed even when nothing changes, so the view never handles it itself.
            return true;
        }
    }
    // All other events go on to the base filter.
    return QDialog::eventFilter(watched, event);
}
