/*
 * Holds the open script's rows for the script grid and writes the whole file back after any change
 * that alters them. Open and OpenNew reset the model and remember the path and line ending that
 * Save uses. The edits in setData, AppendRows, ClearCommand, SetAllChecked, InsertRowBefore and
 * DeleteRow send the matching model signals and then call Changed, which saves. A failed save goes
 * to the WriteFailed callback when one is set, and a cut cell text goes to TextCut. While
 * readOnly_ is set, setData and the menu edits do nothing, but Open and AppendRows still work.
 */
#include "app/terminal/ScriptModel.h"

#include "app/common/CsvTable.h"

namespace {
// These are the PARAM column's display texts; setData accepts only these two, mapping Chart 2 to 1
// and Chart 1 to 0.
const QString kChart1 = QStringLiteral("Chart 1");
const QString kChart2 = QStringLiteral("Chart 2");
} // namespace

TScriptModel::TScriptModel(QObject* parent) : QAbstractTableModel(parent) {}

bool TScriptModel::Open(const QString& path, QString* error, QStringList* cutTexts)
{
    // A failed load leaves path_, lineEnd_ and rows_ as they were, so the previous script stays
    // open.
    TScriptLoad load = LoadScriptFile(path);
    if (!load.Ok) {
        if (error)
            *error = load.Error;
        return false;
    }
    beginResetModel();
    path_ = path;
    // The file's own line ending is kept so that saving does not change how its lines end.
    lineEnd_ = load.LineEnd;
    rows_ = std::move(load.Rows);
    endResetModel();
    if (cutTexts)
        *cutTexts = load.CutTexts;
    return true;
}

void TScriptModel::OpenNew(const QString& path)
{
    beginResetModel();
    path_ = path;
    // A new script gets CRLF endings; nothing is written until a change or AppendRows saves.
    lineEnd_ = "\r\n";
    rows_.clear();
    endResetModel();
}

void TScriptModel::Close()
{
    beginResetModel();
    path_.clear();
    rows_.clear();
    endResetModel();
}

bool TScriptModel::Save(QString* error)
{
    // With no path (before any open or after Close) there is nothing to save: false comes back
    // with no reason and no callback.
    if (path_.isEmpty())
        return false;
    QString reason;
    if (SaveScriptFile(path_, rows_, &reason, lineEnd_))
        return true;
    if (error)
        *error = reason;
    // Changed ignores Save's result, so this callback is the only way a failed write reaches the
    // window.
    if (WriteFailed)
        WriteFailed(reason);
    return false;
}

void TScriptModel::Changed()
{
    Save();
}

void TScriptModel::AppendRows(const std::vector<TScriptRow>& rows)
{
    if (rows.empty())
        return;
    // The range covers only the new rows: with 3 rows and 2 appended, rows 3 to 4.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    endInsertRows();
    Changed();
}

void TScriptModel::ClearCommand(int row)
{
    if (readOnly_ || row < 0 || row >= rowCount())
        return;
    TScriptRow& r = rows_[size_t(row)];
    // Clearing a row that is already empty emits nothing and does not save.
    if (r.Command.isEmpty() && r.Caption.isEmpty())
        return;
    r.Command.clear();
    r.Caption.clear();
    emit dataChanged(index(row, 0), index(row, colCount - 1));
    Changed();
}

void TScriptModel::SetAllChecked(bool checked)
{
    if (readOnly_ || rows_.empty())
        return;
    bool any = false;
    for (TScriptRow& r : rows_) {
        // Only rows whose state differs are changed; when none differ there is no signal and no
        // save.
        if (r.Checked == (checked ? 1 : 0))
            continue;
        r.Checked = checked ? 1 : 0;
        any = true;
    }
    if (!any)
        return;
    // One signal covers the checked column of every row.
    emit dataChanged(index(0, colChecked), index(rowCount() - 1, colChecked));
    Changed();
}

void TScriptModel::InsertRowBefore(int row)
{
    if (readOnly_ || !IsOpen())
        return;
    // An open file is needed because the change is saved to path_. The row is clamped to
    // 0..rowCount, so rowCount appends at the end and a negative row inserts first.
    row = qBound(0, row, rowCount());
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, TScriptRow{});
    endInsertRows();
    Changed();
}

