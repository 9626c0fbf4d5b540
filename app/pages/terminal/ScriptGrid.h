#pragma once
// The script grid (DBGridEh18): the rows of the open script, with a plus button per row that
// sends the row at once, pick lists for PARAM and CONDITION and a check box for CHECKED.
#include <QTableView>

class TScriptGrid : public QTableView {
    Q_OBJECT
public:
    explicit TScriptGrid(QWidget* parent = nullptr);
    // Commits the cell editor that is open, if any.
    void PostPendingEdits();
    // The whole text of a cell that shows only part of it (too wide or too many lines for the
    // cell); empty when the cell shows all of it.
    QString CutCellText(const QModelIndex& index) const;

signals:
    void SendRowClicked(int row);
    // A click in the CHECKED column, Enter in the grid, the grid losing the focus.
    void EditsToPost();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};
