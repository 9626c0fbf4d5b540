#include "wizard/Wizard.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "device/enum/EnumSerial.h"
#include "wizard/BootLoaderThread.h"
#include "wizard/ElidedLabel.h"
#include "wizard/FirmwareArchive.h"
#include "wizard/FirmwareDownload.h"
#include "wizard/WizardSettings.h"
#include "wizard/WizardPicture.h"
#include "wizard/WizardSeams.h"

namespace {

const QString kPicture = QStringLiteral("Prog1.gif");

// The update list and its description: white while they are the chosen way, silver while the
// local file is; their text stays black on silver, where the disabled grey could not be read.
const char* const kListOn = "background: white";
const char* const kListOff = "background: silver; color: black";

const char* const kWelcomeText =
    "<ol style=\"margin-left:20px\">"
    "<li>&#9;Device is not switched ON!</li>"
    "<li>&#9;Place jumper to mentioned connector (XP9 of KR7701)</li>"
    "<li>&#9;Connect cable RS232 to free COM port of PC.</li>"
    "<li>&#9;Connect cable RS232 to XP10 of KR7701.</li>"
    "</ol>"
    "<p align=\"center\"><img src=\"Prog1.gif\"></p>"
    "<p align=\"center\">Place<B> jumper</B> to mentioned connector (with wire between contacts 1 and 3).</p>";

const QStringList kBauds = {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                            QStringLiteral("57600"), QStringLiteral("115200")};

QTextBrowser* htmlView(QWidget* parent, const QString& name)
{
    auto* view = new QTextBrowser(parent);
    view->setObjectName(name);
    view->setOpenLinks(false);
    view->setFrameShape(QFrame::NoFrame);
    // Pictures named in the texts resolve to the wizard's own drawing.
    view->document()->addResource(QTextDocument::ImageResource, QUrl(kPicture), DrawJumperPicture());
    return view;
}

QLineEdit* hexEdit(QWidget* parent, const QString& name, const QString& value)
{
    auto* edit = new QLineEdit(value, parent);
    edit->setObjectName(name);
    edit->setMaxLength(2);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), edit));
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        const int at = edit->cursorPosition();
        edit->setText(text.toUpper());
        edit->setCursorPosition(at);
    });
    return edit;
}

QPushButton* wizardButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TfrmWizard::TfrmWizard(QWidget* hostWindow)
    : QDialog(hostWindow)
{
    setObjectName(QStringLiteral("frmWizard"));
    setWindowTitle(QStringLiteral("KR7700 Firmware programming"));
    setFixedSize(680, 447);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    WizardImport = new QStackedWidget(this);
    WizardImport->setObjectName(QStringLiteral("WizardImport"));
    WizardImport->addWidget(BuildWelcomePage());
    WizardImport->addWidget(BuildFilesPage());
    WizardImport->addWidget(BuildProgramPage());
    WizardImport->addWidget(BuildSetSpeedPage());

    auto* bar = new QWidget(this);
    bar->setFixedHeight(42);
    auto* barLayout = new QHBoxLayout(bar);
    btHelp = wizardButton(bar, QStringLiteral("btHelp"), QStringLiteral("&Help"));
    btBack = wizardButton(bar, QStringLiteral("btBack"), QStringLiteral("< &Back"));
    btNext = wizardButton(bar, QStringLiteral("btNext"), QStringLiteral("&Next >"));
    btFinish = wizardButton(bar, QStringLiteral("btFinish"), QStringLiteral("&Finish"));
    btCancel = wizardButton(bar, QStringLiteral("btCancel"), QStringLiteral("Cancel"));
    barLayout->addWidget(btHelp);
    barLayout->addStretch(1);
    barLayout->addWidget(btBack);
    barLayout->addWidget(btNext);
    barLayout->addWidget(btFinish);
    barLayout->addWidget(btCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(WizardImport, 1);
    layout->addWidget(bar);

    connect(btNext, &QPushButton::clicked, this, &TfrmWizard::NextClicked);
    connect(btBack, &QPushButton::clicked, this, &TfrmWizard::BackClicked);
    connect(btFinish, &QPushButton::clicked, this, &TfrmWizard::WizardImportFinishButtonClick);
    connect(btCancel, &QPushButton::clicked, this, &TfrmWizard::reject);
    connect(btHelp, &QPushButton::clicked, this, &TfrmWizard::FormHelp);

    blinkTimer = new QTimer(this);
    blinkTimer->setInterval(500);
    connect(blinkTimer, &QTimer::timeout, this, &TfrmWizard::BlinkTick);

    FormCreate();
    GoToPage(WelcomePage);
}

TfrmWizard::~TfrmWizard() = default;

QWidget* TfrmWizard::BuildWelcomePage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("JvWizardWelcomePage1"));
    page->setProperty("helpContext", 1050);
    auto* title = new QLabel(QStringLiteral("This wizard helps you update firmware version"), page);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(12);
    title->setFont(bold);
    welcomeText = htmlView(page, QStringLiteral("welcomeText"));
    welcomeText->setHtml(QString::fromLatin1(kWelcomeText));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(title);
    layout->addWidget(welcomeText, 1);
    return page;
}

