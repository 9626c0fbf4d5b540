/*
 * Holds a command line whose Send goes through a sender, which carries one exchange at a time and
 * writes its lines to the log. It also holds a folder of script files whose chosen file fills a
 * grid, and a player that runs the script's rows. The player sends each row through a callback
 * that puts the row into EditSend and hands it to the sender. The sender's NotSent and Finished
 * signals go back to the player so it can move on or stop. Each change of either running flag
 * reaches UpdateRunState, which locks the file controls and the model while a macro runs and locks
 * Send while an exchange waits. StopWork halts the player before it cancels the sender.
 */
#include "app/pages/terminal/TerminalPage.h"

#include <QAction>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/AppEvents.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/TKR7700Adv.h"
#include "app/pages/terminal/ScriptGrid.h"
#include "app/terminal/CommandMenu.h"
#include "app/terminal/CommandReport.h"
#include "app/terminal/ReportViewer.h"
#include "app/terminal/ScriptFiles.h"
#include "app/terminal/ScriptModel.h"
#include "app/terminal/ScriptPlayer.h"
#include "app/terminal/TerminalSender.h"
#include "device/commands/Commands.h"
#include "app/common/PlainToolTip.h"

namespace {
// The most lines the log keeps; setMaximumBlockCount drops the oldest lines from the top once
// there are more.
constexpr int kMemoLines = 20000;

// A text-only button; when the context has no such action the button stays blank and does nothing.
QToolButton* ActionButton(QAction* action, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (action)
        button->setDefaultAction(action);
    return button;
}
} // namespace

