#include "app/pages/program/ProgramPage.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "app/common/BusyNote.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/shared/CommandRun.h"
#include "app/pages/shared/PageWidgets.h"
#include "app/pages/program/ProgramGrid.h"
#include "app/pages/program/ProgramTableModel.h"

namespace {
const QString kFilter = QStringLiteral("program files (*.csv)");

// The tab images: 0 not valid, 1 valid (as the state image list has them), 2 unknown.
QIcon StateIcon(int kind)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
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

// "3, 5-9, 12": runs of numbers as ranges, so fifty lines take one short line of text.
QString LineList(const std::vector<int>& lines)
{
    QStringList out;
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1)
            ++j;
        out << (j == i ? QString::number(lines[i]) : QStringLiteral("%1-%2").arg(lines[i]).arg(lines[j]));
        i = j + 1;
    }
    return out.join(QStringLiteral(", "));
}

// The first few problems and how many more: a failed transfer can have one per line, and the
// status text must not push the grid off the page.
constexpr int kProblemsShown = 3;
QStringList ProblemSummary(const QStringList& problems)
{
    if (problems.size() <= kProblemsShown + 1)
        return problems;
    QStringList out = problems.mid(0, kProblemsShown);
    out << QStringLiteral("and %1 more (%2 problems in all).").arg(problems.size() - kProblemsShown).arg(problems.size());
    return out;
}

// Why a program's status is not known after a status pass: its lines are then shown as old.
QString StatusFailure(const TProgramTransferResult& result, int program)
{
    const QString own = QStringLiteral("Program %1: ").arg(program);
    for (const QString& problem : result.Problems)
        if (problem.startsWith(own))
            return problem.mid(own.size());   // "status not read: no reply"
    if (result.Cancelled)
        return QStringLiteral("status not read: reading cancelled");
    if (!result.Cause.isEmpty())
        return QStringLiteral("status not asked: ") + result.Cause;
    QString cause = result.Problems.isEmpty() ? QStringLiteral("not read") : result.Problems.front();
    if (cause.endsWith(QLatin1Char('.')))
        cause.chop(1);
    cause[0] = cause[0].toLower();
    return QStringLiteral("status not read: ") + cause;
}
} // namespace

TProgramPage::TProgramPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabProgram"), QStringLiteral(""), 1023, QStringLiteral("5. Program Manager"), parent)
{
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
    btGrouping->setMinimumHeight(BtnSave->sizeHint().height());
    ToolBar->addWidget(btGrouping);
    // A tool bar draws its tool buttons flat, as plain text: this one is a toggle and looks it.
    btGrouping->setAutoRaise(false);
    btSavePrgLine->setEnabled(false);

    PageProgram = new QTabWidget(this);
    PageProgram->setObjectName(QStringLiteral("PageProgram"));
    // Sixteen tabs side by side, none behind the tab bar's arrows.
    PageProgram->tabBar()->setUsesScrollButtons(false);
    PageProgram->setIconSize(QSize(12, 12));
    for (int p = 0; p < kProgramCount; ++p) {
        auto* model = new TProgramTableModel(p, this);
        model->setObjectName(QStringLiteral("memPrg%1").arg(p + 1));
        auto* proxy = new TProgramGroupProxy(this);
        proxy->setSourceModel(model);
        auto* grid = new QTableView(PageProgram);
        grid->setObjectName(p == 0 ? QStringLiteral("DBGridEh1") : QStringLiteral("DBGridEh%1").arg(p + 2));
        grid->setModel(proxy);
        // Each grid its own delegate: a view takes the commits and closes of every editor its
        // delegate made, so one delegate shared by all grids would hand each edit to all of them.
        grid->setItemDelegate(new TProgramGridDelegate(grid));
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
        grid->verticalHeader()->setVisible(false);
        grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
        // A mode text longer than its column ("Stop program. Leaving last mode of regulation" at
        // the window's own width) wraps onto a second line of its row instead of being cut.
        grid->setWordWrap(true);
        grid->verticalHeader()->setMinimumSectionSize(grid->fontMetrics().height() + 6);
        grid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        // The columns fit the page: each number column as wide as its title and values, the
        // mode takes the rest.
        QHeaderView* header = grid->horizontalHeader();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(TProgramTableModel::colMode, QHeaderView::Stretch);
        PageProgram->addTab(grid, imlState[2], QString::number(p));
        PageProgram->widget(p)->setProperty("TabSheet", QStringLiteral("Program%1").arg(p));
        FProgramSets[p] = model;
        proxies_[p] = proxy;
        grids_[p] = grid;
        states_[p] = TabState::Unknown;
        connect(model, &TProgramTableModel::EditRefused, this, [this](const QString& reason) {
            Say(QString(), {reason});
            RefuseInput(this, {reason});
        });
        connect(model, &TProgramTableModel::ChangeMarksChanged, this, &TProgramPage::memProgAfterScroll);
        connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TProgramPage::memProgAfterScroll);
    }

    lblPrgStatus = MakeResultLabel(this, QStringLiteral("lblPrgStatus"));

    auto* column = new QVBoxLayout;
    column->addWidget(ToolBar);
    column->addWidget(PageProgram, 1);
    column->addWidget(lblPrgStatus);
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
    connect(btGrouping, &QToolButton::toggled, this, [this](bool on) {
        for (TProgramGroupProxy* proxy : proxies_)
            proxy->SetGrouping(on);
    });
}

