// TfrmWizard: the window, the layout of its pages, moving between them, closing and help.
#include "wizard/Wizard.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "wizard/BootLoaderThread.h"
#include "wizard/ElidedLabel.h"
#include "wizard/WizardPicture.h"
#include "wizard/WizardSeams.h"

namespace {

// Must match the img src in kWelcomeText; htmlView registers the drawn picture under this name.
const QString kPicture = QStringLiteral("Prog1.gif");

const char* const kWelcomeText =
    "<ol style=\"margin-left:20px\">"
    "<li>&#9;Device is not switched ON!</li>"
    "<li>&#9;Place jumper to mentioned connector (XP9 of KR7701)</li>"
    "<li>&#9;Connect cable RS232 to free COM port of PC.</li>"
    "<li>&#9;Connect cable RS232 to XP10 of KR7701.</li>"
    "</ol>"
    "<p align=\"center\"><img src=\"Prog1.gif\"></p>"
    "<p align=\"center\">Place<B> jumper</B> to mentioned connector (with wire between contacts 1 and 3).</p>";

// Fills both the download-speed and the set-speed lists.
const QStringList kBauds = {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                            QStringLiteral("57600"), QStringLiteral("115200")};

QTextBrowser* htmlView(QWidget* parent, const QString& name)
{
    auto* view = new QTextBrowser(parent);
    view->setObjectName(name);
    // With links not opened, a click on a link leaves the view's text as it is.
    view->setOpenLinks(false);
    view->setFrameShape(QFrame::NoFrame);
    // Pictures named in the texts resolve to the wizard's own drawing.
    view->document()->addResource(QTextDocument::ImageResource, QUrl(kPicture), DrawJumperPicture());
    return view;
}

// The validator accepts zero to two hex digits, so the field may be left empty.
QLineEdit* hexEdit(QWidget* parent, const QString& name, const QString& value)
{
    auto* edit = new QLineEdit(value, parent);
    edit->setObjectName(name);
    edit->setMaxLength(2);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), edit));
    // textEdited comes only from user edits, and setText does not emit it, so uppercasing here
    // cannot loop. The cursor is put back because setText moves it to the end.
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
    // Not auto-default, so Enter in a field does not press whichever button has focus.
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
    // Removes the title-bar "?" button; help comes from the Help button and F1.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    WizardImport = new QStackedWidget(this);
    WizardImport->setObjectName(QStringLiteral("WizardImport"));
    // The order of addWidget fixes the indices CurrentPage returns. NextPageFrom steps by page +
    // 1, so the pages must stay in wizard order.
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

    // Started only by FormCloseQuery when a close is refused on the set-speed page; FormCreate
    // stops it.
    blinkTimer = new QTimer(this);
    blinkTimer->setInterval(500);
    connect(blinkTimer, &QTimer::timeout, this, &TfrmWizard::BlinkTick);

    // Runs after every page and button exists, since FormCreate and GoToPage use them. Starting on
    // the welcome page holds even when the welcome page is off; SetOptions and FormShow move on
    // from it.
    FormCreate();
    GoToPage(WelcomePage);
}

TfrmWizard::~TfrmWizard() = default;

QWidget* TfrmWizard::BuildWelcomePage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("JvWizardWelcomePage1"));
    // Read back by HelpContext for whichever page is current.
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
    // The toggled connection is made after setChecked(false), so the handler is called once by
    // hand to match the unchecked box.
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
    // lbMessage wraps its words, so the text fits the width and only vertical scrolling is needed.
    messageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageArea->setWidget(lbMessage);
    // Both backgrounds are left unfilled so the status line shows the page's own background.
    messageArea->viewport()->setAutoFillBackground(false);
    lbMessage->setAutoFillBackground(false);
    QFont heading = font();
    heading.setPointSize(12);
    heading.setBold(true);
    // Example: a heading line spacing of 20 and a body line spacing of 13 give 20 + 2 × 13 + 6 =
    // 52 pixels.
    messageArea->setFixedHeight(QFontMetrics(heading).lineSpacing() + 2 * fontMetrics().lineSpacing() + 6);
    Progress = new QProgressBar(page);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setValue(0);

    auto* columns = new QHBoxLayout;
    columns->addWidget(settings);
    // The settings column keeps its natural width; the info column takes the rest.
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
    // Finished is emitted on this object's thread, so ThreadConnectionFinish runs on the GUI
    // thread.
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
    // Set only here, at the first show.
    FCanClose = true;
    // Repeats the skip made in SetOptions, for a case where the welcome page is current again when
    // the window first shows.
    if (!FShowWelcome && CurrentPage() == WelcomePage)
        GoToPage(FilesPage);
    UpdateButtons();
}