TTerminalPage::TTerminalPage(TPageContext& context, QWidget* parent)
    : TYelstroPage(context, QStringLiteral("TabTerminal"), QStringLiteral("Terminal"), 1042, QStringLiteral("Terminal"), parent)
{
    // The sender gets a callback, not a pointer, so it gets whatever device Context().Device()
    // holds when the callback runs.
    sender_ = std::make_unique<TTerminalSender>([this]() -> CKr7700Device* { return Context().Device(); });
    // The model must exist before files_, player_ and the grid, since each of them is built on it.
    CSV = new TScriptModel(this);
    CSV->setObjectName(QStringLiteral("CSV"));
    files_ = std::make_unique<TScriptFiles>(*CSV, Context().Prompts(), this);
    // The player's row sender. Each refusal reason it returns comes back out of the player as
    // RowNotSent, which the log reports as a stopped macro.
    player_ = new TScriptPlayer(
        *CSV,
        [this](const QString& line) -> TRowSend {
            // The row goes into EditSend before the checks, so even a refused row stays visible,
            // and a sent row uses exactly the text shown.
            EditSend->setText(line);
            const TCurrentPort& port = Context().CurrentPort();
            if (!port.Opened || !port.Handle || !Context().Device())
                return TRowSend::NotSentBecause(QStringLiteral("the command port is not open"));
            // The sender carries one exchange at a time, so a row that comes while a reply is
            // still awaited is refused rather than queued.
            if (sender_->Running())
                return TRowSend::NotSentBecause(QStringLiteral("the terminal still waits for the reply to an earlier Send"));
            // False: the request could not be made; its failure line is in the log.
            return sender_->Send({port.Handle, port.WakeSymbolic, EditAddress->text(), EditSend->text()});
        },
        this);

    // The terminal group comes first: BuildScriptPanel places Memo_ and TerminalGroup into its
    // splitters and the page layout.
    BuildTerminalGroup();
    BuildScriptPanel();

    connect(sender_.get(), &TTerminalSender::Line, this, &TTerminalPage::AddLogLine);
    connect(sender_.get(), &TTerminalSender::RunningChanged, this, &TTerminalPage::UpdateRunState);
    // The player learns each exchange's outcome only through these two signals; without them a
    // running macro would never move past its first row.
    connect(sender_.get(), &TTerminalSender::NotSent, player_, &TScriptPlayer::ExchangeNotSent);
    connect(sender_.get(), &TTerminalSender::Finished, player_, &TScriptPlayer::ExchangeFinished);
    connect(player_, &TScriptPlayer::RowNotSent, this, [this](int row, const QString& why) {
        // A row past the model's current end, for example after rows were deleted, is logged with
        // an empty command; row index 2 appears as "Macro row 3".
        const QString command = row < CSV->rowCount() ? CSV->Row(row).Command : QString();
        AddLogLine(QStringLiteral("Macro row %1 (%2) not sent: %3; the macro stopped.").arg(row + 1).arg(command, why));
    });
    connect(player_, &TScriptPlayer::RunningChanged, this, [this](bool running) {
        // The grid shows the row being run and goes back to the user's row afterwards.
        if (running)
            rowBeforeRun_ = DBGridEh18->currentIndex();
        else if (rowBeforeRun_.isValid())
            DBGridEh18->setCurrentIndex(rowBeforeRun_);
        UpdateRunState();
    });
    // Unchecking the Cycle button fires its toggled signal, which also calls SetCycle(false) on
    // the player.
    connect(player_, &TScriptPlayer::CycleReleased, this, [this] { BtnJumptoLine->setChecked(false); });
    connect(player_, &TScriptPlayer::RowStarted, this, [this](int row) {
        DBGridEh18->setCurrentIndex(CSV->index(row, TScriptModel::colCommand));
    });
    CSV->WriteFailed = [this](const QString& reason) {
        Context().Prompts().Message(this, QString::fromUtf8(kProgramTitle),
                                    QStringLiteral("The script file was not written: ") + reason,
                                    QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
    };
    // Text the model had to cut is shown to the user as a message.
    CSV->TextCut = [this](const QString& text) { Context().Prompts().ShowMessage(this, text); };
    // Sets the buttons for the idle state before any signal has fired.
    UpdateRunState();
}

TTerminalPage::~TTerminalPage()
{
    // A page destroyed without the frame's closing steps still stops its script and its exchange
    // here.
    Shutdown();
}

void TTerminalPage::BuildTerminalGroup()
{
    TerminalGroup = new QGroupBox(QStringLiteral("Terminal mode"), this);
    TerminalGroup->setObjectName(QStringLiteral("TerminalGroup"));
    auto* grid = new QGridLayout(TerminalGroup);

    // The starting text is replaced by SetHint in CreateStep.
    lblHint = new QLabel(QStringLiteral("lblHint"), TerminalGroup);
    lblHint->setObjectName(QStringLiteral("lblHint"));
    lblHint->setTextFormat(Qt::PlainText);
    lblHint->setMinimumWidth(100);
    // The Ignored horizontal policy keeps a long hint from widening the group; with word wrap the
    // hint grows downward instead.
    lblHint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A command's description can be longer than the page is wide: it goes on as many lines as it needs.
    lblHint->setWordWrap(true);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The default address fits the seven-character limit, and the field is as wide as the sample
    // "00-0000" in the fixed font plus 16 pixels for its frame.
    EditAddress = new QLineEdit(QStringLiteral("01-0200"), TerminalGroup);
    EditAddress->setObjectName(QStringLiteral("EditAddress"));
    EditAddress->setFont(fixed);
    EditAddress->setMaxLength(7);
    EditAddress->setFixedWidth(QFontMetrics(fixed).horizontalAdvance(QStringLiteral("00-0000")) + 16);
    EditAddress->setToolTip(QStringLiteral("Device address and advanced address"));
    EditSend = new QLineEdit(TerminalGroup);
    EditSend->setObjectName(QStringLiteral("EditSend"));
    EditSend->setFont(fixed);
    EditSend->setPlaceholderText(QStringLiteral("code data, e.g. 4B 1 0 1"));
    btSend = new QPushButton(QStringLiteral("Send"), TerminalGroup);
    btSend->setObjectName(QStringLiteral("btSend"));
    btSend->setToolTip(QStringLiteral("Send command"));
    RzBitBtn1 = new QPushButton(QStringLiteral("Clear"), TerminalGroup);
    RzBitBtn1->setObjectName(QStringLiteral("RzBitBtn1"));
    RzBitBtn1->setToolTip(QStringLiteral("Clear memo"));

    // Each button takes its action, so its text, enabled state and trigger all follow that action.
    auto* status = ActionButton(Context().Action(QStringLiteral("actGetDevicesStatus")), TerminalGroup);
    status->setObjectName(QStringLiteral("btGetDevicesStatus"));
    auto* reset = ActionButton(Context().Action(QStringLiteral("actResetDevice")), TerminalGroup);
    reset->setObjectName(QStringLiteral("btResetDevice"));
    auto* table = ActionButton(Context().Action(QStringLiteral("actShowTableCommands")), TerminalGroup);
    table->setObjectName(QStringLiteral("btShowTable"));
    btn2 = new QToolButton(TerminalGroup);
    btn2->setObjectName(QStringLiteral("btn2"));
    btn2->setText(QStringLiteral("Commands"));
    btn2->setPopupMode(QToolButton::InstantPopup);
    // Stays empty until BuildCommandMenu fills it in CreateStep.
    Selectcommand1 = new QMenu(btn2);
    Selectcommand1->setObjectName(QStringLiteral("Selectcommand1"));
    Selectcommand1->setToolTipsVisible(true);
    btn2->setMenu(Selectcommand1);

    grid->addWidget(lblHint, 0, 0, 1, 4);
    grid->addWidget(EditAddress, 1, 0);
    grid->addWidget(EditSend, 1, 1);
    grid->addWidget(btSend, 1, 2);
    grid->addWidget(RzBitBtn1, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status);
    buttons->addWidget(reset);
    buttons->addWidget(table);
    buttons->addWidget(btn2);
    buttons->addStretch(1);
    grid->addLayout(buttons, 2, 0, 1, 4);
    grid->setColumnStretch(1, 1);

    connect(btSend, &QPushButton::clicked, this, &TTerminalPage::btSendClick);
    connect(RzBitBtn1, &QPushButton::clicked, this, &TTerminalPage::RzBitBtn1Click);
    // EditSendKeyDown: Enter sends a non-empty line on an open port.
    connect(EditSend, &QLineEdit::returnPressed, this, [this] {
        const TCurrentPort& port = Context().CurrentPort();
        // Enter obeys btSend's enabled state, so it sends nothing while a macro or an exchange
        // runs.
        if (!EditSend->text().isEmpty() && port.Opened && port.Handle && btSend->isEnabled())
            btSendClick();
    });
    // EditSendKeyPress: the hint follows the line as it reads after every edit.
    connect(EditSend, &QLineEdit::textChanged, this, &TTerminalPage::UpdateHint);
    connect(EditAddress, &QLineEdit::textEdited, this, &TTerminalPage::EditAddressEdited);

    // The group works while a command port is open, which is when the device actions are.
    if (QAction* terminal = Context().Action(QStringLiteral("actTerminal"))) {
        // The current state is set first, because enabledChanged only reports changes that come
        // later.
        TerminalGroup->setEnabled(terminal->isEnabled());
        connect(terminal, &QAction::enabledChanged, TerminalGroup, &QWidget::setEnabled);
    }
    if (QAction* showTable = Context().Action(QStringLiteral("actShowTableCommands")))
        connect(showTable, &QAction::triggered, this, &TTerminalPage::actShowTableCommandsExecute);

    Memo_ = new QPlainTextEdit(this);
    Memo_->setObjectName(QStringLiteral("Memo"));
    Memo_->setReadOnly(true);
    Memo_->setFont(fixed);
    Memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Caps the log at kMemoLines lines.
    Memo_->document()->setMaximumBlockCount(kMemoLines);
    // Tab stops every eight space widths of the fixed font.
    Memo_->setTabStopDistance(8 * QFontMetrics(fixed).horizontalAdvance(QLatin1Char(' ')));
}

void TTerminalPage::BuildScriptPanel()
{
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnlScripts"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);

    auto* folderRow = new QHBoxLayout;
    // A long folder keeps its start and its last names in sight.
    ComandDirectory = new TPathEdit(panel);
    ComandDirectory->setObjectName(QStringLiteral("ComandDirectory"));
    ComandDirectory->setPlaceholderText(QStringLiteral("command directory"));
    auto* browse = new QToolButton(panel);
    browse->setObjectName(QStringLiteral("btBrowseFolder"));
    browse->setText(QStringLiteral("..."));
    folderRow->addWidget(ComandDirectory, 1);
    folderRow->addWidget(browse);
    column->addLayout(folderRow);

    FileListCSV = new QListWidget(panel);
    FileListCSV->setObjectName(QStringLiteral("FileListCSV"));
    column->addWidget(FileListCSV, 1);

    auto* bar = new QHBoxLayout;
    BtnDelete = new QPushButton(QStringLiteral("Delete"), panel);
    BtnDelete->setObjectName(QStringLiteral("BtnDelete"));
    BtnNew = new QToolButton(panel);
    BtnNew->setObjectName(QStringLiteral("BtnNew"));
    BtnNew->setText(QStringLiteral("New"));
    BtnNew->setPopupMode(QToolButton::InstantPopup);
    auto* newMenu = new QMenu(BtnNew);
    QAction* createEmpty = newMenu->addAction(QStringLiteral("Create empty file (*.csv)"));
    createEmpty->setObjectName(QStringLiteral("Createemptyfile1"));
    QAction* convert = newMenu->addAction(QStringLiteral("Convert old format file (*.ini) to new (*.csv) file"));
    convert->setObjectName(QStringLiteral("Convertoldformatfileinitonewcsvfile1"));
    BtnNew->setMenu(newMenu);
    BtnJumptoLine = new QToolButton(panel);
    BtnJumptoLine->setObjectName(QStringLiteral("BtnJumptoLine"));
    BtnJumptoLine->setText(QStringLiteral("Cycle"));
    BtnJumptoLine->setToolTip(QStringLiteral("Run macro as cycle"));
    BtnJumptoLine->setCheckable(true);
    BtnPlay = new QPushButton(QStringLiteral("Start macro"), panel);
    BtnPlay->setObjectName(QStringLiteral("BtnPlay"));
    BtnStop = new QPushButton(QStringLiteral("Stop"), panel);
    BtnStop->setObjectName(QStringLiteral("BtnStop"));
    for (QWidget* w : std::initializer_list<QWidget*>{BtnDelete, BtnNew, BtnJumptoLine, BtnPlay, BtnStop})
        bar->addWidget(w);
    bar->addStretch(1);
    column->addLayout(bar);

    DBGridEh18 = new TScriptGrid(this);
    DBGridEh18->setModel(CSV);
    // The columns fit the page: each as wide as its title and values, the caption takes the rest.
    QHeaderView* scriptHeader = DBGridEh18->horizontalHeader();
    // The last section no longer stretches; colCaption takes the spare width, and the send column
    // stays fixed at 28 pixels for its button.
    scriptHeader->setStretchLastSection(false);
    scriptHeader->setSectionResizeMode(QHeaderView::ResizeToContents);
    scriptHeader->setSectionResizeMode(TScriptModel::colCaption, QHeaderView::Stretch);
    scriptHeader->setSectionResizeMode(TScriptModel::colSend, QHeaderView::Fixed);
    DBGridEh18->setColumnWidth(TScriptModel::colSend, 28);
    DBGridEh18->setContextMenuPolicy(Qt::CustomContextMenu);
    PopTerminal = new QMenu(DBGridEh18);
    PopTerminal->setObjectName(QStringLiteral("PopTerminal"));
    QAction* clear = PopTerminal->addAction(QStringLiteral("Clear command"));
    QAction* checkAll = PopTerminal->addAction(QStringLiteral("Check all"));
    QAction* uncheckAll = PopTerminal->addAction(QStringLiteral("Unchek all"));
    QAction* insertRow = PopTerminal->addAction(QStringLiteral("Insert row"));
    QAction* deleteRow = PopTerminal->addAction(QStringLiteral("Delete row"));
    connect(PopTerminal, &QMenu::aboutToShow, this, &TTerminalPage::PopTerminalPopup);
    connect(DBGridEh18, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopTerminal->popup(DBGridEh18->viewport()->mapToGlobal(at)); });
    // With no current cell the menu actions act on row 0; PopTerminalPopup disables them all when
    // the model has no rows.
    auto currentRow = [this] { return DBGridEh18->currentIndex().isValid() ? DBGridEh18->currentIndex().row() : 0; };
    connect(clear, &QAction::triggered, this, [this, currentRow] { CSV->ClearCommand(currentRow()); });
    connect(checkAll, &QAction::triggered, this, [this] { CSV->SetAllChecked(true); });
    connect(uncheckAll, &QAction::triggered, this, [this] { CSV->SetAllChecked(false); });
    connect(insertRow, &QAction::triggered, this, [this, currentRow] { CSV->InsertRowBefore(currentRow()); });
    connect(deleteRow, &QAction::triggered, this, [this, currentRow] { CSV->DeleteRow(currentRow()); });

    connect(DBGridEh18, &TScriptGrid::SendRowClicked, this, &TTerminalPage::SendRow);
    connect(DBGridEh18, &TScriptGrid::EditsToPost, this, [] { PostAppMessage(MSG_POST_EDITS); });

    connect(ComandDirectory, &QLineEdit::editingFinished, this, &TTerminalPage::ComandDirectoryChange);
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString folder = Context().Prompts().ExistingDirectory(this, QStringLiteral("Select Directory"),
                                                                     ComandDirectory->text());
        // An empty result means no folder was picked, so the folder stays as it was.
        if (folder.isEmpty())
            return;
        ComandDirectory->setText(folder);
        // setText does not emit editingFinished, so the change is applied here directly.
        ComandDirectoryChange();
    });
    connect(FileListCSV, &QListWidget::currentTextChanged, this, [this] {
        // While ListFiles rebuilds the list, its clear and refill change the current text; the
        // flag keeps those changes from choosing a file.
        if (!refreshingList_)
            FileListCSVChange();
    });
    connect(BtnDelete, &QPushButton::clicked, this, &TTerminalPage::BtnDeleteClick);
    connect(createEmpty, &QAction::triggered, this, &TTerminalPage::Createemptyfile1Click);
    connect(convert, &QAction::triggered, this, &TTerminalPage::Convertoldformatfileinitonewcsvfile1Click);
    connect(BtnPlay, &QPushButton::clicked, this, &TTerminalPage::BtnPlayClick);
    connect(BtnStop, &QPushButton::clicked, this, &TTerminalPage::BtnStopClick);
    // The Cycle button also reaches a player that is already running, not only at the next Start.
    connect(BtnJumptoLine, &QToolButton::toggled, player_, &TScriptPlayer::SetCycle);

    auto* upper = new QSplitter(Qt::Horizontal, this);
    upper->setObjectName(QStringLiteral("splitTerminal"));
    upper->addWidget(Memo_);
    upper->addWidget(panel);
    // The log gets three parts of the width for every one part of the script panel.
    upper->setStretchFactor(0, 3);
    upper->setStretchFactor(1, 1);
    upper->setChildrenCollapsible(false);
    auto* lower = new QSplitter(Qt::Vertical, this);
    lower->setObjectName(QStringLiteral("splitScripts"));
    lower->addWidget(upper);
    lower->addWidget(DBGridEh18);
    lower->setStretchFactor(0, 3);
    lower->setStretchFactor(1, 2);
    lower->setChildrenCollapsible(false);

    // Index 1 and 2 place the group and the splitters after the title at index 0 and before the
    // closing stretch.
    PageLayout()->insertWidget(1, TerminalGroup);
    PageLayout()->insertWidget(2, lower, 1);
    // The log and the grid take all the height; the page's closing stretch takes none.
    PageLayout()->setStretch(PageLayout()->count() - 1, 0);
}