TProgramPage::~TProgramPage()
{
    Shutdown();
}

QPushButton* TProgramPage::Button(const QString& objectName) const
{
    return ToolBar->findChild<QPushButton*>(objectName);
}

QString TProgramPage::ProgramFile() const
{
    return programFile_ ? programFile_() : QString();
}

bool TProgramPage::Connected() const
{
    auto& self = const_cast<TProgramPage&>(*this);
    return self.Context().Device() && self.Context().CurrentPort().IsOpenedCommandInterface();
}

int TProgramPage::ShownProgram() const
{
    return PageProgram->currentIndex();
}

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
    const QModelIndex index = proxies_[p]->mapFromSource(FProgramSets[p]->index(line, TProgramTableModel::colVal));
    grids_[p]->setCurrentIndex(index);
}

void TProgramPage::Say(const QString& success, const QStringList& problems, const QString& stopped)
{
    ShowOutcome(lblPrgStatus, success.toHtmlEscaped(), ProblemSummary(problems), stopped);
    // Every problem stays at hand in the tool tip.
    lblPrgStatus->setToolTip(problems.size() > kProblemsShown + 1 ? problems.join(QLatin1Char('\n')) : QString());
}

void TProgramPage::Fail(const QStringList& problems)
{
    Say(QString(), problems);
    Prompter::Instance().Message(this, QStringLiteral("Program Manager"), ProblemSummary(problems).join(QLatin1Char('\n')),
                                 QMessageBox::Warning, QMessageBox::Ok);
}

void TProgramPage::SetState(int program, TabState state, const QString& why)
{
    states_[program] = state;
    PageProgram->setTabIcon(program, imlState[state == TabState::Valid ? 1 : state == TabState::NotValid ? 0 : 2]);
    QString tip = state == TabState::Valid      ? QStringLiteral("valid program")
                  : state == TabState::NotValid ? QStringLiteral("not a valid program")
                                                : QStringLiteral("status unknown");
    if (!why.isEmpty())
        tip += QStringLiteral(": ") + why;
    PageProgram->setTabToolTip(program, tip);
}

void TProgramPage::Lock(bool locked)
{
    ToolBar->setEnabled(!locked);
    PageProgram->setEnabled(!locked);
}

// ---------------------------------------------------------------- transfers

