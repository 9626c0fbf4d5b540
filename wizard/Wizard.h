#pragma once
// The firmware-update wizard window: instructions, the firmware file, the boot-loader run and,
// when the caller asks for it, forcing the controller's interface to binary WAKE.
// It exists only during one _ShowWizard call; every call starts from the values set here.
#include <QDialog>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "wizard/BootLoaderRun.h"
#include "wizard/FirmwareLines.h"
#include "wizard/UpdateList.h"
#include "wizard/InterfaceReset.h"
#include "wizard/WaitCursor.h"

class TFirmwareFetch;

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class QTextBrowser;
class QTimer;
class QToolButton;
class TBootLoaderThread;
class TElidedLabel;
class QScrollArea;

class TfrmWizard : public QDialog {
    Q_OBJECT
public:
    enum Page { WelcomePage = 0, FilesPage = 1, ProgramPage = 2, SetSpeedPage = 3 };

    explicit TfrmWizard(QWidget* hostWindow);
    ~TfrmWizard() override;

    // The arguments of one call, in the order _ShowWizard applies them.
    void SetOptions(bool setBaudStep, bool showWelcome, const QByteArray& helpPath);
    void FillPortList();
    void SetBaseUrl(const QString& baseUrl) { FBaseUrl = baseUrl; }
    // Selects the port whose name is `portName`; none when the list does not hold it.
    void SelectPort(const QString& portName);
    // Checks "Internet update", falling back to the local file when that mode cannot start.
    void StartInInternetMode();

    int CurrentPage() const;
    void GoToPage(int page);
    // True when the window may close now (the one rule for close box, Escape, Cancel, Finish).
    bool FormCloseQuery();
    int HelpContext() const;
    bool FormHelp();

    // State the other steps of the wizard change.
    bool FFileValid = false;
    bool FSetBaudStep = false;
    bool FShowWelcome = true;
    int FBadLine = -1;
    QString FMessage;
    QByteArray FHelpPath;
    std::array<QByteArray, 10> FLoaderCommands;
    bool FCanClose = true;
    bool FBaudSet = false;
    // The last programming run ended well, and it programmed the file now chosen: another file,
    // the way back to the file page and the start of a run each clear it.
    bool FProgrammed = false;
    int FDownloadBaud = 57600;
    QByteArray FPortPath;
    QString FBaseUrl;

    // The firmware lines of the last load (memImport).
    std::vector<THexLine> memImport;
    // Loads File1's file (an Intel HEX file, or an archive when it ends in ".dx" in any case)
    // and checks every record; the error box names the first bad line. False: nothing loaded.
    bool LoadLocalFirmware();

    // The reminder on the set-speed page: its words blink only after a successful run.
    static QString ReminderText();
    static QString ReminderSetBlinks();
    static QString ReminderNoBlink();
    // Shows `html` in HTMLabel2, blinking the parts inside <BLINK>...</BLINK>.
    void SetReminder(const QString& html);
    // The text HTMLabel2 shows at this moment of the blink.
    QString ShownReminder() const;

public slots:
    void reject() override;
    void accept() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void Page1FilesEnterPage();
    void AdvGroupBox1CheckBoxClick(bool ticked);
    void cbComPortChange();
    void WizardImportFinishButtonClick();
    void rb1FileClick();
    void File1ValueValidate();
    bool PageFilesNextButtonClick();
    // Checks and loads the firmware text: one part for a plain file, one per entry of an archive
    // (`sources` names them). The error box names the file and the line.
    bool LoadLines(const std::vector<QByteArray>& parts, const std::vector<QString>& sources, const QString& shownName);
    // A new firmware was loaded on the file page: the last run's end, replies and progress were
    // about another file and go, and with them its success.
    void ClearRunResult();
    void NextClicked();
    void BackClicked();
    void UpdateButtons();
    int NextPageFrom(int page) const;
    int PreviousPageFrom(int page) const;
    void BlinkTick();
    QWidget* BuildWelcomePage();
    QWidget* BuildFilesPage();
    QWidget* BuildProgramPage();
    QWidget* BuildSetSpeedPage();

    bool shown_ = false;
    bool filesNext_ = false;
    bool blinkOn_ = true;
    QString reminder_;