void TTerminalPage::CreateStep()
{
    // The command menu is built and the hint is emptied before the folder is set on files_ and
    // listed; the list needs the folder first.
    BuildCommandMenu();
    SetHint(QString());
    ComandDirectory->setText(MacroFolder);
    files_->SetFolder(MacroFolder);
    ListFiles();
}

void TTerminalPage::BuildCommandMenu()
{
    // Without a command table the menu stays empty.
    if (TCommands* commands = Context().Commands())
        ::BuildCommandMenu(*Selectcommand1, *commands, [this](int index) { CommandMenuItemClick(index); });
}

void TTerminalPage::CommandMenuItemClick(int index)
{
    TCommands* commands = Context().Commands();
    // An index outside the command table leaves the hint as it is.
    if (commands && index >= 0 && index < commands->Count())
        SetHint(CommandHintText(commands->Get(index)));
}

void TTerminalPage::UpdateHint(const QString& text)
{
    TCommands* commands = Context().Commands();
    // Without a command table any typed text clears the hint.
    SetHint(commands ? CommandHintFor(*commands, text) : QString());
}

void TTerminalPage::SetHint(const QString& text)
{
    // A long description runs past the window's edge; the tip shows all of it.
    lblHint->setText(text);
    // The tool tip carries the same text, so a hint cut at the window's edge can still be read in
    // full.
    lblHint->setToolTip(PlainToolTip(text));
}

