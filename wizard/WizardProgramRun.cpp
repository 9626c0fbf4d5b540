// TfrmWizard, the programming page: the port and speeds, Start, the boot-loader worker and its
// hand-overs to the page.
#include "wizard/Wizard.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTimer>

#include "device/enum/EnumSerial.h"
#include "wizard/BootLoaderThread.h"
#include "wizard/WizardSeams.h"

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
    // Until this run ends well the flash may hold anything: an earlier success no longer counts.
    FProgrammed = false;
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
    FProgrammed = false;
}

void TfrmWizard::AddStaticText()
{
    // Marked up, so an escaped reply is never taken for plain text and shown with its entities.
    lbStatic->append(QStringLiteral("<span>%1</span>").arg(FMessage));
}

void TfrmWizard::StepProgress() { Progress->setValue(Progress->value() + 1); }
