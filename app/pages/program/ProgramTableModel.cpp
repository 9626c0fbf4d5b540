/*
 * Holds one program's lines for a grid, one row per line, each with a Read flag, the line's
 * values, an IsChanged mark and a Stale reason. SetLine puts in a line as read (or empties it) and
 * clears both marks. SetLoadedLine puts in a line that was not read and marks it changed, and
 * setData does the same for a user's edit after Edited has checked it. Every change to a row ends
 * in RowChanged, so views repaint and listeners can count the changed lines again. data turns the
 * marks into colours and tool tips; Forget empties every row at once.
 */
#include "app/pages/program/ProgramTableModel.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <cfloat>
#include <cmath>

#include "app/common/CsvTable.h"
#include "app/common/FormatFloat.h"
#include "app/common/StaleMark.h"

namespace {
// headerData returns kHeaders[section] once section is inside 0..colCount-1, so this order must
// follow the column numbers.
const char* const kHeaders[] = {"ProgramNum", "LineNum", "Val", "Time", "Mode", "NextProgNum", "NextProgLine", "StateImage"};

// Image 117 of the hot image list: a chain link.
QIcon LinkIcon()
{
    // The static lambda draws the pixmap once, on the first call; two rounded rectangles, 5 px
    // apart, overlap to form the link.
    static QIcon icon = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x1f, 0x6f, 0x2f), 2));
        p.drawRoundedRect(QRectF(1.5, 5.5, 8, 5), 2.5, 2.5);
        p.drawRoundedRect(QRectF(6.5, 5.5, 8, 5), 2.5, 2.5);
        return QIcon(pixmap);
    }();
    return icon;
}

// Integer variants are taken as they are; anything else goes through its text and counts only if
// it is finite, has no fraction and is at most 1e12 in size. For example "12.0" gives 12, while
// "12.5" and "abc" give nullopt. The bound keeps the cast to long long in range.
std::optional<long long> WholeNumber(const QVariant& value)
{
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::UInt)
        return value.toLongLong();
    const auto d = CsvToDouble(value.toString());
    if (!d || !std::isfinite(*d) || std::floor(*d) != *d || std::fabs(*d) > 1e12)
        return std::nullopt;
    return static_cast<long long>(*d);
}
} // namespace

const QColor& TProgramTableModel::LinkColour()
{
    static const QColor colour(203, 254, 214);
    return colour;
}

TProgramTableModel::TProgramTableModel(int program, QObject* parent) : QAbstractTableModel(parent), program_(program) {}

bool TProgramTableModel::AllRead() const
{
    for (const Row& r : rows_)
        if (!r.Read)
            return false;
    return true;
}

// tag_ must be 1 and every row read. Forget sets tag_ back to 0, so a reset program is not loaded
// until the tag is set again.
bool TProgramTableModel::Loaded() const
{
    return tag_ == 1 && AllRead();
}

bool TProgramTableModel::AnyChanged() const
{
    for (const Row& r : rows_)
        if (r.IsChanged)
            return true;
    return false;
}

// The result is in ascending line order, because the loop walks the lines from 0 upward.
std::vector<int> TProgramTableModel::ChangedLines() const
{
    std::vector<int> out;
    for (int i = 0; i < kProgramLines; ++i)
        if (rows_[i].IsChanged)
            out.push_back(i);
    return out;
}

std::vector<int> TProgramTableModel::UnreadLines() const
{
    std::vector<int> out;
    for (int i = 0; i < kProgramLines; ++i)
        if (!rows_[i].Read)
            out.push_back(i);
    return out;
}

// Every change to a row comes through here. It repaints all of the row's columns and sends
// ChangeMarksChanged, even when only a value changed.
void TProgramTableModel::RowChanged(int line)
{
    emit dataChanged(index(line, 0), index(line, colCount - 1));
    emit ChangeMarksChanged();
}