void TTerminalPage::SetEditAddress(const QString& text)
{
    EditAddress->setText(text);
}

void TTerminalPage::AddLogLine(const QString& text)
{
    // Plain text: a reply that looks like markup stays what it is. The view follows the end
    // while it shows the end.
    Memo_->appendPlainText(text);
}

void TTerminalPage::btSendClick()
{
    const TCurrentPort& port = Context().CurrentPort();
    // A script owns the terminal while it runs: a Send of the user's would take its place.
    if (!port.Opened || !port.Handle || player_->Running())
        return;
    sender_->Send({port.Handle, port.WakeSymbolic, EditAddress->text(), EditSend->text()});
}

void TTerminalPage::RzBitBtn1Click()
{
    Memo_->clear();
}

void TTerminalPage::actShowTableCommandsExecute()
{
    TCommands* commands = Context().Commands();
    // Without a command table the report is built from an empty list.
    const std::vector<TCommandRecord> records = commands ? CommandRecords(*commands) : std::vector<TCommandRecord>();
    const std::unique_ptr<QTextDocument> report = BuildCommandReport(records, QStringLiteral("KR7700"));
    ReportViewer::Instance().Show(Context().Window(), *report, QStringLiteral("Table of Commands"));
}

// ---------------------------------------------------------------- scripts

