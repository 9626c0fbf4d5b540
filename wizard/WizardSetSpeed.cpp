// TfrmWizard, the set-speed page: the reminder and its blinking, and "Set" with the interface
// reset worker.
#include "wizard/Wizard.h"

#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>

#include "device/enum/EnumSerial.h"
#include "wizard/WizardSeams.h"
#include "wizard/WizardSettings.h"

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
    case TInterfaceReset::kSpeedRefused: {
        const TFrameSetsSent refusal = ThreadConnection_.Refusal();
        WizardPrompter::Instance().Message(nullptr, QStringLiteral("Error"),
            QStringLiteral("Setting %1 to %2 baud failed: %3.\n%4 (result %5)")
                .arg(port)
                .arg(refusal.RefusedSpeed)
                .arg(QString::fromStdString(refusal.Cause),
                     refusal.AnySent ? QStringLiteral("Sending stopped there; the controller may have got part of the "
                                                      "connection settings.")
                                     : QStringLiteral("Nothing was sent; the controller keeps its connection settings."))
                .arg(result),
            QMessageBox::Critical);
        break;
    }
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
