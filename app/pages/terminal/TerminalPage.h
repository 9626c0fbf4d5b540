#pragma once
// The page "Terminal" of the main window (TabTerminal): sends any command by its code as one
// raw WAKE frame and logs request and reply; hint line, "Commands" menu and the printable
// table of commands; and the command scripts (folder, file list, tool bar, grid, player).
#include <QPersistentModelIndex>
#include <memory>

#include "app/common/PathEdit.h"
#include "app/pages/shared/YelstroPage.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QPlainTextEdit;
class QToolButton;
class TScriptFiles;
class TScriptGrid;
class TScriptModel;
class TScriptPlayer;
class TTerminalSender;

class TTerminalPage : public TYelstroPage {
    Q_OBJECT
public:
    explicit TTerminalPage(TPageContext& context, QWidget* parent = nullptr);
    ~TTerminalPage() override;

    void CreateStep() override;
    void PostPendingEdits() override;
    void StopWork() override;
    void Shutdown() override;

    QPlainTextEdit* Memo() const { return Memo_; }
    QLineEdit* AddressEdit() const { return EditAddress; }
    QLineEdit* SendEdit() const { return EditSend; }
    QLabel* Hint() const { return lblHint; }
    QPushButton* SendButton() const { return btSend; }
    QMenu* CommandMenu() const { return Selectcommand1; }
    QGroupBox* Group() const { return TerminalGroup; }
    TPathEdit* FolderEdit() const { return ComandDirectory; }
    QListWidget* FileList() const { return FileListCSV; }
    TScriptGrid* Grid() const { return DBGridEh18; }
    TScriptModel& Script() { return *CSV; }
    TScriptPlayer& Player() { return *player_; }
    TTerminalSender& Sender() { return *sender_; }
    QMenu* GridMenu() const { return PopTerminal; }
    QToolButton* CycleButton() const { return BtnJumptoLine; }
    QPushButton* PlayButton() const { return BtnPlay; }
    QPushButton* StopButton() const { return BtnStop; }
    QPushButton* DeleteButton() const { return BtnDelete; }
    QToolButton* NewButton() const { return BtnNew; }

    // Adds one line to the log as plain text.
    void AddLogLine(const QString& text);

public slots:
    // The port logic shows a new address ("01-0200").
    void SetEditAddress(const QString& text);
    void btSendClick();
    void RzBitBtn1Click();
    void actShowTableCommandsExecute();
    void ComandDirectoryChange();
    void FileListCSVChange();
    void BtnDeleteClick();
    void Createemptyfile1Click();
    void Convertoldformatfileinitonewcsvfile1Click();
    void BtnPlayClick();
    void BtnStopClick();
    void SendRow(int row);

signals:
    // The user changed the address field: the port logic keeps it (the RS-485 probe reads it).
    void EditAddressEdited(const QString& text);

private:
    void BuildTerminalGroup();
    void BuildScriptPanel();
    void BuildCommandMenu();
    void CommandMenuItemClick(int index);
    void UpdateHint(const QString& text);
    void SetHint(const QString& text);
    void ListFiles(const QString& choose = QString());
    void UpdateRunState();
    void PopTerminalPopup();

    std::unique_ptr<TTerminalSender> sender_;
    TScriptModel* CSV = nullptr;
    std::unique_ptr<TScriptFiles> files_;
    TScriptPlayer* player_ = nullptr;
    bool refreshingList_ = false;
    QPersistentModelIndex rowBeforeRun_;

    QGroupBox* TerminalGroup = nullptr;
    QLabel* lblHint = nullptr;
    QLineEdit* EditAddress = nullptr;
    QLineEdit* EditSend = nullptr;
    QPushButton* btSend = nullptr;
    QPushButton* RzBitBtn1 = nullptr;
    QToolButton* btn2 = nullptr;
    QMenu* Selectcommand1 = nullptr;
    QPlainTextEdit* Memo_ = nullptr;
    TPathEdit* ComandDirectory = nullptr;
    QListWidget* FileListCSV = nullptr;
    QPushButton* BtnDelete = nullptr;
    QToolButton* BtnNew = nullptr;
    QToolButton* BtnJumptoLine = nullptr;
    QPushButton* BtnPlay = nullptr;
    QPushButton* BtnStop = nullptr;
    TScriptGrid* DBGridEh18 = nullptr;
    QMenu* PopTerminal = nullptr;
};