QWidget* TfrmWizard::BuildFilesPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("PageFiles"));
    page->setProperty("helpContext", 1051);
    auto* title = new QLabel(QStringLiteral("<b>How to download</b><br>File location"), page);

    rb1File = new QRadioButton(QStringLiteral("Search file on local computer"), page);
    rb1File->setObjectName(QStringLiteral("rb1File"));
    rb2File = new QRadioButton(QStringLiteral("Internet update"), page);
    rb2File->setObjectName(QStringLiteral("rb2File"));
    refLabel1 = new QLabel(QStringLiteral("program file"), page);
    refLabel1->setObjectName(QStringLiteral("refLabel1"));
    refLabel2 = new QLabel(QStringLiteral("available updates"), page);
    refLabel2->setObjectName(QStringLiteral("refLabel2"));
    for (auto* label : {refLabel1, refLabel2})
        label->setStyleSheet(QStringLiteral("color: grey"));

    File1 = new QLineEdit(page);
    File1->setObjectName(QStringLiteral("File1"));
    File1->setEnabled(false);
    File1Button = new QToolButton(page);
    File1Button->setObjectName(QStringLiteral("File1Button"));
    File1Button->setText(QStringLiteral("..."));
    File1Button->setEnabled(false);
    connect(File1Button, &QToolButton::clicked, this, [this] {
        const QString chosen = WizardPrompter::Instance().OpenFileName(this, QString(), File1->text(),
            QStringLiteral("program files (*.DX *.HEX *.dx *.hex)"));
        if (!chosen.isEmpty())
            File1->setText(chosen);
    });
    File2 = new QLineEdit(page);
    File2->setObjectName(QStringLiteral("File2"));
    File2->setEnabled(false);
    Memo1 = new QPlainTextEdit(page);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setEnabled(false);
    memUpdate = new QStandardItemModel(0, 2, this);
    memUpdate->setObjectName(QStringLiteral("memUpdate"));
    memUpdate->setHorizontalHeaderLabels({QStringLiteral("Ver"), QStringLiteral("FileName")});
    DBGridEh1 = new QTableView(page);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setModel(memUpdate);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->horizontalHeader()->setStretchLastSection(true);
    DBGridEh1->setEnabled(false);
    for (auto* w : std::initializer_list<QWidget*>{Memo1, DBGridEh1})
        w->setStyleSheet(QString::fromLatin1(kListOff));

    lbDownload = new QLabel(page);
    lbDownload->setObjectName(QStringLiteral("lbDownload"));
    lbDownload->setTextFormat(Qt::PlainText);   // server names and replies are shown as they are
    lbDownload->setWordWrap(true);
    fetch_ = new TFirmwareFetch(this);
    connect(fetch_, &TFirmwareFetch::Finished, this, [this](bool ok, const QByteArray& body, const QString& error) {
        if (fetchingFirmware_)
            FirmwareDownloadFinished(ok, body, error);
        else if (fetchingList_)
            UpdateListFinished(ok, body, error);
    });
    connect(fetch_, &TFirmwareFetch::Progress, this, [this](qint64 received, qint64 total) {
        if (!fetchingFirmware_)
            return;
        lbDownload->setText(total > 0 ? QStringLiteral("Downloading %1 ... %2 of %3 bytes").arg(downloadName_).arg(received).arg(total)
                                      : QStringLiteral("Downloading %1 ... %2 bytes").arg(downloadName_).arg(received));
    });

    connect(File1, &QLineEdit::textChanged, this, &TfrmWizard::File1ValueValidate);
    connect(File2, &QLineEdit::textChanged, this, &TfrmWizard::File1ValueValidate);
    connect(rb1File, &QRadioButton::clicked, this, &TfrmWizard::rb1FileClick);
    connect(rb2File, &QRadioButton::clicked, this, &TfrmWizard::rb1FileClick);
    connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TfrmWizard::memUpdateAfterScroll);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(File1, 1);
    fileRow->addWidget(File1Button);
    auto* lists = new QHBoxLayout;
    lists->addWidget(DBGridEh1, 1);
    lists->addWidget(Memo1, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(title);
    layout->addWidget(rb1File);
    layout->addWidget(refLabel1);
    layout->addLayout(fileRow);
    layout->addWidget(rb2File);
    layout->addWidget(refLabel2);
    layout->addWidget(File2);
    layout->addLayout(lists, 1);
    layout->addWidget(lbDownload);
    return page;
}

