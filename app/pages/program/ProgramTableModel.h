#pragma once
// The 50 lines of one stored program as the program manager's grid shows and edits them
// (memPrg1 .. memPrg16). A line that could not be read from the controller is "unread": its
// cells stay empty and it cannot be edited, so a failed read never passes for data. Edits are
// checked (Time 0..65535, Val a finite single, NextProgNum 0..15, NextProgLine 0..49, Mode from
// the list); a refused edit changes nothing and is announced by EditRefused.
#include <QAbstractTableModel>
#include <array>
#include <optional>

#include "app/pages/program/ProgramLine.h"

class TProgramTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { colProgramNum, colLineNum, colVal, colTime, colMode, colNextProgNum, colNextProgLine, colStateImage, colCount };

    struct Row {
        bool Read = false;           // the line holds what the controller (or a file) gave
        bool IsChanged = false;      // edited and not yet written
        QString Stale;               // why the values shown may no longer be the controller's ("" : they are)
        TProgramLine Line;
    };

    TProgramTableModel(int program, QObject* parent = nullptr);

    int Program() const { return program_; }
    // The tab's mark: 1 once the whole program has been read, 0 after a Refresh or a new connection.
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }
    // Every line read and the program marked read.
    bool Loaded() const;
    bool AllRead() const;
    bool AnyChanged() const;
    std::vector<int> ChangedLines() const;
    std::vector<int> UnreadLines() const;

    const Row& RowAt(int line) const { return rows_[static_cast<size_t>(line)]; }
    // Fills a line from the controller (or clears it to unread with nullopt); not changed.
    void SetLine(int line, const std::optional<TProgramLine>& value);
    // A line taken from a file: read, changed.
    void SetLoadedLine(int line, const TProgramLine& value);
    // Written (false: the controller holds the line now) or not.
    void SetChanged(int line, bool changed);
    // The line keeps its values but they are shown as old (greyed, the cause in the tool tip)
    // until it is read, loaded or written again.
    void MarkLineStale(int line, const QString& why);
    // Every line unread, the tag 0.
    void Forget();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Checks a typed value for a column; the line with it set, or the reason it is refused.
    static std::optional<TProgramLine> Edited(const TProgramLine& line, int column, const QVariant& value, QString* refusal);

    static const QColor& LinkColour();   // rows that lead to a valid place

signals:
    void EditRefused(const QString& reason);
    // A line's change mark may have changed (the Save-line button follows it).
    void ChangeMarksChanged();

private:
    void RowChanged(int line);

    int program_;
    int tag_ = 0;
    std::array<Row, kProgramLines> rows_{};
};