bool TProgramPage::StartTransfer(const QString& text, int total, const std::function<bool()>& start, bool quick)
{
    if (transferActive_ || shutDown_)
        return false;
    TKR7700Adv* device = Context().Device();
    if (!device)
        return false;
    if (!transfer_) {
        transfer_ = std::make_unique<TProgramTransfer>(*device);
        connect(transfer_.get(), &TProgramTransfer::Finished, this, &TProgramPage::TransferFinished);
        connect(transfer_.get(), &TProgramTransfer::Progress, this, [this](int done, int total) {
            if (transferActive_ && progressBar_) {
                progressBar_->setMaximum(total);
                progressBar_->setValue(done);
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
        // The box's own bar would run the event loop on every value set while the modal box is
        // up (QProgressDialog::setValue does), so a short transfer's result could be taken in
        // there, before show(), which then brought the finished box back until Cancel. The bar
        // is set directly instead, and the box is shown and hidden only here and when the
        // result arrives.
        progressBar_ = new QProgressBar(progress_);
        progress_->setBar(progressBar_);
        progress_->reset();   // stops the timer that would show the box on its own
        progress_->hide();
        connect(progress_, &QProgressDialog::canceled, this, [this] {
            if (transfer_)
                transfer_->Cancel();
            // The box goes at once, but the command under way still waits out its reply.
            if (transferActive_ && !busy_)
                busy_ = std::make_unique<TBusyNote>(this, QStringLiteral("Cancelled: waiting for the command under way to end..."));
        });
        quickBox_ = new QTimer(this);
        quickBox_->setSingleShot(true);
        quickBox_->setInterval(kQuickBoxDelayMs);
        connect(quickBox_, &QTimer::timeout, this, [this] {
            if (!transferActive_)
                return;
            // The box and its Cancel take over from the busy cursor.
            busy_.reset();
            progress_->show();
        });
    }
    progress_->reset();   // forgets a Cancel of the last transfer; runs no event loop
    progress_->setLabelText(text);
    progressBar_->setRange(0, total);
    progressBar_->setValue(0);
    if (!start())
        return false;
    transferActive_ = true;
    Lock(true);
    if (quick) {
        busy_ = std::make_unique<TBusyNote>(this, text);
        quickBox_->start();
    } else {
        progress_->show();
    }
    return true;
}

void TProgramPage::FinishTransfers()
{
    // The event loop keeps running meanwhile: progress, Cancel and the result all arrive through it.
    while (transferActive_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
    transferActive_ = false;
    if (quickBox_)
        quickBox_->stop();
    busy_.reset();
    if (progress_)
        progress_->hide();
    Lock(false);
    if (shutDown_)
        return;

    switch (result.Kind) {
    case TProgramTransferResult::Statuses: {
        for (int p = 0; p < kProgramCount; ++p) {
            // A status not read is unknown: never the previous program's.
            const auto& s = result.Status[p];
            SetState(p, !s ? TabState::Unknown : *s == 0 ? TabState::Valid : TabState::NotValid);
            // The lines read before stay, but nothing says the controller still holds them; a
            // line the user changed holds his values, not old ones.
            if (s)
                continue;
            const QString why = StatusFailure(result, p) + QStringLiteral("; Refresh reads the program again");
            for (int line = 0; line < kProgramLines; ++line)
                if (!FProgramSets[p]->RowAt(line).IsChanged)
                    FProgramSets[p]->MarkLineStale(line, why);
        }
        Say(QString(), result.Problems, result.Cancelled ? QStringLiteral("Cancelled.") : result.Stopped);
        if (result.Busy || result.Cancelled || !result.Stopped.isEmpty())
            return;
        QAction* action = Context().Action(QStringLiteral("actReadProgram"));
        const int target = qBound(0, action ? action->property("Tag").toInt() : 0, kProgramCount - 1);
        if (PageProgram->currentIndex() == target)
            PageProgramChange(target);
        else
            PageProgram->setCurrentIndex(target);
        return;
    }
    case TProgramTransferResult::Read: {
        TProgramTableModel* model = FProgramSets[result.Program];
        for (int line = 0; line < kProgramLines; ++line)
            model->SetLine(line, line < int(result.Lines.size()) ? result.Lines[line] : std::nullopt);
        // The tab counts as read only when every line came: an unread line is never data.
        model->SetTag(model->AllRead() ? 1 : 0);
        if (!result.Busy && grids_[result.Program]->model()->rowCount() > 0)
            grids_[result.Program]->setCurrentIndex(proxies_[result.Program]->index(0, TProgramTableModel::colVal));
        const std::vector<int> unread = model->UnreadLines();
        QStringList problems = result.Problems;
        QString stopped = result.Cancelled ? QStringLiteral("Reading cancelled.") : result.Stopped;
        // The lines left empty first: that is what the user sees in the grid; why each one
        // failed follows.
        if (!unread.empty() && !result.Busy)
            problems.prepend(QStringLiteral("Program %1: lines %2 not read; they stay empty and cannot be edited.")
                            .arg(result.Program)
                            .arg(LineList(unread)));
        Say(QStringLiteral("Program %1 read.").arg(result.Program), problems, stopped);
        memProgAfterScroll();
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
        for (int line : result.Written)
            model->SetChanged(line, false);
        if (result.MarkedValid)
            SetState(result.Program, TabState::Valid);
        memProgAfterScroll();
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
    case TProgramTransferResult::Mark:
        MarkFinished(result);
        return;
    case TProgramTransferResult::WriteOne:
        LineWritten(result);
        return;
    case TProgramTransferResult::Clear:
        LineCleared(result);
        return;
    }
}

void TProgramPage::StopWork()
{
    shutDown_ = true;
    pendingLoad_.reset();
    // Joined before the controller object goes; the stopped run's progress and result are
    // dropped, so nothing of it reaches the page afterwards.
    if (transfer_)
        transfer_->Stop();
    const bool wasActive = transferActive_;
    transferActive_ = false;
    if (quickBox_)
        quickBox_->stop();
    busy_.reset();
    if (wasActive) {
        if (progress_)
            progress_->hide();
        Lock(false);
    }
}

void TProgramPage::Shutdown()
{
    StopWork();
}

// ---------------------------------------------------------------- opening and reading

void TProgramPage::Execute()
{
    if (!Connected() || transferActive_)
        return;
    lblPrgStatus->clear();
    StartTransfer(QStringLiteral("Reading the status of the programs..."), kProgramCount,
                  [this] { return transfer_->StartStatuses(); });
}

void TProgramPage::PageProgramChange(int index)
{
    if (index < 0 || transferActive_ || !Connected())
        return;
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
    if (FProgramSets[p]->AnyChanged() &&
        !Prompter::Instance().Confirm(this, QStringLiteral("Program %1 has lines not written to the controller (%2). "
                                                           "Read it again and lose them?")
                                               .arg(p)
                                               .arg(LineList(FProgramSets[p]->ChangedLines()))))
        return;
    FProgramSets[p]->SetTag(0);
    ReadShownProgram();
}

void TProgramPage::PortsChanged(bool ask)
{
    pendingLoad_.reset();
    std::vector<int> unsaved;
    for (int p = 0; p < kProgramCount; ++p)
        if (FProgramSets[p]->AnyChanged())
            unsaved.push_back(p);
    bool keep = false;
    if (ask && !unsaved.empty())
        keep = !Prompter::Instance().Confirm(
            this, QStringLiteral("Programs %1 have lines not written to the controller. Discard them?\n"
                                 "(No keeps them on the page to be saved later.)")
                      .arg(LineList(unsaved)));
    for (int p = 0; p < kProgramCount; ++p) {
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
    if (focus && grid->isAncestorOf(focus) && focus != grid && focus != grid->viewport())
        QMetaObject::invokeMethod(grid, "commitData", Qt::DirectConnection, Q_ARG(QWidget*, focus));
}

void TProgramPage::memProgAfterScroll()
{
    const int p = ShownProgram();
    const int line = p < 0 ? -1 : CurrentLine();
    btSavePrgLine->setEnabled(line >= 0 && FProgramSets[p]->RowAt(line).IsChanged);
}

void TProgramPage::btSavePrgLineClick()
{
    PostPendingEdits();
    const int p = ShownProgram();
    const int line = CurrentLine();
    if (line < 0 || !Connected() || transferActive_)
        return;
    const auto& row = FProgramSets[p]->RowAt(line);
    if (!row.IsChanged) {
        memProgAfterScroll();
        return;
    }
    const TProgramLine value = row.Line;
    StartTransfer(QStringLiteral("Writing program %1, line %2...").arg(p).arg(line), 1,
                  [this, p, line, value] { return transfer_->StartWriteLine(p, line, value); }, true);
}

void TProgramPage::LineWritten(const TProgramTransferResult& result)
{
    const int p = result.Program, line = result.Line;
    if (!result.Written.empty()) {
        FProgramSets[p]->SetChanged(line, false);
        Say(QStringLiteral("Program %1, line %2 written.").arg(p).arg(line), {});
    } else {
        // The line stays changed: Save line or Save writes it again.
        Fail(result.Problems.isEmpty() ? QStringList{QStringLiteral("Program %1, line %2: writing cancelled.").arg(p).arg(line)}
                                       : result.Problems);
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
    if (lines.empty()) {
        Say(QStringLiteral("Program %1 has no changed lines to write.").arg(p), {});
        return;
    }
    StartTransfer(QStringLiteral("Writing program %1...").arg(p), int(lines.size()) + 1,
                  [this, p, lines] { return transfer_->StartSave(p, lines); });
}

void TProgramPage::BtnFinishClick()
{
    if (!Connected() || transferActive_)
        return;
    const int p = ShownProgram();
    StartTransfer(QStringLiteral("Marking program %1 as valid...").arg(p), 1,
                  [this, p] { return transfer_->StartMark(p, 0); }, true);
}

void TProgramPage::Btn1Click()
{
    if (!Connected() || transferActive_)
        return;
    const int p = ShownProgram();
    StartTransfer(QStringLiteral("Marking program %1 as not valid...").arg(p), 1,
                  [this, p] { return transfer_->StartMark(p, 255); }, true);
}

void TProgramPage::MarkFinished(const TProgramTransferResult& result)
{
    const int p = result.Program;
    if (!result.Answered) {
        // A refusal leaves the program as it was; without a reply the request may still have
        // been carried out, so the tab's mark is no longer known.
        if (!result.Stopped.isEmpty())
            SetState(p, TabState::Unknown, result.Problems.join(QStringLiteral("; ")));
        QStringList problems = result.Problems;
        if (problems.isEmpty())
            problems << QStringLiteral("Program %1: marking cancelled.").arg(p);
        if (!result.Stopped.isEmpty())
            problems << result.Stopped;
        Fail(problems);
        return;
    }
    const uint8_t status = *result.Answered;
    SetState(p, status == 0 ? TabState::Valid : TabState::NotValid);
    if (status == result.Asked)
        Say(status == 0 ? QStringLiteral("Program %1 is marked valid.").arg(p)
                        : QStringLiteral("Program %1 is marked not valid.").arg(p),
            {});
    else
        Fail({QStringLiteral("Program %1: the controller answered status %2, not %3.").arg(p).arg(status).arg(result.Asked)});
}

void TProgramPage::BtnClearClick()
{
    const int p = ShownProgram();
    const int line = CurrentLine();
    if (!Connected() || transferActive_ || line < 0)
        return;
    const int address = ProgramLineAddress(p, line);
    if (address + 8 > kProgramAreaEnd)
        return;
    StartTransfer(QStringLiteral("Clearing program %1, line %2...").arg(p).arg(line), 9,
                  [this, p, line] { return transfer_->StartClear(p, line); }, true);
}

void TProgramPage::LineCleared(const TProgramTransferResult& result)
{
    const int p = result.Program, line = result.Line;
    QStringList problems = result.Problems;
    if (!result.Lines.empty()) {
        FProgramSets[p]->SetLine(line, result.Lines.front());
    } else {
        // Not read back: some of its bytes may be cleared already, so what the row shows is old.
        const QString why = result.Cancelled ? QStringLiteral("clearing cancelled after %1 of 8 bytes").arg(result.Cleared)
                                             : QStringLiteral("clearing stopped after %1 of 8 bytes (%2)")
                                                   .arg(result.Cleared)
                                                   .arg(result.Cause);
        FProgramSets[p]->MarkLineStale(line, why + QStringLiteral("; Refresh reads the program again"));
        if (result.Cancelled)
            problems << QStringLiteral("Program %1, line %2: clearing cancelled after %3 of 8 bytes; the line was not read back.")
                            .arg(p)
                            .arg(line)
                            .arg(result.Cleared);
    }
    if (!result.Stopped.isEmpty())
        problems << result.Stopped;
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
    if (!model->Loaded()) {
        Fail({QStringLiteral("Program %1 has not been read completely (lines %2): read it before saving it to a file.")
                  .arg(p)
                  .arg(LineList(model->UnreadLines()))});
        return;
    }
    QString path = Prompter::Instance().SaveFileName(this, QStringLiteral("Save program as"), ProgramFile(), kFilter);
    if (path.isEmpty())
        return;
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
    const int from = records.front().ProgramNum;
    int loaded = 0;
    for (int i = 0; i < kProgramLines; ++i) {
        const TProgramRecord& rec = records[static_cast<size_t>(i)];
        if (rec.Line.Val == kNanFileValue)
            continue;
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
