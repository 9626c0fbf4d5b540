#pragma once
// The thermistor range table window: the controller's sixteen measurement range lines for one
// channel, the temperature each reaches with the channel's sensor, which lines the controller's
// table holds data for, the line in use now, and the choice of another valid line (Modify, a
// click or Space, then Apply). Created once at start; shown modally by the thermistor page.
#include <QDialog>
#include <array>
#include <functional>

#include "windows/thermistor/ThermistorRangeRows.h"

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

class TfrmThermistorTable : public QDialog {
    Q_OBJECT
public:
    explicit TfrmThermistorTable(QWidget* parent = nullptr);

    // Set by the caller before it shows the window.
    TRangeChoice Choice;
    // The controller's table as last read on this connection (tableRead false: not read).
    bool TableRead = false;
    std::array<uint8_t, 32> TableValid{};
    // Why the line the controller uses now is not known ("" when it was read); the window says
    // so above the rows.
    QString CurrentRangeProblem;

    // Where the window keeps its placement (section "FormThermistorTable"); set by the program.
    std::function<bool(QWidget&)> RestorePlacement;   // true when a saved placement was applied
    std::function<void(const QWidget&)> SavePlacement;

    TThermistorRangeRows& RowsLogic() { return rows_; }
    QStandardItemModel* mem() const { return mem_; }
    QTableView* Grid() const { return DBGridEh1; }
    QPushButton* ApplyButton() const { return btApply; }
    QPushButton* ModifyButton() const { return btModify; }
    QLabel* ProblemLabel() const { return lbProblem; }
    // The chosen row after Apply: the marked valid row, else the grid's current row (0: none).
    int ResultRow() const;

    void SelectRangeRow(int n);

public slots:
    void btModifyClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void ShowRows();
    void ChooseCurrentRow();

    TThermistorRangeRows rows_;
    QStandardItemModel* mem_;
    QTableView* DBGridEh1;
    QLabel* lbProblem;
    QPushButton* btApply;
    QPushButton* btCancel;
    QPushButton* btModify;
    bool placed_ = false;
};