QWidget* TfrmWizard::BuildProgramPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page1Files"));
    page->setProperty("helpContext", 1052);
    auto* title = new QLabel(QStringLiteral("<b>Validating program file: Ok</b>"), page);
    lbFileName = new TElidedLabel(page);
    lbFileName->setObjectName(QStringLiteral("lbFileName"));

    auto* settings = new QGroupBox(QStringLiteral(" Settings "), page);
    cbComPort = new QComboBox(settings);
    cbComPort->setObjectName(QStringLiteral("cbComPort"));
    cbDownloadBaud = new QComboBox(settings);
    cbDownloadBaud->setObjectName(QStringLiteral("cbDownloadBaud"));
    cbDownloadBaud->addItems(kBauds);
    cbDownloadBaud->setCurrentText(QStringLiteral("57600"));
    btStart = new QPushButton(QStringLiteral("Start"), settings);
    btStart->setObjectName(QStringLiteral("btStart"));
    btStart->setAutoDefault(false);
    connect(cbComPort, &QComboBox::currentIndexChanged, this, &TfrmWizard::cbComPortChange);

    AdvGroupBox1 = new QGroupBox(QStringLiteral(" Advanced "), settings);
    AdvGroupBox1->setObjectName(QStringLiteral("AdvGroupBox1"));
    AdvGroupBox1->setCheckable(true);
    AdvGroupBox1->setChecked(false);
    edUSEC = hexEdit(AdvGroupBox1, QStringLiteral("edUSEC"), QStringLiteral("0A"));
    edMSECL = hexEdit(AdvGroupBox1, QStringLiteral("edMSECL"), QStringLiteral("F8"));
    edMSECH = hexEdit(AdvGroupBox1, QStringLiteral("edMSECH"), QStringLiteral("2A"));
    edFTCON = hexEdit(AdvGroupBox1, QStringLiteral("edFTCON"), QStringLiteral("A6"));
    edHMSEC = hexEdit(AdvGroupBox1, QStringLiteral("edHMSEC"), QStringLiteral("63"));
    // The page holds the settings, the replies, the status line and the progress in the wizard's
    // fixed height: the rows sit close so that no field is squeezed below the height of its text.
    auto* adv = new QFormLayout(AdvGroupBox1);
    adv->setContentsMargins(6, 4, 6, 4);
    adv->setVerticalSpacing(2);
    adv->addRow(QStringLiteral("One Microsecond Timer (USEC)"), edUSEC);
    adv->addRow(QStringLiteral("One Millisecond Timer Low Byte (MSECL)"), edMSECL);
    adv->addRow(QStringLiteral("One Millisecond Timer High Byte (MSECH)"), edMSECH);
    adv->addRow(QStringLiteral("Flash Memory Timing Control (FTCON)"), edFTCON);
    adv->addRow(QStringLiteral("One Hundred Millisecond Timer (HMSEC)"), edHMSEC);
    connect(AdvGroupBox1, &QGroupBox::toggled, this, &TfrmWizard::AdvGroupBox1CheckBoxClick);
    AdvGroupBox1CheckBoxClick(false);

    auto* settingsLayout = new QFormLayout(settings);
    settingsLayout->setContentsMargins(6, 4, 6, 6);
    settingsLayout->setVerticalSpacing(4);
    settingsLayout->addRow(QStringLiteral("COM Port: "), cbComPort);
    settingsLayout->addRow(QStringLiteral("Download Baudrate: "), cbDownloadBaud);
    settingsLayout->addRow(btStart);
    settingsLayout->addRow(AdvGroupBox1);

    auto* info = new QGroupBox(QStringLiteral(" Info "), page);
    lbStatic = htmlView(info, QStringLiteral("lbStatic"));
    auto* infoLayout = new QVBoxLayout(info);
    infoLayout->addWidget(lbStatic);
    lbMessage = new QLabel(page);
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    lbMessage->setTextFormat(Qt::RichText);
    lbMessage->setWordWrap(true);
    lbMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The status line has its room from the start, so nothing on the page moves or shrinks when
    // it appears: the heading of an end and two lines of its cause; a longer cause scrolls.
    messageArea = new QScrollArea(page);
    messageArea->setObjectName(QStringLiteral("messageArea"));
    messageArea->setFrameShape(QFrame::NoFrame);
    messageArea->setWidgetResizable(true);
    messageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageArea->setWidget(lbMessage);
    messageArea->viewport()->setAutoFillBackground(false);
    lbMessage->setAutoFillBackground(false);
    QFont heading = font();
    heading.setPointSize(12);
    heading.setBold(true);
    messageArea->setFixedHeight(QFontMetrics(heading).lineSpacing() + 2 * fontMetrics().lineSpacing() + 6);
    Progress = new QProgressBar(page);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setValue(0);

    auto* columns = new QHBoxLayout;
    columns->addWidget(settings);
    columns->addWidget(info, 1);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(9, 6, 9, 6);
    layout->setSpacing(4);
    layout->addWidget(title);
    layout->addWidget(lbFileName);
    layout->addLayout(columns, 1);
    layout->addWidget(messageArea);
    layout->addWidget(Progress);
    return page;
}

QWidget* TfrmWizard::BuildSetSpeedPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page2Files"));
    page->setProperty("helpContext", 1053);
    page->setAutoFillBackground(true);
    QPalette white = page->palette();
    white.setColor(QPalette::Window, Qt::white);
    page->setPalette(white);
    HTMLabel2 = htmlView(page, QStringLiteral("HTMLabel2"));
    cbSetBaud = new QComboBox(page);
    cbSetBaud->setObjectName(QStringLiteral("cbSetBaud"));
    cbSetBaud->addItems(kBauds);
    cbSetBaud->setCurrentText(QStringLiteral("19200"));
    btConnect = new QPushButton(QStringLiteral("Set"), page);
    btConnect->setObjectName(QStringLiteral("btConnect"));
    btConnect->setAutoDefault(false);
    connect(btConnect, &QPushButton::clicked, this, &TfrmWizard::btConnectClick);
    connect(&ThreadConnection_, &TInterfaceReset::Finished, this, &TfrmWizard::ThreadConnectionFinish);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(new QLabel(QStringLiteral("Set baud:"), page));
    row->addWidget(cbSetBaud);
    row->addWidget(btConnect);
    row->addStretch(1);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(HTMLabel2, 1);
    layout->addLayout(row);
    return page;
}

void TfrmWizard::FormCreate()
{
    lbStatic->clear();
    lbMessage->clear();
    SetFixedLoaderCommands(FLoaderCommands);
    SetupProgramRun();
    SetReminder(ReminderText());
    // The words blink only once a run has succeeded and the page shows.
    blinkTimer->stop();
}

void TfrmWizard::FormShow()
{
    FCanClose = true;
    if (!FShowWelcome && CurrentPage() == WelcomePage)
        GoToPage(FilesPage);
    UpdateButtons();
}

void TfrmWizard::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmWizard::SetOptions(bool setBaudStep, bool showWelcome, const QByteArray& helpPath)
{
    FSetBaudStep = setBaudStep;
    FShowWelcome = showWelcome;
    FHelpPath = helpPath;
    if (!FShowWelcome && CurrentPage() == WelcomePage)
        GoToPage(FilesPage);
}

void TfrmWizard::FillPortList()
{
    cbComPort->clear();
    std::vector<SSerInfo> ports;
    try {
        ListSerialPortsUnprobed(ports);
    } catch (const std::string&) {
        // What the system listed before it failed is still offered.
    }
    for (const auto& port : ports)
        cbComPort->addItem(QString::fromLocal8Bit(port.strPortName));
    cbComPort->setCurrentIndex(-1);
    cbComPortChange();
}

void TfrmWizard::SelectPort(const QString& portName)
{
    cbComPort->setCurrentIndex(cbComPort->findText(portName, Qt::MatchExactly | Qt::MatchCaseSensitive));
    cbComPortChange();
}

void TfrmWizard::cbComPortChange()
{
    FPortPath = QByteArray("/dev/") + cbComPort->currentText().toLocal8Bit();
}

void TfrmWizard::AdvGroupBox1CheckBoxClick(bool ticked)
{
    for (auto* edit : {edUSEC, edMSECL, edMSECH, edFTCON, edHMSEC})
        edit->setEnabled(ticked);
}

