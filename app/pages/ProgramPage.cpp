/*
 * The Program Manager page: one tab per program, each a table view over a grouping proxy over a
 * TProgramTableModel of kProgramLines lines. Bulk work (reading all statuses, reading one program,
 * saving its changed lines) runs through a single TProgramTransfer started by StartTransfer, which
 * locks the page and shows a window-modal progress box. The transfer's Finished signal lands in
 * TransferFinished, which unlocks the page and applies the result by kind. Writing or clearing one
 * line and marking a program valid or not valid call the device directly on the GUI thread. A file
 * loads only into a fully read program; pendingLoad_ holds the file while the read it needs runs.
 */
#include "app/pages/ProgramPage.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/CommandRun.h"
#include "app/pages/PageWidgets.h"
#include "app/pages/ProgramGrid.h"
#include "app/pages/ProgramTableModel.h"

namespace {
const QString kFilter = QStringLiteral("program files (*.csv)");

// The tab images: 0 not valid, 1 valid (as the state image list has them), 2 unknown.
QIcon StateIcon(int kind)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Kind 1 draws a tick, kind 0 a crossed circle, anything else a question mark.
    if (kind == 1) {
        p.setPen(QPen(QColor(0x1e, 0x9e, 0x3e), 2.5));
        p.drawLine(QPointF(3, 8.5), QPointF(6.5, 12));
        p.drawLine(QPointF(6.5, 12), QPointF(13, 4));
    } else if (kind == 0) {
        p.setPen(QPen(QColor(0x90, 0x90, 0x90), 2));
        p.drawEllipse(QRectF(3, 3, 10, 10));
        p.drawLine(QPointF(5, 11), QPointF(11, 5));
    } else {
        p.setPen(QPen(QColor(0xd0, 0x80, 0x10), 1.5));
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(13);
        p.setFont(font);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
    }
    return QIcon(pixmap);
}

// For example {3, 7, 12} gives "3, 7, 12"; an empty list gives "".
QString LineList(const std::vector<int>& lines)
{
    QStringList out;
    for (int l : lines)
        out << QString::number(l);
    return out.join(QStringLiteral(", "));
}
} // namespace