void TfrmWizard::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // showEvent comes again after the window is hidden or minimised and shown again; shown_ makes
    // FormShow run once.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

// Called after the constructor has already gone to the welcome page, so turning the welcome page
// off moves straight to the file page.
void TfrmWizard::SetOptions(bool setBaudStep, bool showWelcome, const QByteArray& helpPath)
{
    FSetBaudStep = setBaudStep;
    FShowWelcome = showWelcome;
    FHelpPath = helpPath;
    if (!FShowWelcome && CurrentPage() == WelcomePage)
        GoToPage(FilesPage);
}

int TfrmWizard::CurrentPage() const { return WizardImport->currentIndex(); }

// -1 means there is no next page. Example: from the program page, the set-speed page follows only
// when the step was asked for and this run programmed the flash. From the set-speed page there is
// nothing after it.
int TfrmWizard::NextPageFrom(int page) const
{
    if (page == ProgramPage)   // the jumper reminder is for a flash that was programmed whole
        return FSetBaudStep && FProgrammed ? SetSpeedPage : -1;
    return page < SetSpeedPage ? page + 1 : -1;
}

// With the welcome page off, the file page has nothing before it, so Back stays disabled there.
int TfrmWizard::PreviousPageFrom(int page) const
{
    const int previous = page - 1;
    if (previous == WelcomePage && !FShowWelcome)
        return -1;   // a disabled page is skipped, and nothing is before it
    return previous;
}

void TfrmWizard::GoToPage(int page)
{
    // The enter hooks run after the switch, and UpdateButtons runs last, so both see the new page.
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
    // Next and Cancel show on the program page only when the set-speed step follows it; otherwise
    // Finish takes their place. Example: with the step off, the program page shows Finish, always
    // enabled, and no Next.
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
    // On the set-speed page, Finish waits until the speed has been set.
    btFinish->setEnabled(program ? true : FBaudSet);
    if (ProgrammingRuns())   // a list fetch ending meanwhile must not free the page
        for (auto* button : {btNext, btCancel, btBack, btFinish})
            button->setEnabled(false);
}

void TfrmWizard::NextClicked()
{
    // Leaving the file page needs PageFilesNextButtonClick to agree; false keeps the wizard where
    // it is.
    if (CurrentPage() == FilesPage && !PageFilesNextButtonClick())
        return;
    const int next = NextPageFrom(CurrentPage());
    // On the program page before a successful run, next is -1 and nothing happens.
    if (next >= 0)
        GoToPage(next);
}

void TfrmWizard::BackClicked()
{
    const int previous = PreviousPageFrom(CurrentPage());
    if (previous < 0)
        return;
    // Whatever the file page loads next is a file no run has programmed yet.
    if (previous == FilesPage)
        FProgrammed = false;
    GoToPage(previous);
}

// Goes through close(), so closeEvent and FormCloseQuery decide whether the window really closes.
void TfrmWizard::WizardImportFinishButtonClick() { close(); }

// The one gate for every way out: Cancel and Escape through reject(), accept(), and Finish and the
// title bar through closeEvent.
bool TfrmWizard::FormCloseQuery()
{
    if (ThreadConnectionRunning())
        return false;   // the set-speed run ends first; its page says so by its hourglass
    // Every refused close sets the reminder again and restarts the blinking.
    if (CurrentPage() == SetSpeedPage && FProgrammed && !FBaudSet) {
        SetReminder(ReminderSetBlinks());
        blinkTimer->start();
        return false;
    }
    return FCanClose;
}

void TfrmWizard::reject()
{
    // Overridden so Cancel and Escape obey the same close rule as the title bar.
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
    // F1 is handled before QDialog sees the key.
    if (event->key() == Qt::Key_F1) {
        FormHelp();
        return;
    }
    QDialog::keyPressEvent(event);   // Escape reaches reject(), and with it the close rule
}

// A page without the property would give 0; each of the four pages sets one.
int TfrmWizard::HelpContext() const { return WizardImport->currentWidget()->property("helpContext").toInt(); }

bool TfrmWizard::FormHelp()
{
    const QString file = QString::fromUtf8(FHelpPath);
    // Said when help is asked for, as the main window does; the context is still handed on.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        WizardPrompter::Instance().Message(this, windowTitle(), QStringLiteral("Help file not found\n") + file,
                                           QMessageBox::Information);
    // The returned result is ignored both by the button connection and by the F1 handler.
    return WizardOpener::Instance().OpenHelp(file, HelpContext());
}
