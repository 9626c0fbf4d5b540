#pragma once
// How a program's grid shows and edits its lines: the grouping view (rows ordered by Val,
// NextProgNum, NextProgLine while it is on, by line otherwise) and the editors of the columns
// (the Mode drop-down with its keys and texts, up-down fields for the next program and line).
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

class TProgramGroupProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void SetGrouping(bool on);
    bool Grouping() const { return grouping_; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    bool grouping_ = false;
};

class TProgramGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