TProgramPage::TProgramPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabProgram"), QStringLiteral(""), 1023, QStringLiteral("5. Program Manager"), parent)
{
    // The index equals the kind, which SetState relies on when it picks an icon.
    for (int k = 0; k < 3; ++k)
        imlState[k] = StateIcon(k);
    constexpr int kButtonRoom = 20;   // a push button's frame and margins around its text

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBarProgram"));
    auto button = [this](const char* name, const QString& text, const QString& hint) {
        auto* b = new QPushButton(text, ToolBar);
        b->setObjectName(QString::fromLatin1(name));
        // As wide as its text, not the style's least button width: so the whole row fits the
        // page and none of it goes behind the tool bar's extension arrow.
        b->setMaximumWidth(b->fontMetrics().horizontalAdvance(text) + kButtonRoom);
        b->setToolTip(hint);
        b->setStatusTip(hint);
        ToolBar->addWidget(b);
        return b;
    };
    BtnSave = button("BtnSave", QStringLiteral("Save"), QStringLiteral("Save all changes into controller"));
    btSavePrgLine = button("btSavePrgLine", QStringLiteral("Save line"), QStringLiteral("Save current line"));
    BtnRefresh = button("BtnRefresh", QStringLiteral("Refresh"), QStringLiteral("Read the program again"));
    BtnFinish = button("BtnFinish", QStringLiteral("Finish"), QStringLiteral("Mark program as a valid"));
    Btn1 = button("Btn1", QStringLiteral("Not valid"), QStringLiteral("Mark program as a not valid"));
    BtnClear = button("BtnClear", QStringLiteral("Clear"), QStringLiteral("Clear program line"));
    ToolBar->addSeparator();
    auto* files = new QLabel(QStringLiteral("Operations with files: "), ToolBar);
    files->setObjectName(QStringLiteral("RzLabelFiles"));
    ToolBar->addWidget(files);
    BtnSaveAll = button("BtnSaveAll", QStringLiteral("Save program as"), QStringLiteral("Save to file"));
    BtnOpen = button("BtnOpen", QStringLiteral("Open"), QStringLiteral("Load from file"));
    ToolBar->addSeparator();
    btGrouping = new QToolButton(ToolBar);
    btGrouping->setObjectName(QStringLiteral("btGrouping"));
    btGrouping->setText(QStringLiteral("Group"));
    btGrouping->setToolTip(QStringLiteral("Group the lines by Val, NextProgNum and NextProgLine"));
    btGrouping->setCheckable(true);
    btGrouping->setChecked(false);
    // Made as tall as the push buttons so the row lines up.
    btGrouping->setMinimumHeight(BtnSave->sizeHint().height());
    ToolBar->addWidget(btGrouping);
    // A tool bar draws its tool buttons flat, as plain text: this one is a toggle and looks it.
    btGrouping->setAutoRaise(false);
    // Enabled later by memProgAfterScroll, and only while the current line has unsaved changes.
    btSavePrgLine->setEnabled(false);

    PageProgram = new QTabWidget(this);
    PageProgram->setObjectName(QStringLiteral("PageProgram"));
    // Sixteen tabs side by side, none behind the tab bar's arrows.
    PageProgram->tabBar()->setUsesScrollButtons(false);
    PageProgram->setIconSize(QSize(12, 12));
    auto* delegate = new TProgramGridDelegate(this);
    // For each program, the model, proxy and grid are stored at the same index in FProgramSets,
    // proxies_ and grids_, and the tab index is the program number.
    for (int p = 0; p < kProgramCount; ++p) {
        auto* model = new TProgramTableModel(p, this);
        model->setObjectName(QStringLiteral("memPrg%1").arg(p + 1));
        auto* proxy = new TProgramGroupProxy(this);
        proxy->setSourceModel(model);
        auto* grid = new QTableView(PageProgram);
        // Program 0 gets "DBGridEh1", program 1 "DBGridEh3", and so on; "DBGridEh2" is never used.
        grid->setObjectName(p == 0 ? QStringLiteral("DBGridEh1") : QStringLiteral("DBGridEh%1").arg(p + 2));
        grid->setModel(proxy);
        // One delegate serves every grid.
        grid->setItemDelegate(delegate);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
        grid->verticalHeader()->setVisible(false);
        grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
        // The columns fit the page: each number column as wide as its title and values, the
        // mode takes the rest.
        QHeaderView* header = grid->horizontalHeader();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(TProgramTableModel::colMode, QHeaderView::Stretch);
        // Every tab starts with the unknown icon; its text is the program number, counting from 0.
        PageProgram->addTab(grid, imlState[2], QString::number(p));
        PageProgram->widget(p)->setProperty("TabSheet", QStringLiteral("Program%1").arg(p));
        FProgramSets[p] = model;
        proxies_[p] = proxy;
        grids_[p] = grid;
        states_[p] = TabState::Unknown;
        // A refused edit is shown both in the status label and through RefuseInput.
        connect(model, &TProgramTableModel::EditRefused, this, [this](const QString& reason) {
            Say(QString(), {reason});
            RefuseInput(this, {reason});
        });
        // Both a change mark and a move of the current row can change whether "Save line" applies.
        connect(model, &TProgramTableModel::ChangeMarksChanged, this, &TProgramPage::memProgAfterScroll);
        connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TProgramPage::memProgAfterScroll);
    }

    lblPrgStatus = MakeResultLabel(this, QStringLiteral("lblPrgStatus"));

    auto* column = new QVBoxLayout;
    column->addWidget(ToolBar);
    column->addWidget(PageProgram, 1);
    column->addWidget(lblPrgStatus);
    // The tool bar, tabs and status label go in at position 1 of the page layout and take the
    // spare height.
    PageLayout()->insertLayout(1, column, 1);
    PageLayout()->setStretch(2, 0);   // the grid takes the whole height

    connect(PageProgram, &QTabWidget::currentChanged, this, &TProgramPage::PageProgramChange);
    connect(BtnSave, &QPushButton::clicked, this, &TProgramPage::BtnSaveClick);
    connect(btSavePrgLine, &QPushButton::clicked, this, &TProgramPage::btSavePrgLineClick);
    connect(BtnRefresh, &QPushButton::clicked, this, &TProgramPage::BtnRefreshClick);
    connect(BtnFinish, &QPushButton::clicked, this, &TProgramPage::BtnFinishClick);
    connect(Btn1, &QPushButton::clicked, this, &TProgramPage::Btn1Click);
    connect(BtnClear, &QPushButton::clicked, this, &TProgramPage::BtnClearClick);
    connect(BtnSaveAll, &QPushButton::clicked, this, &TProgramPage::BtnSaveAllClick);
    connect(BtnOpen, &QPushButton::clicked, this, &TProgramPage::BtnOpenClick);
    // Grouping is switched for every program's tab at once.
    connect(btGrouping, &QToolButton::toggled, this, [this](bool on) {
        for (TProgramGroupProxy* proxy : proxies_)
            proxy->SetGrouping(on);
    });
}