void TfrmWizard::rb1FileClick()
{
    if (!rb2File->isChecked()) {
        // The local mode keeps the list as it is; a list still on its way is not waited for.
        if (fetchingList_) {
            fetch_->Abort();
            fetchingList_ = false;
            SetFetching(false, QString());
        }
        ShowModeLook();
        File1ValueValidate();
        return;
    }
    ShowModeLook();
    releases_.clear();
    memUpdate->removeRows(0, memUpdate->rowCount());
    Memo1->clear();
    File2->clear();
    if (!UpdateFolderUrl(FBaseUrl)) {
        UpdateListFailed(QStringLiteral("No update list was requested: the update server address UpdateBaseUrl is "
                                        "unset (an http or https address is needed)."));
        return;
    }
    StartUpdateList();
}

void TfrmWizard::File1ValueValidate()
{
    if (rb1File->isChecked()) {
        const QFileInfo file(File1->text());
        filesNext_ = !File1->text().isEmpty() && file.isFile();
    } else if (rb2File->isChecked()) {
        filesNext_ = !Fetching() && !releases_.empty() && TUpdateList::IsServerFileName(File2->text());
    } else {
        filesNext_ = false;
    }
    UpdateButtons();
}

bool TfrmWizard::PageFilesNextButtonClick()
{
    if (rb1File->isChecked()) {
        if (!LoadLocalFirmware())
            return false;
        ClearRunResult();
        return true;
    }
    if (rb2File->isChecked() && !Fetching())
        StartFirmwareDownload();
    return false;   // the download's end moves on once the file has passed the check
}

bool TfrmWizard::LoadLocalFirmware()
{
    const QString name = File1->text();
    const QFileInfo info(name);
    auto fail = [&](const QString& why) {
        memImport.clear();
        FFileValid = false;
        WizardPrompter::Instance().Message(nullptr, QStringLiteral("Error"), why, QMessageBox::Critical);
        return false;
    };
    // The file was there when it was chosen; it may have been deleted or moved since.
    if (!info.exists())
        return fail(QStringLiteral("The file %1 is missing: it was deleted or moved after it was chosen.").arg(name));
    if (!info.isFile())
        return fail(QStringLiteral("The file %1 is not a regular file.").arg(name));
    const bool archive = info.suffix().compare(QStringLiteral("dx"), Qt::CaseInsensitive) == 0;
    const qsizetype cap = archive ? TFirmwareArchive::MaxArchiveBytes : TFirmwareLines::MaxTextBytes;
    if (info.size() > cap)
        return fail(QStringLiteral("The file %1 is larger than %2 bytes.").arg(name).arg(cap));
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(name))
            return fail(QStringLiteral("The file %1 is missing: it was deleted or moved after it was chosen.").arg(name));
        return fail(QStringLiteral("The file %1 cannot be read: %2").arg(name, file.errorString()));
    }
    const QByteArray bytes = file.read(cap + 1);
    if (bytes.size() > cap)
        return fail(QStringLiteral("The file %1 is larger than %2 bytes.").arg(name).arg(cap));
    if (!archive)
        return LoadLines({bytes}, {QString()}, name);
    // The password is read now, from the settings file as it is.
    const TArchiveResult extracted = TFirmwareArchive::Extract(bytes, ReadFirmwareArchivePassword());
    if (!extracted.Error.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(name, extracted.Error));
    return LoadLines(extracted.Entries, extracted.Names, name);
}

bool TfrmWizard::LoadLines(const std::vector<QByteArray>& parts, const std::vector<QString>& sources,
                           const QString& shownName)
{
    lbFileName->SetFullText(shownName);
    TFirmwareLines lines;
    lines.Clear();
    for (size_t i = 0; i < parts.size(); ++i)
        if (!lines.AddPart(parts[i], i < sources.size() ? sources[i] : QString()))
            break;
    lines.Finish();
    FFileValid = lines.Valid();
    if (!FFileValid) {
        memImport.clear();
        FBadLine = lines.BadLine();
        WizardPrompter::Instance().Message(nullptr, QStringLiteral("Error"), lines.RefusalText(shownName),
                                           QMessageBox::Critical);
        return false;
    }
    FBadLine = -1;
    memImport = lines.Lines();
    return true;
}

void TfrmWizard::StartInInternetMode()
{
    if (!UpdateFolderUrl(FBaseUrl)) {
        // No server to ask: the local file, and the reason where the list's state is shown.
        rb1File->setChecked(true);
        rb1FileClick();
        lbDownload->setText(QStringLiteral("No update list was requested: the update server address UpdateBaseUrl "
                                           "is unset (an http or https address is needed)."));
        lbDownload->setStyleSheet(QStringLiteral("color: #b00000"));
        return;
    }
    try {
        rb2File->setChecked(true);
        rb1FileClick();
    } catch (...) {
        rb1File->setChecked(true);
        rb1FileClick();
    }
}

int TfrmWizard::CurrentPage() const { return WizardImport->currentIndex(); }

int TfrmWizard::NextPageFrom(int page) const
{
    if (page == ProgramPage)
        return FSetBaudStep ? SetSpeedPage : -1;
    return page < SetSpeedPage ? page + 1 : -1;
}

int TfrmWizard::PreviousPageFrom(int page) const
{
    const int previous = page - 1;
    if (previous == WelcomePage && !FShowWelcome)
        return -1;   // a disabled page is skipped, and nothing is before it
    return previous;
}

void TfrmWizard::GoToPage(int page)
{
    WizardImport->setCurrentIndex(page);
    if (page == ProgramPage)
        Page1FilesEnterPage();
    if (page == SetSpeedPage)
        Page2FilesPage();
    UpdateButtons();
}

void TfrmWizard::Page1FilesEnterPage()
{
    // Nothing to do beyond the buttons: they follow FSetBaudStep in UpdateButtons.
}