    QStackedWidget* WizardImport;
    QTextBrowser* welcomeText;
    QRadioButton* rb1File;
    QRadioButton* rb2File;
    QLabel* refLabel1;
    QLabel* refLabel2;
    QLineEdit* File1;
    QToolButton* File1Button;
    QLineEdit* File2;
    QPlainTextEdit* Memo1;
    QTableView* DBGridEh1;
    QStandardItemModel* memUpdate;
    TElidedLabel* lbFileName;
    QComboBox* cbComPort;
    QComboBox* cbDownloadBaud;
    QPushButton* btStart;
    QGroupBox* AdvGroupBox1;
    QLineEdit* edUSEC;
    QLineEdit* edMSECL;
    QLineEdit* edMSECH;
    QLineEdit* edFTCON;
    QLineEdit* edHMSEC;
    QTextBrowser* lbStatic;
    QLabel* lbMessage;
    QScrollArea* messageArea;
    QProgressBar* Progress;
    QTextBrowser* HTMLabel2;
    QComboBox* cbSetBaud;
    QPushButton* btConnect;
    QTimer* blinkTimer;

    QPushButton* btBack;
    QPushButton* btNext;
    QPushButton* btFinish;
    QPushButton* btCancel;
    QPushButton* btHelp;

    // The Internet mode: the update list and the chosen release's download, both fetched
    // without holding up the window.
public:
    // The server may stay silent this long before a fetch gives up (tests shorten it).
    void SetNetworkTimeout(int milliseconds);
    // True while the update list or a firmware file is being fetched.
    bool Fetching() const;
    // Checks a downloaded firmware file like a local one (an archive when `name` ends in ".dx"
    // in any case) and loads it; the error box says why not. Nothing is written to disk.
    bool LoadDownloadedFirmware(const QByteArray& body, const QString& name);
    // The releases of the last update list, in the grid's order.
    const std::vector<TUpdateRelease>& Releases() const { return releases_; }

signals:
    // A fetch ended and its result is shown (rows, a loaded firmware or a message).
    void FetchFinished();

private:
    void memUpdateAfterScroll();
    void StartUpdateList();
    void UpdateListFinished(bool ok, const QByteArray& body, const QString& error);
    void UpdateListFailed(const QString& text);
    void StartFirmwareDownload();
    void FirmwareDownloadFinished(bool ok, const QByteArray& body, const QString& error);
    void SetFetching(bool fetching, const QString& status);
    void ShowModeLook();

    TFirmwareFetch* fetch_ = nullptr;
    QLabel* lbDownload = nullptr;
    std::vector<TUpdateRelease> releases_;
    QString downloadName_;
    bool fetchingList_ = false;
    bool fetchingFirmware_ = false;

    // The programming run: Start, its worker and the worker's hand-overs to the page.
public:
    void btStartClick();
    void cbDownloadBaudChange();
    // Positions 2..6 of FLoaderCommands from the five register edits: -1, else the index (in
    // kLoaderRegisters order) of the first edit that does not hold two hexadecimal digits.
    int BuildRegisterCommands();
    bool ProgrammingRuns() const;
    // The last run's result as its end showed it.
    TBootLoaderResult FLastRun;
    // How long a loader read waits for its first byte (tests shorten it).
    DWORD FLoaderReadTimeoutMs = 1000;

private:
    void SetupProgramRun();
    void ThreadImport_1Begin();
    int ThreadImport_1Execute(TBootLoaderSettings settings);
    void ThreadImport_1Finish(int result);
    void ShowMessageText();
    void ShowStatusLine(const QString& html);
    void AddStaticText();
    void StepProgress();

    // The status line is redrawn at most this often while records stream past: a person cannot
    // read faster, and each redraw of the rich text would hold up the next record.
    QTimer* messageRefresh_ = nullptr;
    bool messagePending_ = false;
    TBootLoaderResult runResult_;   // written by the worker, read after it has ended
    std::unique_ptr<TBootLoaderThread> ThreadImport_1;   // last: joined before the pages go

    // The set-speed page: "Set" runs the interface reset worker (ThreadConnection) for the speed
    // in "Set baud:"; the page stays locked and the window open until the run ends.
public:
    void btConnectClick();
    // The worker, so tests can pace its pauses and stand in for its line.
    TInterfaceReset& ThreadConnection() { return ThreadConnection_; }
    bool ThreadConnectionRunning() const { return ThreadConnection_.Running(); }

private:
    void Page2FilesPage();
    bool ThreadConnectionBegin(const QByteArray& accessCode);
    void ThreadConnectionFinish(int result);
    void LockSetSpeedPage(bool locked);
    // FONT sizes read as points, as the page's texts mean them.
    static QString PointSizedFonts(const QString& html);
    void ShowReminder();

    int connectBaud_ = 19200;
    TWaitCursor connectCursor_;
    // Last, so it goes first: a run still going is stopped and joined before any control it
    // reports to is destroyed.
    TInterfaceReset ThreadConnection_;
};
