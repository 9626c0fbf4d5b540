#include "app/pages/terminal/ScriptGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "app/terminal/ScriptModel.h"

namespace {
// The plus-shaped button of every row.
class SendButtonDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        QStyleOptionButton button;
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
        const int at = items_.indexOf(index.data(Qt::EditRole).toString());
        box->setCurrentIndex(at < 0 ? 0 : at);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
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
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setStretchLastSection(true);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == TScriptModel::colSend)
            emit SendRowClicked(index.row());
        else if (index.column() == TScriptModel::colChecked)
            emit EditsToPost();
    });
}

void TScriptGrid::PostPendingEdits()
{
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void TScriptGrid::keyPressEvent(QKeyEvent* event)
{
    QTableView::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit EditsToPost();
}

void TScriptGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    // Focus that moves into a cell editor stays in the grid.
    QWidget* now = QApplication::focusWidget();
    if (!now || !isAncestorOf(now))
        emit EditsToPost();
}