TProgramPage::~TProgramPage()
{
    // Cancels and waits for any running transfer before the members it reports to are destroyed.
    Shutdown();
}

QPushButton* TProgramPage::Button(const QString& objectName) const
{
    // Returns nullptr when no push button on the tool bar has that name.
    return ToolBar->findChild<QPushButton*>(objectName);
}

QString TProgramPage::ProgramFile() const
{
    // Without a callback the file dialogs start from an empty path.
    return programFile_ ? programFile_() : QString();
}

bool TProgramPage::Connected() const
{
    // Context() is not const, hence the cast.
    auto& self = const_cast<TProgramPage&>(*this);
    return self.Context().Device() && self.Context().CurrentPort().IsOpenedCommandInterface();
}

int TProgramPage::ShownProgram() const
{
    return PageProgram->currentIndex();
}

// Maps through the proxy, so the result is the model's line number whatever the grouping; -1 when
// nothing is current.
int TProgramPage::CurrentLine() const
{
    const int p = ShownProgram();
    const QModelIndex current = grids_[p]->currentIndex();
    if (!current.isValid())
        return -1;
    return proxies_[p]->mapToSource(current).row();
}

void TProgramPage::SelectLine(int line)
{
    const int p = ShownProgram();
    // Selects the line by its Val cell, mapped to where the proxy shows it.
    const QModelIndex index = proxies_[p]->mapFromSource(FProgramSets[p]->index(line, TProgramTableModel::colVal));
    grids_[p]->setCurrentIndex(index);
}

void TProgramPage::Say(const QString& success, const QStringList& problems, const QString& stopped)
{
    // Only the success text is HTML-escaped here; problems and stopped text are passed on as
    // given.
    ShowOutcome(lblPrgStatus, success.toHtmlEscaped(), problems, stopped);
}

void TProgramPage::Fail(const QStringList& problems)
{
    Say(QString(), problems);
    Prompter::Instance().Message(this, QStringLiteral("Program Manager"), problems.join(QLatin1Char('\n')),
                                 QMessageBox::Warning, QMessageBox::Ok);
}

void TProgramPage::SetState(int program, TabState state)
{
    states_[program] = state;
    // Valid maps to icon 1, NotValid to icon 0, Unknown to icon 2.
    PageProgram->setTabIcon(program, imlState[state == TabState::Valid ? 1 : state == TabState::NotValid ? 0 : 2]);
    PageProgram->setTabToolTip(program, state == TabState::Valid      ? QStringLiteral("valid program")
                                        : state == TabState::NotValid ? QStringLiteral("not a valid program")
                                                                      : QStringLiteral("status unknown"));
}