void TTerminalPage::ListFiles(const QString& choose)
{
    // An explicit name wins; otherwise the current item's text is kept, so a refresh keeps the
    // selection while that file is still listed.
    const QString keep = choose.isEmpty() && FileListCSV->currentItem() ? FileListCSV->currentItem()->text() : choose;
    refreshingList_ = true;
    FileListCSV->clear();
    FileListCSV->addItems(files_->List());
    const QList<QListWidgetItem*> found = keep.isEmpty() ? QList<QListWidgetItem*>()
                                                         : FileListCSV->findItems(keep, Qt::MatchExactly);
    // When the kept name is no longer listed, no item is current.
    if (!found.isEmpty())
        FileListCSV->setCurrentItem(found.front());
    // The item set above was chosen under the flag, so callers that need the file loaded call
    // FileListCSVChange themselves, as Create and Convert do.
    refreshingList_ = false;
}

void TTerminalPage::ComandDirectoryChange()
{
    // The folder field's text is the script folder: "MacroPath" is saved from it.
    MacroFolder = ComandDirectory->text();
    files_->SetFolder(MacroFolder);
    ListFiles();
}

void TTerminalPage::FileListCSVChange()
{
    // While a macro runs, the file cannot change under it.
    if (player_->Running() || !FileListCSV->currentItem())
        return;
    // The open editor is committed before another file is chosen, so typed text goes to the script
    // it was typed into.
    DBGridEh18->PostPendingEdits();
    files_->Choose(FileListCSV->currentItem()->text());
}