// With nullopt the line becomes unread: its values go back to a default TProgramLine and data then
// shows only the program and line numbers. Both marks are cleared in either case.
void TProgramTableModel::SetLine(int line, const std::optional<TProgramLine>& value)
{
    Row& r = rows_[static_cast<size_t>(line)];
    r.Read = value.has_value();
    r.Line = value.value_or(TProgramLine{});
    r.IsChanged = false;
    r.Stale.clear();
    RowChanged(line);
}

// The line counts as read but is marked changed, so it shows in ChangedLines like a typed edit.
void TProgramTableModel::SetLoadedLine(int line, const TProgramLine& value)
{
    Row& r = rows_[static_cast<size_t>(line)];
    r.Read = true;
    r.Line = value;
    r.IsChanged = true;
    r.Stale.clear();
    RowChanged(line);
}

// Clearing the mark also drops the stale note. Setting the mark keeps it.
void TProgramTableModel::SetChanged(int line, bool changed)
{
    Row& r = rows_[static_cast<size_t>(line)];
    r.IsChanged = changed;
    if (!changed)
        r.Stale.clear();
    RowChanged(line);
}

void TProgramTableModel::MarkLineStale(int line, const QString& why)
{
    Row& r = rows_[static_cast<size_t>(line)];
    if (!r.Read)
        return;   // an empty line shows nothing that could pass for data
    r.Stale = why;
    RowChanged(line);
}

// A reset is used instead of per-row signals because every row changes. ChangeMarksChanged is sent
// after it, since the reset alone does not tell listeners that the marks are gone.
void TProgramTableModel::Forget()
{
    beginResetModel();
    rows_.fill(Row{});
    tag_ = 0;
    endResetModel();
    emit ChangeMarksChanged();
}

int TProgramTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kProgramLines;
}

int TProgramTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TProgramTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= colCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(kHeaders[section]);
}

// The order of the checks matters. The background is settled first. A stale row's grey text and
// stale tool tip come before the changed row's colours and the unread tip. The program and line
// numbers show even on unread rows, and every other column stays empty there.
QVariant TProgramTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= kProgramLines)
        return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    const TProgramLine& l = r.Line;
    const int column = index.column();
    if (role == Qt::BackgroundRole) {
        if (r.IsChanged)   // the tool-tip colour wins over the link colour
            return QApplication::palette().color(QPalette::ToolTipBase);
        if (r.Read && l.StateImage() > 0)
            return LinkColour();
        return {};
    }
    if (!r.Stale.isEmpty() && column >= colVal) {
        if (role == Qt::ForegroundRole)
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        if (role == Qt::ToolTipRole)
            return StaleText(r.Stale);
    }
    if (role == Qt::ForegroundRole && r.IsChanged)
        return QApplication::palette().color(QPalette::ToolTipText);
    if (role == Qt::ToolTipRole && !r.Read && column >= colVal)
        return QStringLiteral("not read from the controller");
    if (role == Qt::TextAlignmentRole)
        return column == colMode ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter)) : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    if (column == colProgramNum && (role == Qt::DisplayRole || role == Qt::EditRole))
        return program_;
    if (column == colLineNum && (role == Qt::DisplayRole || role == Qt::EditRole))
        return index.row();
    if (!r.Read)
        return {};
    if (column == colStateImage) {
        if (role == Qt::DecorationRole && l.StateImage() > 0)
            return LinkIcon();
        if (role == Qt::EditRole || role == Qt::UserRole)
            return l.StateImage();
        return {};
    }
    if (role == Qt::DisplayRole) {
        switch (column) {
        // A finite value shows with two decimals. Any other value shows CsvSingle's text in upper
        // case.
        case colVal: return std::isfinite(l.Val) ? FormatFloat(QStringLiteral("0.00"), l.Val) : CsvSingle(l.Val).toUpper();
        case colTime: return l.Time;
        case colMode: return ProgramModeText(l.Mode);
        case colNextProgNum: return l.NextProgNum;
        case colNextProgLine: return l.NextProgLine;
        default: return {};
        }
    }
    if (role == Qt::EditRole || role == Qt::UserRole) {
        switch (column) {
        case colVal: return CsvSingle(l.Val);   // every digit, so an edit starts from the value itself
        case colTime: return l.Time;
        case colMode: return l.Mode;
        case colNextProgNum: return l.NextProgNum;
        case colNextProgLine: return l.NextProgLine;
        default: return {};
        }
    }
    return {};
}