void TProgramPage::Lock(bool locked)
{
    ToolBar->setEnabled(!locked);
    PageProgram->setEnabled(!locked);
}

// ---------------------------------------------------------------- transfers

bool TProgramPage::StartTransfer(const QString& text, int total, const std::function<bool()>& start)
{
    // One transfer at a time, and none after Shutdown; false also when there is no device or
    // start() refuses.
    if (transferActive_ || shutDown_)
        return false;
    TKR7700Adv* device = Context().Device();
    if (!device)
        return false;
    // The transfer object is made on first use with the device of that moment, and its signals are
    // connected once.
    if (!transfer_) {
        transfer_ = std::make_unique<TProgramTransfer>(*device);
        connect(transfer_.get(), &TProgramTransfer::Finished, this, &TProgramPage::TransferFinished);
        connect(transfer_.get(), &TProgramTransfer::Progress, this, [this](int done, int total) {
            if (progress_) {
                progress_->setMaximum(total);
                progress_->setValue(done);
            }
        });
    }
    if (!progress_) {
        progress_ = new QProgressDialog(this);
        progress_->setObjectName(QStringLiteral("PrgProgress"));
        progress_->setWindowTitle(QStringLiteral("Program Manager"));
        progress_->setWindowModality(Qt::WindowModal);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        // Shown at once rather than after a delay.
        progress_->setMinimumDuration(0);
        // Cancel only asks the transfer to stop; its Finished signal still arrives and ends the
        // run.
        connect(progress_, &QProgressDialog::canceled, this, [this] {
            if (transfer_)
                transfer_->Cancel();
        });
    }
    // start() comes before locking, so a refused start leaves the page usable and the box hidden.
    if (!start())
        return false;
    transferActive_ = true;
    Lock(true);
    progress_->setLabelText(text);
    progress_->setRange(0, total);
    progress_->setValue(0);
    progress_->show();
    return true;
}