void TScriptModel::DeleteRow(int row)
{
    if (readOnly_ || row < 0 || row >= rowCount())
        return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    Changed();
}

int TScriptModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: an index with a valid parent has no rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TScriptModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TScriptModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TScriptRow& r = rows_[size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == colChecked)
        return r.IsChecked() ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (index.column()) {
    case colCaption: return r.Caption;
    case colCommand: return r.Command;
    // Editing gets TimeMs() as a number, while display shows the stored time or stays blank when
    // none is set.
    case colTime: return role == Qt::EditRole ? QVariant(r.TimeMs()) : (r.Time ? QVariant(*r.Time) : QVariant());
    // PARAM and CONDITION are blank while unset. A set value shows through ParamSet() or
    // ConditionSet() as Chart 2 or Chart 1, and > or <.
    case colParam: return r.Param ? (r.ParamSet() ? kChart2 : kChart1) : QString();
    case colCondition: return r.Condition ? (r.ConditionSet() ? QStringLiteral(">") : QStringLiteral("<")) : QString();
    // As text: a double would be drawn by the locale in its shortest form ("1e+06").
    case colValue: return r.Value ? ScriptNumber(*r.Value) : QString();
    default: return {};
    }
}

bool TScriptModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (readOnly_ || !index.isValid() || index.row() >= rowCount())
        return false;
    TScriptRow& r = rows_[size_t(index.row())];
    // The copy taken before the edit lets an edit that leaves the row equal return true with no
    // signal and no save.
    const TScriptRow before = r;
    if (role == Qt::CheckStateRole && index.column() == colChecked) {
        r.Checked = value.toInt() == Qt::Checked ? 1 : 0;
    } else if (role == Qt::EditRole) {
        const QString text = value.toString();
        switch (index.column()) {
        case colCaption:
        case colCommand: {
            QString& field = index.column() == colCaption ? r.Caption : r.Command;
            // Text beyond kScriptTextSize characters is dropped, and TextCut, when set, tells the
            // user.
            field = text.left(kScriptTextSize);
            if (text.size() > kScriptTextSize && TextCut)
                TextCut(QStringLiteral("The text was cut to %1 characters.").arg(kScriptTextSize));
            break;
        }
        case colChecked: r.Checked = value.toBool() ? 1 : 0; break;
        case colTime: {
            bool ok = false;
            // A blank time clears the field and an integer such as " 250 " sets 250. Anything else
            // returns false before the row is touched.
            const int ms = text.trimmed().toInt(&ok);
            if (!ok && !text.trimmed().isEmpty())
                return false;
            r.Time = ok ? std::optional<int>(ms) : std::nullopt;
            break;
        }
        case colParam:
            // Only the exact display texts are accepted; anything else leaves the row unchanged.
            if (text != kChart1 && text != kChart2)
                return false;
            r.Param = text == kChart2 ? 1 : 0;
            break;
        case colCondition:
            if (text != QLatin1String("<") && text != QLatin1String(">"))
                return false;
            r.Condition = text == QLatin1String(">") ? 1 : 0;
            break;
        case colValue: {
            const QString t = text.trimmed();
            if (t.isEmpty()) {
                r.Value.reset();
                break;
            }
            // Typed with either decimal mark.
            const auto number = CsvToDouble(QString(t).replace(QLatin1Char(','), QLatin1Char('.')));
            if (!number)
                return false;
            r.Value = *number;
            break;
        }
        default: return false;
        }
    } else {
        return false;
    }
    if (r == before)
        return true;
    emit dataChanged(index, index);
    Changed();
    return true;
}

QVariant TScriptModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // There are eight headers in column order, and the plus-button column has an empty title.
    static const char* const names[colCount] = {"CAPTION", "", "COMMAND", "CHECKED", "TIME", "PARAM", "CONDITION", "VALUE"};
    return section >= 0 && section < colCount ? QString::fromLatin1(names[section]) : QString();
}

Qt::ItemFlags TScriptModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The send column, and every cell while read-only, can only be selected. The checked column
    // gets a checkbox in place of an editor.
    if (readOnly_ || index.column() == colSend)
        return f;
    if (index.column() == colChecked)
        return f | Qt::ItemIsUserCheckable;
    return f | Qt::ItemIsEditable;
}
