#pragma once
// The page "5. Program Manager" of the main window (TabProgram): one tab per stored program
// ("0" to "15", PageProgram) with a grid of its 50 lines, a tool bar to read, write, clear and
// mark programs, and program files to keep a program on disk and load it into another. Every
// controller exchange runs on a worker (TProgramTransfer) while the page is locked: the status
// of all programs, a program's lines and Save behind a progress box with Cancel from the start;
// the one-line actions (Finish, Not valid, Save line, Clear) under the busy cursor with a
// status-bar note, the box with Cancel coming up only when the controller is slow to answer.
#include <QIcon>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/pages/program/ProgramFile.h"
#include "app/pages/program/ProgramTransfer.h"
#include "app/pages/shared/YelstroPage.h"

class QLabel;
class QProgressBar;
class QProgressDialog;
class QTimer;
class TBusyNote;
class QPushButton;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;
class QToolBar;
class QToolButton;
class TProgramTableModel;
class TProgramGroupProxy;

class TProgramPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TProgramPage(TPageContext& context, QWidget* parent = nullptr);
    ~TProgramPage() override;

    // actReadProgramExecute's page part: every program's status, then the program of the
    // action's Tag is shown (and read when it has not been).
    void Execute() override;
    void StopWork() override;
    void Shutdown() override;
    void PostPendingEdits() override;

    // Where "Save program as" and "Open" start (the program file of the data folder).
    void SetProgramFileSource(std::function<QString()> source) { programFile_ = std::move(source); }

    // Ports opened or closed: every tab is unread. With unsaved lines the user is asked first
    // (unless `ask` is false, as while the window closes) whether to keep them.
    void PortsChanged(bool ask);

    // ---- for tests and the frame
    enum class TabState { Unknown, NotValid, Valid };
    QTabWidget* Tabs() const { return PageProgram; }
    TProgramTableModel* Model(int program) const { return FProgramSets[static_cast<size_t>(program)]; }
    QTableView* Grid(int program) const { return grids_[static_cast<size_t>(program)]; }
    TabState State(int program) const { return states_[static_cast<size_t>(program)]; }
    QLabel* StatusLabel() const { return lblPrgStatus; }
    QPushButton* Button(const QString& objectName) const;
    QToolButton* GroupingToggle() const { return btGrouping; }
    bool TransferActive() const { return transferActive_; }
    // Waits until no transfer runs and every result has been taken in (tests, shutdown).
    void FinishTransfers();
    QProgressDialog* ProgressBox() const { return progress_; }
    // The one-line actions show the box once they have waited this long.
    static constexpr int kQuickBoxDelayMs = 300;
    TProgramTransfer* Transfer() const { return transfer_.get(); }
    int ShownProgram() const;
    // Selects a line of the shown program's grid.
    void SelectLine(int line);

public slots:
    void PageProgramChange(int index);
    void BtnRefreshClick();
    void btSavePrgLineClick();
    void BtnSaveClick();
    void BtnFinishClick();
    void Btn1Click();
    void BtnClearClick();
    void BtnSaveAllClick();
    void BtnOpenClick();
    void memProgAfterScroll();

private:
    void TransferFinished(const TProgramTransferResult& result);
    // `quick`: a one-line action (busy cursor first, the box only when it lasts).
    bool StartTransfer(const QString& text, int total, const std::function<bool()>& start, bool quick = false);
    void Lock(bool locked);
    void SetState(int program, TabState state, const QString& why = QString());
    void MarkFinished(const TProgramTransferResult& result);
    void LineWritten(const TProgramTransferResult& result);
    void LineCleared(const TProgramTransferResult& result);
    void ReadShownProgram();
    void ApplyLoad(int program, const std::vector<TProgramRecord>& records);
    bool Connected() const;
    int CurrentLine() const;
    void Say(const QString& success, const QStringList& problems, const QString& stopped = QString());
    void Fail(const QStringList& problems);
    QString ProgramFile() const;

    std::unique_ptr<TProgramTransfer> transfer_;
    bool transferActive_ = false;
    bool shutDown_ = false;
    std::function<QString()> programFile_;
    // A file waiting for its program to be read before it is loaded.
    std::optional<std::pair<int, std::vector<TProgramRecord>>> pendingLoad_;

    std::array<TProgramTableModel*, kProgramCount> FProgramSets{};
    std::array<TProgramGroupProxy*, kProgramCount> proxies_{};
    std::array<QTableView*, kProgramCount> grids_{};
    std::array<TabState, kProgramCount> states_{};
    QIcon imlState[3];

    QTabWidget* PageProgram;
    QToolBar* ToolBar;
    QPushButton* BtnSave;
    QPushButton* btSavePrgLine;
    QPushButton* BtnRefresh;
    QPushButton* BtnFinish;
    QPushButton* Btn1;
    QPushButton* BtnClear;
    QPushButton* BtnSaveAll;
    QPushButton* BtnOpen;
    QToolButton* btGrouping;
    QLabel* lblPrgStatus;
    QProgressDialog* progress_ = nullptr;
    QProgressBar* progressBar_ = nullptr;   // the box's bar, set directly (see StartTransfer)
    QTimer* quickBox_ = nullptr;
    std::unique_ptr<TBusyNote> busy_;
};
