/*
 * A table view over the script model. Delegates paint a button in the send column and open combo
 * boxes for PARAM and CONDITION. Clicks, Enter and focus loss become signals that the page acts
 * on. PostPendingEdits writes an open editor's text into the model before the page uses the rows.
 * Tool tips show a cell's whole text only when CutCellText finds that the cell cuts it.
 */
#include "app/pages/terminal/ScriptGrid.h"

#include <QApplication>
#include <QHelpEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "app/terminal/ScriptModel.h"

namespace {
// The plus-shaped button of every row.
class SendButtonDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only paints; the index is ignored, so every row shows the same button, and the click is
    // handled by the grid's clicked signal, not by the delegate.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        QStyleOptionButton button;
        // A one-pixel inset keeps the button off the cell's grid lines.
        button.rect = option.rect.adjusted(1, 1, -1, -1);
        button.text = QStringLiteral("+");
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
    }
};

// PARAM and CONDITION: a pick list of two texts.
class PickListDelegate : public QStyledItemDelegate {
public:
    PickListDelegate(QStringList items, QObject* parent) : QStyledItemDelegate(parent), items_(std::move(items)) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* box = new QComboBox(parent);
        box->addItems(items_);
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        // Text that is not in the list, such as an empty cell, opens on the first item; committing
        // then stores that item, so an empty CONDITION becomes "<".
        const int at = items_.indexOf(index.data(Qt::EditRole).toString());
        box->setCurrentIndex(at < 0 ? 0 : at);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // The visible item text is stored, so the model holds "Chart 1" or "<" rather than an
        // index.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
    }

private:
    QStringList items_;
};
} // namespace

TScriptGrid::TScriptGrid(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("DBGridEh18"));
    setItemDelegateForColumn(TScriptModel::colSend, new SendButtonDelegate(this));
    setItemDelegateForColumn(TScriptModel::colParam,
                             new PickListDelegate({QStringLiteral("Chart 1"), QStringLiteral("Chart 2")}, this));
    setItemDelegateForColumn(TScriptModel::colCondition,
                             new PickListDelegate({QStringLiteral("<"), QStringLiteral(">")}, this));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // With AnyKeyPressed, typing in a cell opens its editor without a double click first.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    // The row height is the font height plus 8 pixels, so the button and combo box frames fit in a
    // row.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setStretchLastSection(true);
    // A click in the send column reports only the row. A click in CHECKED asks for pending edits
    // to be posted, so a toggled box reaches the model's owner at once.
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == TScriptModel::colSend)
            emit SendRowClicked(index.row());
        else if (index.column() == TScriptModel::colChecked)
            emit EditsToPost();
    });
}

void TScriptGrid::PostPendingEdits()
{
    // commitData writes the editor's text to the model before closeEditor removes the editor; in
    // the reverse order the typed text would be lost.
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void TScriptGrid::keyPressEvent(QKeyEvent* event)
{
    // The base handler runs first, so Enter has already done its own editing work before
    // EditsToPost goes out.
    QTableView::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit EditsToPost();
}

void TScriptGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    // Focus that moves into a cell editor stays in the grid.
    QWidget* now = QApplication::focusWidget();
    // No widget focused, or focus outside the grid, counts as leaving the grid.
    if (!now || !isAncestorOf(now))
        emit EditsToPost();
}

QString TScriptGrid::CutCellText(const QModelIndex& index) const
{
    if (!index.isValid() || index.column() == TScriptModel::colSend)
        return {};
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return {};
    // The room the style gives a cell's text: the cell less a focus margin on either side.
    const QRect cell = visualRect(index);
    // The margin is the style's focus margin plus one: a metric of 2 gives 3, which leaves 94 of a
    // 100-pixel cell.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    int room = cell.width() - 2 * margin;
    if (index.column() == TScriptModel::colChecked)
        room -= style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + margin;
    const QFontMetrics metrics = fontMetrics();
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines)
        widest = qMax(widest, metrics.horizontalAdvance(line));
    // Height counts too: two lines of a 14-pixel font need 28 pixels, so in a 22-pixel row the
    // text counts as cut and is returned.
    if (widest > room || metrics.height() * lines.size() > cell.height())
        return text;
    return {};
}

bool TScriptGrid::viewportEvent(QEvent* event)
{
    // Only tool tip events are handled here; every other event goes to the base view.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString whole = CutCellText(index);
        if (!whole.isEmpty()) {
            // Passing the cell's rect keeps the tip up only while the pointer stays in that cell.
            QToolTip::showText(help->globalPos(), whole, viewport(), visualRect(index));
            return true;
        }
        // The event is taken even without a tip, so the base view never shows the model's own tool
        // tip text in this grid.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QTableView::viewportEvent(event);
}