// Only read rows are editable, and only from Val through NextProgLine. The number columns and
// StateImage stay read-only.
Qt::ItemFlags TProgramTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return f;
    const Row& r = rows_[static_cast<size_t>(index.row())];
    const int c = index.column();
    if (r.Read && c >= colVal && c <= colNextProgLine)
        f |= Qt::ItemIsEditable;
    return f;
}

// Returns a copy of `line` with one column replaced, or nullopt with the reason in `refusal` when
// refusal is given. The stored row is never touched here.
std::optional<TProgramLine> TProgramTableModel::Edited(const TProgramLine& line, int column, const QVariant& value,
                                                       QString* refusal)
{
    TProgramLine l = line;
    auto refuse = [&](const QString& why) -> std::optional<TProgramLine> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    switch (column) {
    case colVal: {
        QString text = value.toString().trimmed();
        // A comma is taken as the decimal point, so "1,5" is read as 1.5. The FLT_MAX bound keeps
        // the cast to float finite: 1e39, for instance, is refused.
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        const auto v = CsvToDouble(text);
        if (!v || !std::isfinite(*v) || std::fabs(*v) > FLT_MAX)
            return refuse(QStringLiteral("Val: \"%1\" is not a finite single-precision number.").arg(value.toString()));
        l.Val = static_cast<float>(*v);
        return l;
    }
    case colTime: {
        const auto v = WholeNumber(value);
        // Time must fit in 16 unsigned bits: 65535 is kept and 65536 is refused.
        if (!v || *v < 0 || *v > 65535)
            return refuse(QStringLiteral("Time: \"%1\" is not a whole number from 0 to 65535.").arg(value.toString()));
        l.Time = static_cast<int>(*v);
        return l;
    }
    case colMode: {
        const auto v = WholeNumber(value);
        if (!v || !IsProgramMode(static_cast<int>(*v)))
            return refuse(QStringLiteral("Mode: \"%1\" is not one of the modes of the list.").arg(value.toString()));
        l.Mode = static_cast<int>(*v);
        return l;
    }
    case colNextProgNum: {
        const auto v = WholeNumber(value);
        if (!v || *v < 0 || *v > 15)
            return refuse(QStringLiteral("NextProgNum: \"%1\" is not a program from 0 to 15.").arg(value.toString()));
        l.NextProgNum = static_cast<int>(*v);
        return l;
    }
    case colNextProgLine: {
        const auto v = WholeNumber(value);
        if (!v || *v < 0 || *v > 49)
            return refuse(QStringLiteral("NextProgLine: \"%1\" is not a line from 0 to 49.").arg(value.toString()));
        l.NextProgLine = static_cast<int>(*v);
        return l;
    }
    default:
        return refuse(QStringLiteral("This column is read-only."));
    }
}

bool TProgramTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // The flags check also turns away edits on unread rows and on the read-only columns.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    Row& r = rows_[static_cast<size_t>(index.row())];
    QString refusal;
    const auto edited = Edited(r.Line, index.column(), value, &refusal);
    if (!edited) {
        // A refused edit leaves the row as it was and only passes the reason on through
        // EditRefused.
        emit EditRefused(refusal);
        return false;
    }
    // A value typed again as it was marks nothing.
    if (*edited == r.Line)
        return true;
    r.Line = *edited;
    r.IsChanged = true;
    RowChanged(index.row());
    return true;
}
