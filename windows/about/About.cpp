/*
 * Builds and runs the About dialog. The constructor lays out a rich-text label and an Ok button
 * and wires the label's links and the update check. FormCreate then copies the version record,
 * fills the label and starts the check against the server address read from the settings. When the
 * check finishes, the label is rebuilt and gains an update link only if the listed version
 * compares greater than the running one. Following that link creates a downloader and borrows the
 * shared progress box; tag_ stays 1 until DownloaderTerminated or StopWork resets it and hands the
 * progress box back to its previous parent.
 */
#include "windows/about/About.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

#include "app/common/FileNames.h"
#include "app/common/HelpLayer.h"
#include "app/common/IniFile.h"
#include "app/common/Opener.h"
#include "app/common/ProgramGlobals.h"
#include "app/common/Prompter.h"
#include "app/common/WindowLinks.h"
#include "windows/about/TUpdateCheck.h"
#include "windows/about/TUpdateList.h"
#include "windows/about/UpdateUrls.h"
#include "windows/progress/uProgress.h"

namespace {
// Help context passed to FormHelp when F1 is pressed in the dialog.
constexpr int kAboutHelpContext = 1047;
// Settings section that holds the update server address and the contact lines.
const QString kParams = QStringLiteral("ProgramParams");

// One "name: value" line; the value starts 100 pixels in, as the label's indents put it.
QString Row(const QString& name, const QString& value, bool boldName = false)
{
    Q_UNUSED(boldName);
    return QStringLiteral("<tr><td width=\"100\">%1</td><td><b>%2</b></td></tr>").arg(name.toHtmlEscaped(), value.toHtmlEscaped());
}

// Links in the colour that reads on the dark picture.
QString Link(const QString& target, const QString& text)
{
    // Only the target is escaped here; the text goes in as given, so callers pass text that is
    // already escaped or deliberately marked up.
    return QStringLiteral("<a href=\"%1\" style=\"color:#ffe27a\">%2</a>").arg(target.toHtmlEscaped(), text);
}

// A 3-point-high spacer row that separates the pairs of rows in the table.
QString Gap()
{
    return QStringLiteral("<tr><td colspan=\"2\" style=\"font-size:3pt\">&nbsp;</td></tr>");
}

bool IsContactUrl(const QString& target)
{
    const QString lower = target.toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))
           || lower.startsWith(QLatin1String("mailto:"));
}
} // namespace