void TfrmWizard::UpdateButtons()
{
    const int page = CurrentPage();
    const bool welcome = page == WelcomePage;
    const bool files = page == FilesPage;
    const bool program = page == ProgramPage;
    const bool setSpeed = page == SetSpeedPage;

    btHelp->setVisible(true);
    btBack->setVisible(!welcome);
    btBack->setEnabled(!welcome && PreviousPageFrom(page) >= 0);
    btNext->setVisible(welcome || files || (program && FSetBaudStep));
    btCancel->setVisible(welcome || files || (program && FSetBaudStep));
    btCancel->setEnabled(true);
    btFinish->setVisible(setSpeed || (program && !FSetBaudStep));
    if (welcome)
        btNext->setEnabled(true);
    else if (files)
        btNext->setEnabled(filesNext_);
    else if (program)
        btNext->setEnabled(FProgrammed);
    btFinish->setEnabled(program ? true : FBaudSet);
    if (ProgrammingRuns())   // a list fetch ending meanwhile must not free the page
        for (auto* button : {btNext, btCancel, btBack, btFinish})
            button->setEnabled(false);
}

void TfrmWizard::NextClicked()
{
    if (CurrentPage() == FilesPage && !PageFilesNextButtonClick())
        return;
    const int next = NextPageFrom(CurrentPage());
    if (next >= 0)
        GoToPage(next);
}

void TfrmWizard::BackClicked()
{
    const int previous = PreviousPageFrom(CurrentPage());
    if (previous >= 0)
        GoToPage(previous);
}

void TfrmWizard::WizardImportFinishButtonClick() { close(); }

bool TfrmWizard::FormCloseQuery()
{
    if (ThreadConnectionRunning())
        return false;   // the set-speed run ends first; its page says so by its hourglass
    if (CurrentPage() == SetSpeedPage && FProgrammed && !FBaudSet) {
        SetReminder(ReminderSetBlinks());
        blinkTimer->start();
        return false;
    }
    return FCanClose;
}

void TfrmWizard::reject()
{
    if (FormCloseQuery())
        QDialog::reject();
}

void TfrmWizard::accept()
{
    if (FormCloseQuery())
        QDialog::accept();
}

void TfrmWizard::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TfrmWizard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        FormHelp();
        return;
    }
    QDialog::keyPressEvent(event);   // Escape reaches reject(), and with it the close rule
}

int TfrmWizard::HelpContext() const { return WizardImport->currentWidget()->property("helpContext").toInt(); }

bool TfrmWizard::FormHelp()
{
    const QString file = QString::fromUtf8(FHelpPath);
    // Said when help is asked for, as the main window does; the context is still handed on.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        WizardPrompter::Instance().Message(this, windowTitle(), QStringLiteral("Help file not found\n") + file,
                                           QMessageBox::Information);
    return WizardOpener::Instance().OpenHelp(file, HelpContext());
}

QString TfrmWizard::ReminderText()
{
    return QStringLiteral("<br><FONT size=\"12\"><P align=\"center\">You must <BLINK><B>remove</b> </BLINK>the "
                          "<BLINK><B>jumper </BLINK></B>and <BLINK><B>restart </BLINK></B>the controller. <br><br>"
                          "<P align=\"center\"><IMG src=\"Prog1.gif\"></P><br>Then select the connection speed and "
                          "click<B> \"Set\"</B>. </FONT></P>");
}

QString TfrmWizard::ReminderSetBlinks()
{
    return QStringLiteral("<br><FONT size=\"12\"><P align=\"center\">You must <B>remove</b> the <B>jumper </B>and "
                          "<B>restart </B>the controller. <br><br><P align=\"center\"><IMG src=\"Prog1.gif\"></P><br>"
                          "Then select the connection speed and click<B><BLINK> \"Set\"</B>. </BLINK></FONT></P>");
}

QString TfrmWizard::ReminderNoBlink()
{
    return QStringLiteral("<br><FONT size=\"12\"><P align=\"center\">You must <B>remove</b> the <B>jumper </B>and "
                          "<B>restart </B>the controller. <br><br><P align=\"center\"><IMG src=\"Prog1.gif\"></P><br>"
                          "Then select the connection speed and click<B> \"Set\"</B>. </FONT></P>");
}

void TfrmWizard::SetReminder(const QString& html)
{
    reminder_ = html;
    blinkOn_ = true;
    ShowReminder();
}