void TProgramPage::FinishTransfers()
{
    // The event loop keeps running meanwhile: progress, Cancel and the result all arrive through it.
    while (transferActive_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Once the worker has stopped, Wait joins it and the posted events are flushed, so a
        // result already queued reaches TransferFinished and clears transferActive_; otherwise a 1
        // ms sleep keeps the loop from spinning.
        if (transfer_ && !transfer_->Running()) {
            transfer_->Wait();
            QCoreApplication::sendPostedEvents();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void TProgramPage::TransferFinished(const TProgramTransferResult& result)
{
    // Cleared first, even after Shutdown, so FinishTransfers always gets out of its loop.
    transferActive_ = false;
    if (progress_)
        progress_->hide();
    Lock(false);
    // After Shutdown the page is only unlocked; the result is dropped.
    if (shutDown_)
        return;

    switch (result.Kind) {
    case TProgramTransferResult::Statuses: {
        for (int p = 0; p < kProgramCount; ++p) {
            // A status not read is unknown: never the previous program's.
            const auto& s = result.Status[p];
            // An empty status means unknown, 0 means valid, and any other value (255, for example)
            // means not valid.
            SetState(p, !s ? TabState::Unknown : *s == 0 ? TabState::Valid : TabState::NotValid);
        }
        Say(QString(), result.Problems, result.Cancelled ? QStringLiteral("Cancelled.") : result.Stopped);
        // A busy, cancelled or stopped status read does not go on to read a program.
        if (result.Busy || result.Cancelled || !result.Stopped.isEmpty())
            return;
        QAction* action = Context().Action(QStringLiteral("actReadProgram"));
        // The program to open comes from the action's Tag property, clamped to a real tab: a Tag
        // of 20 gives the last program.
        const int target = qBound(0, action ? action->property("Tag").toInt() : 0, kProgramCount - 1);
        // setCurrentIndex to the tab already shown emits no currentChanged, so the read is started
        // directly.
        if (PageProgram->currentIndex() == target)
            PageProgramChange(target);
        else
            PageProgram->setCurrentIndex(target);
        return;
    }
    case TProgramTransferResult::Read: {
        TProgramTableModel* model = FProgramSets[result.Program];
        // Lines the result did not bring are set to nullopt, which marks them unread.
        for (int line = 0; line < kProgramLines; ++line)
            model->SetLine(line, line < int(result.Lines.size()) ? result.Lines[line] : std::nullopt);
        // The tab counts as read only when every line came: an unread line is never data.
        model->SetTag(model->AllRead() ? 1 : 0);
        // When the connection was busy nothing was read, so no row is selected.
        if (!result.Busy && grids_[result.Program]->model()->rowCount() > 0)
            grids_[result.Program]->setCurrentIndex(proxies_[result.Program]->index(0, TProgramTableModel::colVal));
        const std::vector<int> unread = model->UnreadLines();
        QStringList problems = result.Problems;
        QString stopped = result.Cancelled ? QStringLiteral("Reading cancelled.") : result.Stopped;
        // Unread lines are listed only when a read actually happened.
        if (!unread.empty() && !result.Busy)
            problems << QStringLiteral("Program %1: lines %2 not read; they stay empty and cannot be edited.")
                            .arg(result.Program)
                            .arg(LineList(unread));
        Say(QStringLiteral("Program %1 read.").arg(result.Program), problems, stopped);
        memProgAfterScroll();
        // A file waiting for this read is applied only if the program is now complete; otherwise
        // it is dropped and the failure is reported.
        if (pendingLoad_ && pendingLoad_->first == result.Program) {
            auto load = std::move(pendingLoad_->second);
            pendingLoad_.reset();
            if (model->Loaded())
                ApplyLoad(result.Program, load);
            else
                Fail(problems << QStringLiteral("Program %1 could not be read: the file was not loaded.").arg(result.Program));
        }
        return;
    }
    case TProgramTransferResult::Save: {
        TProgramTableModel* model = FProgramSets[result.Program];
        // Only the lines actually written lose their change mark; the rest stay for the next Save.
        for (int line : result.Written)
            model->SetChanged(line, false);
        if (result.MarkedValid)
            SetState(result.Program, TabState::Valid);
        memProgAfterScroll();
        // The success text needs no problems and no cancel; for example, 1 line written reads "1
        // line".
        if (result.Problems.isEmpty() && !result.Cancelled)
            Say(QStringLiteral("Program %1: %2 %3 written; the program is marked valid.")
                    .arg(result.Program)
                    .arg(result.Written.size())
                    .arg(result.Written.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines")),
                {});
        else
            Fail(result.Problems + (result.Cancelled ? QStringList{QStringLiteral("Saving cancelled.")} : QStringList{}));
        return;
    }
    }
}

void TProgramPage::Shutdown()
{
    // Set first, so a Finished arriving during Wait is ignored by TransferFinished.
    shutDown_ = true;
    pendingLoad_.reset();
    if (transfer_) {
        transfer_->Cancel();
        transfer_->Wait();
    }
    // Cleared here as well, since TransferFinished may never run for a cancelled transfer.
    transferActive_ = false;
}

// ---------------------------------------------------------------- opening and reading

void TProgramPage::Execute()
{
    // Starts the status read of every program, one progress step per program; TransferFinished
    // then opens the program named by actReadProgram.
    if (!Connected() || transferActive_)
        return;
    lblPrgStatus->clear();
    StartTransfer(QStringLiteral("Reading the status of the programs..."), kProgramCount,
                  [this] { return transfer_->StartStatuses(); });
}

void TProgramPage::PageProgramChange(int index)
{
    // The index is -1 when there is no tab at all.
    if (index < 0 || transferActive_ || !Connected())
        return;
    // A fully read program is not read again, so switching tabs keeps its edits.
    if (FProgramSets[index]->Loaded())
        return;
    ReadShownProgram();
}

void TProgramPage::ReadShownProgram()
{
    const int p = ShownProgram();
    StartTransfer(QStringLiteral("Reading program %1...").arg(p), kProgramLines,
                  [this, p] { return transfer_->StartRead(p); });
}

void TProgramPage::BtnRefreshClick()
{
    if (!Connected())
        return;
    const int p = ShownProgram();
    // Asks before a re-read would overwrite lines not yet written, naming those lines.
    if (FProgramSets[p]->AnyChanged() &&
        !Prompter::Instance().Confirm(this, QStringLiteral("Program %1 has lines not written to the controller (%2). "
                                                           "Read it again and lose them?")
                                               .arg(p)
                                               .arg(LineList(FProgramSets[p]->ChangedLines()))))
        return;
    // Tag 0 marks the program as not read until the new read completes.
    FProgramSets[p]->SetTag(0);
    ReadShownProgram();
}

void TProgramPage::PortsChanged(bool ask)
{
    // A file waiting for a read no longer applies to the new connection.
    pendingLoad_.reset();
    std::vector<int> unsaved;
    for (int p = 0; p < kProgramCount; ++p)
        if (FProgramSets[p]->AnyChanged())
            unsaved.push_back(p);
    bool keep = false;
    // "Yes" discards the changes; "No" keeps changed programs. Without asking, every program is
    // forgotten.
    if (ask && !unsaved.empty())
        keep = !Prompter::Instance().Confirm(
            this, QStringLiteral("Programs %1 have lines not written to the controller. Discard them?\n"
                                 "(No keeps them on the page to be saved later.)")
                      .arg(LineList(unsaved)));
    for (int p = 0; p < kProgramCount; ++p) {
        // Every status becomes unknown, kept programs included, because it belonged to the old
        // connection.
        SetState(p, TabState::Unknown);
        if (keep && FProgramSets[p]->AnyChanged())
            continue;
        FProgramSets[p]->Forget();
    }
    lblPrgStatus->clear();
    memProgAfterScroll();
}

// ---------------------------------------------------------------- editing and writing

void TProgramPage::PostPendingEdits()
{
    // An editor still open in the shown grid hands its value to the model now.
    const int p = ShownProgram();
    if (p < 0)
        return;
    QTableView* grid = grids_[p];
    QWidget* focus = QApplication::focusWidget();
    // A focus widget inside the grid, other than the grid or its viewport, is an open editor.
    // commitData runs directly, so the model holds the value before the caller reads RowAt.
    if (focus && grid->isAncestorOf(focus) && focus != grid && focus != grid->viewport())
        QMetaObject::invokeMethod(grid, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, focus));
}

void TProgramPage::memProgAfterScroll()
{
    const int p = ShownProgram();
    const int line = p < 0 ? -1 : CurrentLine();
    // Enabled only when there is a current line and it has unsaved changes.
    btSavePrgLine->setEnabled(line >= 0 && FProgramSets[p]->RowAt(line).IsChanged);
}

void TProgramPage::btSavePrgLineClick()
{
    // An open editor's value is committed first, so it is the one that gets written.
    PostPendingEdits();
    const int p = ShownProgram();
    const int line = CurrentLine();
    TKR7700Adv* device = Context().Device();
    if (line < 0 || !device || !Connected() || transferActive_)
        return;
    const auto& row = FProgramSets[p]->RowAt(line);
    if (row.IsChanged) {
        QString problem;
        // Written synchronously on the GUI thread, without a progress box; on success only this
        // line loses its change mark.
        if (TProgramTransfer::WriteLine(*device, p, line, row.Line, &problem)) {
            FProgramSets[p]->SetChanged(line, false);
            Say(QStringLiteral("Program %1, line %2 written.").arg(p).arg(line), {});
        } else {
            Fail({problem});
        }
    }
    memProgAfterScroll();
}

void TProgramPage::BtnSaveClick()
{
    PostPendingEdits();
    if (!Connected() || transferActive_)
        return;
    const int p = ShownProgram();
    std::vector<std::pair<int, TProgramLine>> lines;
    for (int line : FProgramSets[p]->ChangedLines())
        lines.emplace_back(line, FProgramSets[p]->RowAt(line).Line);
    // With nothing changed, no transfer is started.
    if (lines.empty()) {
        Say(QStringLiteral("Program %1 has no changed lines to write.").arg(p), {});
        return;
    }
    // One progress step per line plus one more: the save also marks the program valid, as
    // MarkedValid in its result shows. The lines are captured by value for the transfer.
    StartTransfer(QStringLiteral("Writing program %1...").arg(p), int(lines.size()) + 1,
                  [this, p, lines] { return transfer_->StartSave(p, lines); });
}

void TProgramPage::BtnFinishClick()
{
    TKR7700Adv* device = Context().Device();
    if (!device || !Connected() || transferActive_)
        return;
    const int p = ShownProgram();
    QString problem;
    // Status 0 asks for "valid"; the tab shows what the controller answered, not what was asked.
    const auto status = TProgramTransfer::SetStatus(*device, p, 0, &problem);
    if (!status)
        return Fail({problem});
    // An answer of 255, for example, marks the tab not valid and reports a failure.
    SetState(p, *status == 0 ? TabState::Valid : TabState::NotValid);
    if (*status == 0)
        Say(QStringLiteral("Program %1 is marked valid.").arg(p), {});
    else
        Fail({QStringLiteral("Program %1: the controller answered status %2, not 0.").arg(p).arg(*status)});
}

void TProgramPage::Btn1Click()
{
    TKR7700Adv* device = Context().Device();
    if (!device || !Connected() || transferActive_)
        return;
    const int p = ShownProgram();
    QString problem;
    // Status 255 asks for "not valid"; an answer of 0 marks the tab valid and reports a failure.
    const auto status = TProgramTransfer::SetStatus(*device, p, 255, &problem);
    if (!status)
        return Fail({problem});
    SetState(p, *status == 0 ? TabState::Valid : TabState::NotValid);
    if (*status == 255)
        Say(QStringLiteral("Program %1 is marked not valid.").arg(p), {});
    else
        Fail({QStringLiteral("Program %1: the controller answered status %2, not 255.").arg(p).arg(*status)});
}

void TProgramPage::BtnClearClick()
{
    TKR7700Adv* device = Context().Device();
    const int p = ShownProgram();
    const int line = CurrentLine();
    if (!device || !Connected() || transferActive_ || line < 0)
        return;
    const int address = ProgramLineAddress(p, line);
    // All 8 bytes of the line must lie inside the program area; otherwise the click does nothing.
    if (address + 8 > kProgramAreaEnd)
        return;
    QStringList problems;
    // Each byte is set to 0xFF one at a time; the first failed write ends the loop.
    for (int i = 0; i < 8; ++i) {
        if (!device->WriteMemoryByte(0, static_cast<uint16_t>(address + i), 0xFF)) {
            problems << QStringLiteral("Program %1, line %2: clearing stopped at byte %3 (address %4): %5")
                            .arg(p)
                            .arg(line)
                            .arg(i)
                            .arg(address + i)
                            .arg(CommandFailureText(*device));
            break;
        }
    }
    // What the controller holds now, whatever the clearing did.
    QString problem;
    const auto back = TProgramTransfer::ReadLine(*device, p, line, &problem);
    // The model takes the read-back line, or nullopt when the read failed, which leaves the line
    // unread.
    FProgramSets[p]->SetLine(line, back);
    if (!back)
        problems << problem;
    if (problems.isEmpty())
        Say(QStringLiteral("Program %1, line %2 cleared.").arg(p).arg(line), {});
    else
        Fail(problems);
    memProgAfterScroll();
}

// ---------------------------------------------------------------- files

void TProgramPage::BtnSaveAllClick()
{
    PostPendingEdits();
    const int p = ShownProgram();
    TProgramTableModel* model = FProgramSets[p];
    // Only a program with every line read can be written to a file.
    if (!model->Loaded()) {
        Fail({QStringLiteral("Program %1 has not been read completely (lines %2): read it before saving it to a file.")
                  .arg(p)
                  .arg(LineList(model->UnreadLines()))});
        return;
    }
    QString path = Prompter::Instance().SaveFileName(this, QStringLiteral("Save program as"), ProgramFile(), kFilter);
    if (path.isEmpty())
        return;
    // A name without a suffix gets ".csv": "prog" becomes "prog.csv", while "prog.txt" is kept.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    std::vector<TProgramRecord> records;
    for (int line = 0; line < kProgramLines; ++line) {
        const auto& row = model->RowAt(line);
        TProgramRecord r;
        r.ProgramNum = p;
        r.LineNum = line;
        r.Line = row.Line;
        r.Val = row.Line.Val;
        r.StateImage = row.Line.StateImage();
        // Every record goes to the file marked as changed.
        r.IsChanged = true;
        records.push_back(r);
    }
    QString error;
    if (!WriteProgramFile(path, records, &error))
        return Fail({QStringLiteral("Program %1 was not saved to %2: %3").arg(p).arg(path, error)});
    Say(QStringLiteral("Program %1 saved to %2.").arg(p).arg(path), {});
}

void TProgramPage::BtnOpenClick()
{
    const int p = ShownProgram();
    const QString path = Prompter::Instance().OpenFileName(this, QStringLiteral("Open"), ProgramFile(), kFilter);
    if (path.isEmpty())
        return;
    TProgramFileError error;
    const auto records = ReadProgramFile(path, &error);
    // A file that cannot be parsed is reported in a box and in the status label, and nothing is
    // loaded.
    if (!records) {
        // No owner and on top, as a box about a file rather than about this window.
        Prompter::Instance().Message(nullptr, QStringLiteral("Bad prg file"), error.Message, QMessageBox::Critical,
                                     QMessageBox::Ok);
        Say(QString(), {QStringLiteral("%1: %2").arg(path, error.Message)});
        return;
    }
    if (!FProgramSets[p]->Loaded()) {
        // The lines the file leaves alone must be the controller's, so the program is read first.
        if (!Connected()) {
            Fail({QStringLiteral("Program %1 has not been read: connect to the controller first.").arg(p)});
            return;
        }
        // The file is kept until the read ends; TransferFinished then applies it or reports that
        // it was not loaded.
        pendingLoad_ = std::make_pair(p, *records);
        FProgramSets[p]->SetTag(0);
        ReadShownProgram();
        return;
    }
    ApplyLoad(p, *records);
}

void TProgramPage::ApplyLoad(int p, const std::vector<TProgramRecord>& records)
{
    TProgramTableModel* model = FProgramSets[p];
    // The source program is taken from the first record; the loop expects at least kProgramLines
    // records.
    const int from = records.front().ProgramNum;
    int loaded = 0;
    for (int i = 0; i < kProgramLines; ++i) {
        const TProgramRecord& rec = records[static_cast<size_t>(i)];
        // A line whose Val is kNanFileValue keeps the controller's content.
        if (rec.Line.Val == kNanFileValue)
            continue;
        // Starts from the line as the page holds it, so fields the file does not set stay as read.
        TProgramLine line = model->RowAt(i).Line;
        line.Val = rec.Line.Val;
        line.Time = rec.Line.Time;
        line.Mode = rec.Line.Mode;
        line.NextProgLine = rec.Line.NextProgLine;
        // Into the program it came from every jump stays; into another, jumps within the program
        // follow it and jumps elsewhere go to program 15.
        if (from == p)
            line.NextProgNum = rec.Line.NextProgNum;
        else
            line.NextProgNum = rec.Line.NextProgNum == rec.ProgramNum ? p : 15;
        // Loaded lines are only marked in the model; Save writes them to the controller.
        model->SetLoadedLine(i, line);
        ++loaded;
    }
    memProgAfterScroll();
    Say(QStringLiteral("%1 lines of program %2 of the file loaded into program %3; Save writes them.")
            .arg(loaded)
            .arg(from)
            .arg(p),
        {});
}
