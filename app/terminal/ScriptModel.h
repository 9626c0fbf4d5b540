#pragma once
// The rows of the open command script (the dataset CSV) for the script grid. A change that
// really changes a row is written to the file at once; an unchanged edit writes nothing.
#include <QAbstractTableModel>
#include <functional>
#include <vector>

#include "app/terminal/ScriptFile.h"

class TScriptModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Grid columns; colSend is the plus button that sends the row at once.
    enum Column { colCaption, colSend, colCommand, colChecked, colTime, colParam, colCondition, colValue, colCount };

    explicit TScriptModel(QObject* parent = nullptr);

    // Opens a script file (already in the current form); false with the reason, keeping the
    // previous file, when it cannot be read.
    bool Open(const QString& path, QString* error, QStringList* cutTexts = nullptr);
    // Opens an empty script on a new path (nothing is written until Save).
    void OpenNew(const QString& path);
    void Close();
    QString FileName() const { return path_; }
    bool IsOpen() const { return !path_.isEmpty(); }
    bool Save(QString* error = nullptr);

    const std::vector<TScriptRow>& Rows() const { return rows_; }
    const TScriptRow& Row(int row) const { return rows_.at(size_t(row)); }
    void AppendRows(const std::vector<TScriptRow>& rows);   // and save

    // Menu operations on the grid.
    void ClearCommand(int row);
    void SetAllChecked(bool checked);
    void InsertRowBefore(int row);
    void DeleteRow(int row);

    // A write failed: the reason, for the window to show.
    std::function<void(const QString&)> WriteFailed;
    // A cell text longer than the field was cut.
    std::function<void(const QString&)> TextCut;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Locked while a script runs: no edits.
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool ReadOnly() const { return readOnly_; }

private:
    void Changed();
    QString path_;
    QByteArray lineEnd_ = "\r\n";   // the open file's own
    std::vector<TScriptRow> rows_;
    bool readOnly_ = false;
};