void TfrmWizard::ShowReminder()
{
    HTMLabel2->setHtml(PointSizedFonts(ShownReminder()));
    // The last sentence stands outside the reminder's centred paragraphs and would sit at the
    // left edge under them: the whole reminder is one centred column.
    QTextCursor cursor(HTMLabel2->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    cursor.mergeBlockFormat(centred);
}

QString TfrmWizard::ShownReminder() const
{
    // Qt's rich text has no blinking: the words are shown or painted in the page's white.
    static const QRegularExpression blink(QStringLiteral("<BLINK>(.*?)</BLINK>"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString text = reminder_;
    if (blinkOn_ || !blinkTimer->isActive())
        return text.replace(blink, QStringLiteral("\\1"));
    return text.replace(blink, QStringLiteral("<span style=\"color:#ffffff\">\\1</span>"));
}

void TfrmWizard::BlinkTick()
{
    blinkOn_ = !blinkOn_;
    ShowReminder();
}

void TfrmWizard::Page2FilesPage()
{
    // The words blink only after a successful programming run, until "Set" has run.
    if (FProgrammed && !FBaudSet) {
        SetReminder(ReminderText());
        blinkTimer->start();
    } else {
        blinkTimer->stop();
        SetReminder(ReminderNoBlink());
    }
}

void TfrmWizard::btConnectClick()
{
    if (ThreadConnectionRunning())
        return;
    bool number = false;
    const int baud = cbSetBaud->currentText().toInt(&number, 10);
    connectBaud_ = number ? baud : 19200;
    // The code is read now, from the file as it is, and goes to the worker only.
    const QByteArray code = ReadAccessCode();
    if (!ThreadConnectionBegin(code))
        return;
    if (!ThreadConnection_.Start(FPortPath, connectBaud_, FDownloadBaud, code))
        ThreadConnectionFinish(TInterfaceReset::kStopped);
}

bool TfrmWizard::ThreadConnectionBegin(const QByteArray& accessCode)
{
    // Without a code nothing is sent, and the user may leave: no run can succeed until the
    // settings file holds one.
    if (!ValidResetAccessCode(accessCode)) {
        FBaudSet = true;
        FCanClose = true;
        blinkTimer->stop();
        SetReminder(ReminderNoBlink());
        UpdateButtons();
        WizardPrompter::Instance().Message(nullptr, QStringLiteral("Warning"),
            QStringLiteral("The interface access code is not set, so nothing was sent.\n"
                           "Set AccessCode (4 characters) in section [ProgramParams] of \"%1\".")
                .arg(QFileInfo(QString::fromStdString(SettingsFilePath())).fileName()),
            QMessageBox::Warning);
        return false;
    }
    cbComPortChange();
    FCanClose = false;
    LockSetSpeedPage(true);
    connectCursor_.Set(true);
    return true;
}

void TfrmWizard::ThreadConnectionFinish(int result)
{
    connectCursor_.Set(false);
    FBaudSet = true;
    FCanClose = true;
    blinkTimer->stop();
    SetReminder(ReminderNoBlink());
    LockSetSpeedPage(false);
    const QString port = QString::fromLocal8Bit(FPortPath);
    switch (result) {
    case TInterfaceReset::kDone:
        WizardPrompter::Instance().Message(nullptr, QStringLiteral("Result"),
            QStringLiteral("Congratulations. \nPlease reboot the controller. Now you can use the following Adjustment "
                           "connection: RS232-BIN-") + cbSetBaud->currentText(),
            QMessageBox::Information);
        accept();
        return;
    case TInterfaceReset::kOpenFailed:
        WizardPrompter::Instance().Message(nullptr, QStringLiteral("Error"),
            QStringLiteral("Cannot open COM Port. (%1): %2.\nNothing was sent; the controller keeps its connection "
                           "settings. (result %3)")
                .arg(port, ThreadConnection_.OpenCause())
                .arg(result),
            QMessageBox::Critical);
        break;
    case TInterfaceReset::kNoFrameSet:
        WizardPrompter::Instance().Message(nullptr, QStringLiteral("Error"),
            QStringLiteral("The connection settings were not sent: at no speed could every frame be written to %1. "
                           "The controller may have got part of them. (result %2)")
                .arg(port)
                .arg(result),
            QMessageBox::Critical);
        break;
    default:
        break;   // stopped before anything was sent
    }
}

void TfrmWizard::LockSetSpeedPage(bool locked)
{
    btConnect->setEnabled(!locked);
    cbSetBaud->setEnabled(!locked);
    if (locked) {
        btBack->setEnabled(false);
        btFinish->setEnabled(false);
    } else {
        UpdateButtons();
    }
}

QString TfrmWizard::PointSizedFonts(const QString& html)
{
    // The page's FONT sizes are points; Qt reads a FONT size as the HTML scale of 1 to 7 and
    // would draw size 12 as its largest, pushing "Set" below the page and a status line's cause
    // out of its room.
    static const QRegularExpression size(QStringLiteral("<FONT\\s+size=\"(\\d+)\""),
                                         QRegularExpression::CaseInsensitiveOption);
    QString text = html;
    return text.replace(size, QStringLiteral("<FONT style=\"font-size:\\1pt\""));
}

// ---- The programming run ----

namespace {

// The worker's way to the page: each call carries its text by value and waits until the page
// has shown it.
class TPageReport final : public TBootLoaderReport {
public:
    TPageReport(TBootLoaderThread& thread, std::function<void(QString)> message, std::function<void(QString)> add,
                std::function<void()> step)
        : thread_(thread), message_(std::move(message)), add_(std::move(add)), step_(std::move(step))
    {
    }
    bool ShowMessageText(QString html) override { return thread_.HandOver([this, html] { message_(html); }); }
    bool AddStaticText(QString html) override { return thread_.HandOver([this, html] { add_(html); }); }
    bool StepProgress() override { return thread_.HandOver([this] { step_(); }); }
    bool StepProgressThenShow(QString html) override
    {
        return thread_.HandOver([this, html] {
            step_();
            message_(html);
        });
    }

private:
    TBootLoaderThread& thread_;
    std::function<void(QString)> message_;
    std::function<void(QString)> add_;
    std::function<void()> step_;
};

} // namespace

void TfrmWizard::SetupProgramRun()
{
    ThreadImport_1 = std::make_unique<TBootLoaderThread>(this);
    messageRefresh_ = new QTimer(this);
    messageRefresh_->setSingleShot(true);
    messageRefresh_->setInterval(40);
    connect(messageRefresh_, &QTimer::timeout, this, [this] {
        if (messagePending_) {
            messagePending_ = false;
            ShowStatusLine(FMessage);
            messageRefresh_->start();
        }
    });
    connect(btStart, &QPushButton::clicked, this, &TfrmWizard::btStartClick);
    connect(cbDownloadBaud, &QComboBox::currentIndexChanged, this, &TfrmWizard::cbDownloadBaudChange);
    connect(cbSetBaud, &QComboBox::currentIndexChanged, this, &TfrmWizard::cbDownloadBaudChange);
    cbDownloadBaudChange();
}

bool TfrmWizard::ProgrammingRuns() const { return ThreadImport_1 && ThreadImport_1->Running(); }

void TfrmWizard::cbDownloadBaudChange()
{
    bool ok = false;
    const int baud = cbDownloadBaud->currentText().toInt(&ok, 10);
    FDownloadBaud = ok ? baud : 9600;
}

int TfrmWizard::BuildRegisterCommands()
{
    return BuildLoaderRegisterCommands({edUSEC->text(), edMSECL->text(), edMSECH->text(), edFTCON->text(), edHMSEC->text()},
                                       FLoaderCommands);
}

void TfrmWizard::btStartClick()
{
    if (ProgrammingRuns())
        return;
    Progress->setMinimum(0);
    if (rb1File->isChecked()) {
        if (!LoadLocalFirmware())
            return;
    } else if (!rb2File->isChecked()) {
        return;
    }
    // Nothing goes to the loader unless every command and record can be sent as it must be.
    const int bad = BuildRegisterCommands();
    if (bad >= 0) {
        WizardPrompter::Instance().Message(this, QStringLiteral("Error"),
            QStringLiteral("%1 must be two hexadecimal digits (00 to FF). Nothing was sent.")
                .arg(QString::fromLatin1(kLoaderRegisters[size_t(bad)].Caption)), QMessageBox::Critical);
        return;
    }
    if (memImport.empty()) {
        WizardPrompter::Instance().Message(this, QStringLiteral("Error"),
            QStringLiteral("The firmware has no records to program. Nothing was sent."), QMessageBox::Critical);
        return;
    }
    Progress->setMaximum(int(memImport.size()));
    ThreadImport_1Begin();
    TBootLoaderSettings settings;
    settings.PortPath = FPortPath;
    settings.Baud = DWORD(FDownloadBaud);
    settings.Commands = FLoaderCommands;
    settings.Lines = memImport;
    settings.ReadTimeoutMs = FLoaderReadTimeoutMs;
    ThreadImport_1->Start([this, settings = std::move(settings)]() mutable { return ThreadImport_1Execute(std::move(settings)); },
                          [this](int result) { ThreadImport_1Finish(result); });
}

void TfrmWizard::ThreadImport_1Begin()
{
    FCanClose = false;
    lbStatic->clear();
    BuildRegisterCommands();
    cbComPortChange();
    cbDownloadBaudChange();
    btStart->setEnabled(false);
    Progress->setValue(0);
    for (auto* button : {btNext, btCancel, btBack, btFinish})
        button->setEnabled(false);
    FMessage = QStringLiteral("<FONT  size=\"12\" color=\"#008000\"><P align=\"center\"><b>Initialization...</b></P></FONT>");
    ShowMessageText();
}

int TfrmWizard::ThreadImport_1Execute(TBootLoaderSettings settings)
{
    TPageReport report(
        *ThreadImport_1,
        [this](QString html) {
            FMessage = std::move(html);
            ShowMessageText();
        },
        [this](QString html) {
            FMessage = std::move(html);
            AddStaticText();
        },
        [this] { StepProgress(); });
    runResult_ = RunBootLoader(settings, report, ThreadImport_1->StopRequested());
    return runResult_.Code;
}

void TfrmWizard::ThreadImport_1Finish(int result)
{
    FLastRun = runResult_;
    FLastRun.Code = result;
    FMessage = BootLoaderFinishMessage(FLastRun, FPortPath, ThreadImport_1->ThreadId());
    messageRefresh_->stop();   // the end shows at once
    messagePending_ = false;
    if (result == kLoaderOk) {
        Progress->setValue(Progress->maximum());
        FProgrammed = true;
        btNext->setEnabled(true);
    }
    ShowMessageText();
    FCanClose = true;
    btStart->setEnabled(true);
    for (auto* button : {btCancel, btBack, btFinish})
        button->setEnabled(true);
}

void TfrmWizard::ShowMessageText()
{
    // Shown now, unless it was redrawn a moment ago: then the latest text follows shortly.
    if (messageRefresh_->isActive()) {
        messagePending_ = true;
        return;
    }
    ShowStatusLine(FMessage);
    messageRefresh_->start();
}

void TfrmWizard::ShowStatusLine(const QString& html)
{
    // The heading and its cause are paragraphs; without the rich text's default gap between
    // them both fit the status line's room.
    static const QString close = QStringLiteral("<style>p { margin-top: 0px; margin-bottom: 2px; }</style>");
    lbMessage->setText(html.isEmpty() ? QString() : close + PointSizedFonts(html));
}

void TfrmWizard::ClearRunResult()
{
    messageRefresh_->stop();
    messagePending_ = false;
    FMessage.clear();
    lbMessage->clear();
    lbStatic->clear();
    Progress->setValue(0);
    FLastRun = TBootLoaderResult();
}

void TfrmWizard::AddStaticText()
{
    // Marked up, so an escaped reply is never taken for plain text and shown with its entities.
    lbStatic->append(QStringLiteral("<span>%1</span>").arg(FMessage));
}

void TfrmWizard::StepProgress() { Progress->setValue(Progress->value() + 1); }

void TfrmWizard::SetNetworkTimeout(int milliseconds) { fetch_->SetTimeout(milliseconds); }

bool TfrmWizard::Fetching() const { return fetchingList_ || fetchingFirmware_; }

void TfrmWizard::ShowModeLook()
{
    const bool local = rb1File->isChecked();
    const bool internet = rb2File->isChecked();
    File1->setEnabled(local);
    File1Button->setEnabled(local);
    DBGridEh1->setEnabled(internet && !fetchingFirmware_);
    Memo1->setEnabled(internet);
    const QString back = QString::fromLatin1(internet ? kListOn : kListOff);
    Memo1->setStyleSheet(back);
    DBGridEh1->setStyleSheet(back);
    File2->setStyleSheet(internet ? QStringLiteral("background: white; color: black") : QString());
    rb1File->setText(QStringLiteral("Search file on local computer"));
    rb2File->setText(QStringLiteral("Internet update"));
    for (auto* button : {rb1File, rb2File}) {
        QFont font = button->font();
        font.setBold(button->isChecked());
        button->setFont(font);
    }
    refLabel1->setStyleSheet(local ? QStringLiteral("color: black") : QStringLiteral("color: grey"));
    refLabel2->setStyleSheet(internet ? QStringLiteral("color: black") : QStringLiteral("color: grey"));
}

void TfrmWizard::SetFetching(bool fetching, const QString& status)
{
    if (fetching)
        setCursor(Qt::BusyCursor);   // busy, yet the window answers: Cancel closes it
    else
        unsetCursor();
    lbDownload->setText(status);
    lbDownload->setStyleSheet(QString());
    rb1File->setEnabled(!fetchingFirmware_);
    rb2File->setEnabled(!fetchingFirmware_);
    DBGridEh1->setEnabled(rb2File->isChecked() && !fetchingFirmware_);
    File1ValueValidate();
    if (fetchingFirmware_)
        btBack->setEnabled(false);
}

void TfrmWizard::StartUpdateList()
{
    const auto folder = UpdateFolderUrl(FBaseUrl);
    if (!folder)
        return;
    fetchingFirmware_ = false;
    fetchingList_ = true;
    const QString url = *folder + QStringLiteral("firmware.txt");
    fetch_->Start(url, TUpdateList::MaxListBytes);
    SetFetching(true, QStringLiteral("Reading the update list %1 ...").arg(url));
}

void TfrmWizard::UpdateListFinished(bool ok, const QByteArray& body, const QString& error)
{
    fetchingList_ = false;
    SetFetching(false, QString());
    if (!ok) {
        UpdateListFailed(QStringLiteral("The update list firmware.txt cannot be read: %1.").arg(error));
        return;
    }
    if (TUpdateList::LooksLikeHtml(body)) {
        UpdateListFailed(QStringLiteral("The update server sent a web page instead of the update list firmware.txt."));
        return;
    }
    const TUpdateListResult list = TUpdateList::Parse(body);
    releases_ = list.Rows;
    for (const TUpdateRelease& release : releases_) {
        auto* ver = new QStandardItem;
        ver->setData(release.Ver, Qt::DisplayRole);
        memUpdate->appendRow({ver, new QStandardItem(release.FileName)});
    }
    if (!releases_.empty())
        DBGridEh1->setCurrentIndex(memUpdate->index(0, 0));
    memUpdateAfterScroll();
    if (releases_.empty())
        lbDownload->setText(QStringLiteral("The update list names no release that can be downloaded."));
    else if (list.Skipped > 0)
        lbDownload->setText(QStringLiteral("%1 release(s) of the update list name no usable file and are not shown.")
                                .arg(list.Skipped));
    File1ValueValidate();
    emit FetchFinished();
}

void TfrmWizard::UpdateListFailed(const QString& text)
{
    fetch_->Abort();
    fetchingList_ = false;
    releases_.clear();
    memUpdate->removeRows(0, memUpdate->rowCount());
    // Neither mode stays chosen (their handler does not run): the user picks one again.
    for (auto* button : {rb1File, rb2File}) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
    ShowModeLook();
    // Said on the page, not in a box: the answer comes whenever the server gives it, often
    // before the user has looked at the page, and must not stop the window or its caller.
    SetFetching(false, text);
    lbDownload->setStyleSheet(QStringLiteral("color: #b00000"));
    emit FetchFinished();
}

void TfrmWizard::memUpdateAfterScroll()
{
    const int row = DBGridEh1->currentIndex().row();
    if (row < 0 || row >= static_cast<int>(releases_.size())) {
        Memo1->clear();
        File2->clear();
        return;
    }
    Memo1->setPlainText(releases_[static_cast<size_t>(row)].Description);
    File2->setText(releases_[static_cast<size_t>(row)].FileName);
}

void TfrmWizard::StartFirmwareDownload()
{
    const auto folder = UpdateFolderUrl(FBaseUrl);
    const QString name = File2->text();
    if (!folder || !TUpdateList::IsServerFileName(name))
        return;   // Next is not offered then
    downloadName_ = name;
    const bool archive = name.endsWith(QStringLiteral(".dx"), Qt::CaseInsensitive);
    fetchingList_ = false;
    fetchingFirmware_ = true;
    fetch_->Start(UpdateFileUrl(*folder, name), archive ? TFirmwareArchive::MaxArchiveBytes : TFirmwareLines::MaxTextBytes);
    SetFetching(true, QStringLiteral("Downloading %1 ...").arg(name));
}

void TfrmWizard::FirmwareDownloadFinished(bool ok, const QByteArray& body, const QString& error)
{
    fetchingFirmware_ = false;
    SetFetching(false, QString());
    if (!ok) {
        memImport.clear();
        FFileValid = false;
        WizardPrompter::Instance().Message(this, QStringLiteral("Error"),
            QStringLiteral("The firmware file %1 cannot be downloaded: %2.").arg(downloadName_, error),
            QMessageBox::Critical);
    } else if (CurrentPage() == FilesPage && rb2File->isChecked() && LoadDownloadedFirmware(body, downloadName_)) {
        ClearRunResult();
        GoToPage(NextPageFrom(FilesPage));
    }
    emit FetchFinished();
}

bool TfrmWizard::LoadDownloadedFirmware(const QByteArray& body, const QString& name)
{
    auto fail = [&](const QString& why) {
        memImport.clear();
        FFileValid = false;
        WizardPrompter::Instance().Message(nullptr, QStringLiteral("Error"), why, QMessageBox::Critical);
        return false;
    };
    if (body.isEmpty())
        return fail(QStringLiteral("The downloaded file %1 is empty.").arg(name));
    if (TUpdateList::LooksLikeHtml(body))
        return fail(QStringLiteral("The server sent a web page instead of the firmware file %1.").arg(name));
    if (!name.endsWith(QStringLiteral(".dx"), Qt::CaseInsensitive)) {
        if (body.size() > TFirmwareLines::MaxTextBytes)
            return fail(QStringLiteral("The file %1 is larger than %2 bytes.").arg(name).arg(TFirmwareLines::MaxTextBytes));
        return LoadLines({body}, {QString()}, name);
    }
    // The password is read now, from the settings file as it is.
    const TArchiveResult extracted = TFirmwareArchive::Extract(body, ReadFirmwareArchivePassword());
    if (!extracted.Error.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(name, extracted.Error));
    return LoadLines(extracted.Entries, extracted.Names, name);
}
