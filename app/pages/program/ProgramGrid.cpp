/*
 * Orders and edits the rows of a program grid. The proxy reorders the table model's rows only
 * while grouping is on, reading each row through RowAt. The delegate builds an editor by column,
 * fills it from the edit role and writes it back through setData, where the model may refuse the
 * value.
 */
#include "app/pages/program/ProgramGrid.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <cmath>

#include "app/pages/program/ProgramLine.h"
#include "app/pages/program/ProgramTableModel.h"

void TProgramGroupProxy::SetGrouping(bool on)
{
    grouping_ = on;
    // invalidate drops the old order, and sorting makes the view call lessThan again; with
    // grouping off, lessThan falls back to line order.
    invalidate();
    sort(TProgramTableModel::colLineNum);
}

bool TProgramGroupProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    auto* model = qobject_cast<const TProgramTableModel*>(sourceModel());
    // Without grouping, or over another source model, rows keep source order, which is line order.
    if (!grouping_ || !model)
        return left.row() < right.row();
    const auto& a = model->RowAt(left.row());
    const auto& b = model->RowAt(right.row());
    // Unread lines go last; then the three grouping levels; then the line.
    if (a.Read != b.Read)
        return a.Read;
    if (a.Read) {
        const float va = a.Line.Val, vb = b.Line.Val;
        const bool na = std::isnan(va), nb = std::isnan(vb);
        // A row whose value is NaN goes after every row with a number.
        if (na != nb)
            return nb;
        if (!na && va != vb)
            return va < vb;
        if (a.Line.NextProgNum != b.Line.NextProgNum)
            return a.Line.NextProgNum < b.Line.NextProgNum;
        if (a.Line.NextProgLine != b.Line.NextProgLine)
            return a.Line.NextProgLine < b.Line.NextProgLine;
    }
    // Ties, and any pair of unread rows, fall back to line order.
    return left.row() < right.row();
}

QWidget* TProgramGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    switch (index.column()) {
    case TProgramTableModel::colMode: {
        auto* combo = new QComboBox(parent);
        for (const TProgramMode& m : ProgramModes())
            combo->addItem(QString::fromLatin1(m.Text), m.Key);
        return combo;
    }
    case TProgramTableModel::colNextProgNum:
    case TProgramTableModel::colNextProgLine: {
        auto* spin = new QSpinBox(parent);
        // QSpinBox clamps values outside its range, so an erased -1 opens as 0.
        spin->setRange(0, index.column() == TProgramTableModel::colNextProgNum ? 15 : 49);
        return spin;
    }
    default:
        // Val and Time are typed; the model refuses what does not fit.
        return new QLineEdit(parent);
    }
    Q_UNUSED(option);
}

void TProgramGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::EditRole);
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // A mode that is not in the list makes findData return -1, which leaves nothing selected.
        combo->setCurrentIndex(combo->findData(value.toInt()));
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->setValue(value.toInt());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(value.toString());
    }
}

void TProgramGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // With nothing selected, nothing is written, so such a mode stays as it was.
        if (combo->currentIndex() >= 0)
            model->setData(index, combo->currentData(), Qt::EditRole);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        model->setData(index, spin->value(), Qt::EditRole);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        model->setData(index, line->text(), Qt::EditRole);
    }
}