TAboutBox::TAboutBox(TMainLink& main, const TVersionInfo& version, QWidget* parent)
    : QDialog(parent), main_(main), version_(version)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    // A fixed-size dialog with only a title and a close button; the coordinates in paintEvent and
    // in the child geometries below assume the 499 x 319 size.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(499, 319);

    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    // The text reaches to the foot of the box, so the offer below the contact lines is never cut.
    label->setGeometry(232, 80, 259, 232);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label is transparent so the gradient from paintEvent shows behind the white text.
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    QFont small = label->font();
    // Scales the font to 85%, e.g. 9 points becomes 7.65, so the rows fit the 259-pixel-wide
    // label.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    // Links are not opened by the label itself: every anchor goes through labelAnchorClick, which
    // handles the internal UPDATE anchor and passes on only http, https and mailto targets.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(label, &QLabel::linkActivated, this, &TAboutBox::labelAnchorClick);

    OKButton = new QPushButton(QStringLiteral("Ok"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(24, 278, 75, 25);
    // As the default button, Ok takes Enter unless a link holds the focus.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // The checker is a child of the dialog and is deleted with it. Finished is connected before
    // FormCreate calls Start, so no result reported after Start is missed.
    check_ = new TUpdateCheck(this);
    connect(check_, &TUpdateCheck::Finished, this, &TAboutBox::UpdateCheckFinished);
    FormCreate();
}

TAboutBox::~TAboutBox()
{
    // A download that still runs is cancelled, its thread joined and its partial file removed.
    delete downloader_;
    downloader_ = nullptr;
    // The progress box outlives this box: its owner keeps using it.
    if (progress_) {
        // Clears the close guard set in SetProgressBox, whose lambda captures this and must not
        // run once the dialog is gone.
        progress_->SetCanClose({});
        ReturnProgressBox();
    }
}

void TAboutBox::SetProgressBox(TfrmProgressBox* box)
{
    // progress_ is a QPointer: if the progress box is destroyed elsewhere, it reads as null and
    // every later use is skipped.
    progress_ = box;
    if (progress_) {
        // The progress box may close only while no download runs (tag_ 0).
        progress_->SetCanClose([this] { return tag_ == 0; });
        // Cancel in the progress box only asks the downloader to stop; the end still arrives
        // through DownloaderTerminated.
        connect(progress_, &TfrmProgressBox::CancelRequested, this, &TAboutBox::CancelDownload);
    }
}

void TAboutBox::FormCreate()
{
    FProgramPath = QCoreApplication::applicationFilePath();
    // Without a file version, the label stays empty, the main window's caption is unchanged and no
    // update check is started.
    if (version_.FileVersion.isEmpty()) {
        Prompter::Instance().Message(parentWidget(), QStringLiteral("Внимание!"),
                                     QStringLiteral("Информация о версии программы не включена в сборку."),
                                     QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    ProductName = version_.ProductName;
    InternalName = version_.InternalName;
    FileVersion = version_.FileVersion;
    LegalCopyright = version_.LegalCopyright;
    CompanyName = version_.CompanyName;
    FileDescription = version_.FileDescription;
    Comments = version_.Comments;
    LegalTrademarks = version_.LegalTrademarks;
    if (QWidget* window = main_.MainWindow())
        window->setWindowTitle(QStringLiteral("KR7700 Yelstro ") + FileVersion);

    SetLabelText();
    // The server's address is read from the settings file as it is now, so a value the user
    // has just put there counts.
    const IniFile settings(main_.Settings().FileName());
    UpdateBaseUrl = settings.ReadString(kParams, QStringLiteral("UpdateBaseUrl"), QString()).trimmed();
    if (UpdateBaseUrl.endsWith(u'/'))
        UpdateBaseUrl.chop(1);
    // The check starts with whatever address the settings give; its result comes back through
    // UpdateCheckFinished.
    check_->Start(UpdateBaseUrl);
}

bool TAboutBox::UseAltUpdateFolder() const
{
    // The checker decides which server folder StartDownload appends.
    return check_->UseAltUpdateFolder();
}

void TAboutBox::UpdateCheckFinished()
{
    const TUpdateList& list = check_->List();
    // The remote version and the file name are kept even when nothing is offered.
    remoteVersion_ = list.VersionText;
    UpdateFileName = list.FileName;
    // CompareVersions yields an optional value. The offer needs the list to be offerable and the
    // result present and positive, e.g. "1.4.2" against a running "1.4.1"; an empty result,
    // whatever its cause, means no offer.
    const auto newer = CompareVersions(list.VersionText, FileVersion);
    offer_ = list.Offerable() && newer && *newer > 0;
    // Rebuilding only when FormCreate found a version keeps the label empty when the version
    // record is missing.
    if (!FileVersion.isEmpty())
        SetLabelText();
}

void TAboutBox::SetLabelText()
{
    QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
    html += Row(QStringLiteral("Product:"), ProductName) + Row(QStringLiteral("Internal Name:"), InternalName) + Gap();
    html += Row(QStringLiteral("Version:"), FileVersion) + Row(QStringLiteral("Copyright:"), LegalCopyright) + Gap();
    html += Row(QStringLiteral("Company:"), CompanyName) + Row(QStringLiteral("Trademark:"), LegalTrademarks) + Gap();
    html += Row(QStringLiteral("Description:"), FileDescription) + Row(QStringLiteral("Comments:"), Comments) + Gap();
    html += Row(QStringLiteral("Date:"), BuildDateText());
    html += QStringLiteral("</table>");

    // The maker's contact lines are settings; a line that is not set is left out.
    const IniFile settings(main_.Settings().FileName());
    // Both contact keys are read afresh from the settings file each time the label is rebuilt.
    for (const char* key : {"ContactLink1", "ContactLink2"}) {
        const QString link = settings.ReadString(kParams, QString::fromLatin1(key), QString()).trimmed();
        // Only http and https values are shown here. A mailto value is refused, so a mail link
        // comes only from ContactMail.
        if (!link.isEmpty() && IsContactUrl(link) && !link.toLower().startsWith(QLatin1String("mailto:")))
            html += QStringLiteral("<br>") + Link(link, link.toHtmlEscaped());
    }
    const QString mail = settings.ReadString(kParams, QStringLiteral("ContactMail"), QString()).trimmed();
    // An address with control characters or a '?' is skipped, so the setting cannot add query
    // parts such as a subject or body to the mailto link.
    if (!mail.isEmpty() && !HasControlCharacters(mail) && !mail.contains(u'?'))
        html += QStringLiteral("<br>Error reports: ") + Link(QStringLiteral("mailto:") + mail, mail.toHtmlEscaped());

    // The link's target is the internal UPDATE anchor. The version text is escaped before it is
    // put in bold, because Link does not escape its text.
    if (offer_)
        html += QStringLiteral("<br><br>Available version: ")
                + Link(QStringLiteral("UPDATE"), QStringLiteral("<b>%1</b>").arg(remoteVersion_.toHtmlEscaped()));
    else
        html += QStringLiteral("<br>");
    label->setText(html);
}

void TAboutBox::labelAnchorClick(const QString& anchor)
{
    // A clicked link keeps the label's keyboard focus, and Enter would follow it again (a second
    // download): Enter means Ok once a link has been followed.
    OKButton->setFocus(Qt::OtherFocusReason);
    // offer_ is tested again, so an UPDATE anchor does nothing while no newer version is offered.
    if (anchor == QLatin1String("UPDATE")) {
        if (offer_)
            StartDownload();
        return;
    }
    // The mailto link built from ContactMail passes here too; anything else is ignored.
    if (IsContactUrl(anchor))
        Opener::Instance().OpenUrl(anchor);
}

void TAboutBox::TakeProgressBox()
{
    // This box is modal, and a modal box lets only its own windows take input: the progress box
    // belongs to this box while the download runs, so its Cancel works while this box is open.
    if (!progress_ || progress_->parentWidget() == this)
        return;
    progressHome_ = progress_->parentWidget();
    // Passing the current window flags keeps the progress box a separate window; setParent without
    // flags would clear them and embed it as a child widget.
    progress_->setParent(this, progress_->windowFlags());
}

void TAboutBox::ReturnProgressBox()
{
    // Only a box this dialog took is handed back. If its former owner has been deleted,
    // progressHome_ reads as null and the box becomes a parentless window.
    if (!progress_ || progress_->parentWidget() != this)
        return;
    progress_->setParent(progressHome_, progress_->windowFlags());
}

void TAboutBox::StartDownload()
{
    // A second click while the installer is coming starts nothing: it would write the same file.
    if (tag_ == 1)
        return;
    Prompter& prompts = Prompter::Instance();
    // Without a usable base address or an installer name from the list, nothing happens and no
    // message is shown.
    const auto base = NormalizeUpdateBaseUrl(UpdateBaseUrl);
    if (!base || UpdateFileName.isEmpty())
        return;
    // The installer goes into the folder of InstallLogPath.
    if (InstallLogPath.isEmpty()) {
        prompts.Message(this, QString::fromUtf8(kProgramTitle),
                        QStringLiteral("The installer cannot be downloaded: the program has no data folder for it."),
                        QMessageBox::Critical, QMessageBox::Ok);
        return;
    }
    const QString folder = QFileInfo(InstallLogPath).absolutePath();
    // The name from the server's list is encoded as a path segment before it is appended after the
    // base address and the chosen update folder.
    const QString url = *base + QString::fromLatin1(UseAltUpdateFolder() ? kUpdateFolderAlt : kUpdateFolder)
                        + EncodePathSegment(UpdateFileName);

    // The raw pointer is owned here until it is stored in downloader_; before that, every failure
    // deletes it locally.
    auto* downloader = new TDownloader;
    downloader->SetURL(url);
    downloader->SetFolder(folder);
    downloader->SetLimits(limits_);
    // This is rejected before tag_ is set, so the dialog stays at rest without a message.
    if (!downloader->HasUsableFileName()) {
        delete downloader;
        return;
    }
    tag_ = 1;
    FDownloadTarget = QStringLiteral("\"%1/%2\"").arg(folder, downloader->FileName());
    // The state object is shared by the progress box and the downloader; the worker records the
    // finished file's path in it.
    auto state = std::make_shared<TDownloadState>();
    if (progress_) {
        TakeProgressBox();
        progress_->SetCaptionText(url + QStringLiteral("\nTo file:") + FDownloadTarget);
        progress_->SetDownloadState(state);
        if (!progress_->isVisible()) {
            progress_->show();
            progress_->SetProgressMaximum(0);
            progress_->SetProgressPosition(0);
        }
    }
    downloader_ = downloader;
    // Connected before Start, so an end reported at any point after starting is caught.
    connect(downloader_, &TDownloader::Terminated, this, &TAboutBox::DownloaderTerminated);
    // Progress messages go to the main window, or to the application object when there is none.
    QObject* notify = main_.MainWindow() ? static_cast<QObject*>(main_.MainWindow()) : QCoreApplication::instance();
    // A failed start is reported through DownloaderTerminated, like any other end, so tag_, the
    // progress box and DownloadEnded are all handled in one place.
    if (!downloader_->Start(notify, state)) {
        delete downloader_;
        downloader_ = nullptr;
        DownloaderTerminated(false, false, QStringLiteral("the download could not be started"));
    }
}

void TAboutBox::CancelDownload()
{
    // This only asks the downloader to stop; tag_ stays 1 until Terminated arrives.
    if (downloader_)
        downloader_->Cancel();
}

void TAboutBox::StopWork()
{
    // Unlike DownloaderTerminated, this path shows no message and emits no DownloadEnded.
    if (!downloader_)
        return;
    // Deleting the downloader cancels and joins its thread; the end it had queued goes with it.
    delete downloader_;
    downloader_ = nullptr;
    tag_ = 0;
    if (progress_ && progress_->isVisible())
        progress_->close();
    ReturnProgressBox();
}

void TAboutBox::DownloaderTerminated(bool ok, bool cancelled, const QString& reason)
{
    tag_ = 0;
    if (downloader_) {
        // deleteLater, because this slot runs from the downloader's own Terminated signal, and
        // deleting the sender while it emits would destroy it mid-call.
        downloader_->deleteLater();
        downloader_ = nullptr;
    }
    if (progress_ && progress_->isVisible())
        progress_->close();
    ReturnProgressBox();
    // A cancel is silent. A failure message is parented to the dialog when it is shown, otherwise
    // to the dialog's owner.
    if (!ok && !cancelled)
        Prompter::Instance().Message(isVisible() ? static_cast<QWidget*>(this) : parentWidget(),
                                     QString::fromUtf8(kProgramTitle),
                                     QStringLiteral("The installer was not downloaded: %1.").arg(reason),
                                     QMessageBox::Critical, QMessageBox::Ok);
    // Emitted last, so receivers see tag_ 0 and the progress box already back with its owner.
    emit DownloadEnded(ok, cancelled, reason);
}

bool TAboutBox::FormHelp(int context)
{
    // A non-zero result from ShowContext counts as success.
    return HelpLayer::Instance().ShowContext(context, main_.MainWindow()) != 0;
}

bool TAboutBox::event(QEvent* event)
{
    // F1 is caught in event(), before any key handler runs; returning true consumes it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        FormHelp(kAboutHelpContext);
        return true;
    }
    return QDialog::event(event);
}

void TAboutBox::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    // The box's own picture: a deep blue field with the two plates of a Peltier module, the
    // warm side above the cold one, and the product's name on the left.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A diagonal gradient from the top-left corner to the bottom-right corner.
    QLinearGradient sky(0, 0, width(), height());
    sky.setColorAt(0, QColor(12, 40, 92));
    sky.setColorAt(1, QColor(4, 14, 38));
    p.fillRect(rect(), sky);

    const QRectF warm(36, 96, 150, 22);
    const QRectF cold(36, 170, 150, 22);
    QLinearGradient warmFill(warm.topLeft(), warm.bottomLeft());
    warmFill.setColorAt(0, QColor(255, 150, 80));
    warmFill.setColorAt(1, QColor(200, 60, 30));
    QLinearGradient coldFill(cold.topLeft(), cold.bottomLeft());
    coldFill.setColorAt(0, QColor(120, 200, 255));
    coldFill.setColorAt(1, QColor(40, 110, 200));
    p.setPen(Qt::NoPen);
    p.setBrush(warmFill);
    p.drawRoundedRect(warm, 3, 3);
    p.setBrush(coldFill);
    p.drawRoundedRect(cold, 3, 3);
    // Seven 12-pixel pillars on a 20-pixel step: x runs from 44 to 164, so the last pillar ends at
    // 176, inside the plates' 36..186. They span y 118..170, from the warm plate's bottom (96 +
    // 22) to the cold plate's top, with alternate shades.
    for (int i = 0; i < 7; ++i) {
        const qreal x = 44 + i * 20;
        p.setBrush(i % 2 ? QColor(90, 90, 110) : QColor(160, 160, 180));
        p.drawRect(QRectF(x, 118, 12, 52));
    }
    p.setPen(QColor(255, 255, 255, 220));
    QFont title = font();
    // The title is drawn at 1.6 times the dialog's font size, in bold.
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRectF(20, 18, 460, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("KR7700 Yelstro"));
    p.setPen(QColor(190, 210, 240));
    QFont small = font();
    p.setFont(small);
    p.drawText(QRectF(22, 52, 460, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Two-channel TEC controller set-up and service"));
}