void TTerminalPage::BtnDeleteClick()
{
    if (player_->Running() || !FileListCSV->currentItem())
        return;
    // After a delete, setting row 0 runs currentTextChanged with the flag off, which chooses that
    // file. A failed delete rebuilds the list and reloads the current item.
    if (files_->Delete(FileListCSV->currentItem()->text())) {
        ListFiles();
        if (FileListCSV->count() > 0)
            FileListCSV->setCurrentRow(0);   // chooses it
        return;
    }
    ListFiles();
    FileListCSVChange();
}

void TTerminalPage::Createemptyfile1Click()
{
    if (player_->Running())
        return;
    DBGridEh18->PostPendingEdits();
    // An empty name means nothing was created, and the list stays as it is.
    const QString name = files_->CreateEmpty();
    if (!name.isEmpty()) {
        ListFiles(name);
        FileListCSVChange();
    }
}

void TTerminalPage::Convertoldformatfileinitonewcsvfile1Click()
{
    if (player_->Running())
        return;
    DBGridEh18->PostPendingEdits();
    const QString name = files_->ConvertOld();
    if (!name.isEmpty()) {
        ListFiles(name);
        FileListCSVChange();
    }
}

void TTerminalPage::BtnPlayClick()
{
    if (player_->Running())
        return;
    const TCurrentPort& port = Context().CurrentPort();
    // A macro needs an open command port; without one the user is told and nothing starts.
    if (!port.IsOpenedCommandInterface()) {
        Context().Prompts().Message(this, QString::fromUtf8(kProgramTitle),
                                    QStringLiteral("Open a command port before the macro is started."),
                                    QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    DBGridEh18->PostPendingEdits();
    // The player takes the Cycle button's state at each start.
    player_->SetCycle(BtnJumptoLine->isChecked());
    player_->Start();
}

void TTerminalPage::BtnStopClick()
{
    player_->Stop();
}

void TTerminalPage::SendRow(int row)
{
    // Out-of-range rows are ignored, as are plus-button clicks during a macro.
    if (row < 0 || row >= CSV->rowCount() || player_->Running())
        return;
    // The open cell editor is committed here, inside the program.
    DBGridEh18->PostPendingEdits();
    // The row's command takes the same path as a typed Send, with the address taken from
    // EditAddress.
    EditSend->setText(CSV->Row(row).Command);
    btSendClick();
}

void TTerminalPage::UpdateRunState()
{
    const bool running = player_->Running();
    // Send is off while a macro runs and while an exchange waits for its reply.
    btSend->setEnabled(!running && !sender_->Running());
    BtnPlay->setEnabled(!running);
    BtnStop->setEnabled(running);
    BtnDelete->setEnabled(!running);
    BtnNew->setEnabled(!running);
    FileListCSV->setEnabled(!running);
    ComandDirectory->setEnabled(!running);
    // Open edits are committed before the model turns read-only for the run.
    if (running)
        DBGridEh18->PostPendingEdits();
    CSV->SetReadOnly(running);
}

void TTerminalPage::PopTerminalPopup()
{
    // The menu is enabled only when there are rows and no macro runs.
    const bool enable = CSV->rowCount() > 0 && !player_->Running();
    for (QAction* action : PopTerminal->actions())
        action->setEnabled(enable);
}

void TTerminalPage::PostPendingEdits()
{
    DBGridEh18->PostPendingEdits();
}

void TTerminalPage::StopWork()
{
    // The script stops first, so that the end of the exchange under way starts no next row;
    // the exchange is joined before its port closes, and what it had queued is dropped.
    if (player_)
        player_->Halt();
    if (sender_)
        sender_->Cancel();
}

void TTerminalPage::Shutdown()
{
    // Shutdown does nothing beyond StopWork; the page holds nothing else that needs stopping.
    StopWork();
}
