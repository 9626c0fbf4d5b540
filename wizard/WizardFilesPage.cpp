// TfrmWizard, the file page: the local file or the Internet update (the update list and the
// chosen release's download), and loading the firmware either way.
#include "wizard/Wizard.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "wizard/ElidedLabel.h"
#include "wizard/FirmwareArchive.h"
#include "wizard/FirmwareDownload.h"
#include "wizard/WizardSeams.h"
#include "wizard/WizardSettings.h"

namespace {

// The update list and its description: white while they are the chosen way, silver while the
// local file is; their text stays black on silver, where the disabled grey could not be read.
const char* const kListOn = "background: white";
// ShowModeLook swaps Memo1 and DBGridEh1 between these two looks as the mode changes;
// BuildFilesPage starts both in the off look because neither radio button is checked yet.
const char* const kListOff = "background: silver; color: black";

} // namespace

// Builds the page with neither mode checked, so File1, its button, File2, Memo1 and the grid all
// start disabled. A single TFirmwareFetch serves both the update list and the firmware download,
// and its signals are routed by the fetchingList_ and fetchingFirmware_ flags.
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
    // An empty result from the dialog, such as a cancel, leaves File1 unchanged. A new path
    // changes File1's text, and its textChanged signal revalidates Next.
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
    // The model is owned by the window, not the page. UpdateListFinished fills one row per
    // release, in the same order as releases_, so grid row i always describes releases_[i].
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
    // StartUpdateList and StartFirmwareDownload each clear the other flag before starting, so at
    // most one handler runs. When neither flag is set, because the fetch was aborted, a late
    // result is dropped.
    connect(fetch_, &TFirmwareFetch::Finished, this, [this](bool ok, const QByteArray& body, const QString& error) {
        if (fetchingFirmware_)
            FirmwareDownloadFinished(ok, body, error);
        else if (fetchingList_)
            UpdateListFinished(ok, body, error);
    });
    // Progress is shown only for a firmware download. A total of zero or less means the size is
    // unknown: for example, 2048 received with a total of -1 shows "Downloading name ... 2048
    // bytes".
    connect(fetch_, &TFirmwareFetch::Progress, this, [this](qint64 received, qint64 total) {
        if (!fetchingFirmware_)
            return;
        lbDownload->setText(total > 0 ? QStringLiteral("Downloading %1 ... %2 of %3 bytes").arg(downloadName_).arg(received).arg(total)
                                      : QStringLiteral("Downloading %1 ... %2 bytes").arg(downloadName_).arg(received));
    });

    connect(File1, &QLineEdit::textChanged, this, &TfrmWizard::File1ValueValidate);
    connect(File2, &QLineEdit::textChanged, this, &TfrmWizard::File1ValueValidate);
    // Both buttons share one handler, which reads the checked state rather than which button was
    // clicked.
    connect(rb1File, &QRadioButton::clicked, this, &TfrmWizard::rb1FileClick);
    connect(rb2File, &QRadioButton::clicked, this, &TfrmWizard::rb1FileClick);
    // A new current row fills Memo1 and File2. The change to File2 then revalidates Next through
    // its textChanged signal.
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

// Switching to the local mode aborts an update-list fetch but keeps rows that have already
// arrived. Every switch to the Internet mode discards the old list and fetches it again.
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
    // Without a usable server address, UpdateListFailed unchecks both modes and shows the reason
    // in red.
    if (!UpdateFolderUrl(FBaseUrl)) {
        UpdateListFailed(QStringLiteral("No update list was requested: the update server address UpdateBaseUrl is "
                                        "unset (an http or https address is needed)."));
        return;
    }
    StartUpdateList();
}

// Next is allowed in the local mode only for a non-empty path to an existing regular file, so a
// folder is refused. In the Internet mode it needs no fetch in progress, a non-empty list and a
// server file name in File2. With neither mode checked, as after UpdateListFailed, Next is
// refused.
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

// Returns whether the wizard moves on now. The local file loads at once. In the Internet mode this
// only starts the download and returns false; FirmwareDownloadFinished moves on later. A second
// Next during a fetch starts nothing.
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

// The checks run in order: the file exists, it is a regular file, its size is within the cap for
// its kind, it opens, and then its lines or archive entries load. Every failure clears memImport
// and FFileValid, so nothing from an earlier load survives.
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
    // QFileInfo::suffix takes the text after the last dot. For example, "fw.DX" is treated as an
    // archive, while "fw.hex" or "fw.dx.bak" is read as text.
    const bool archive = info.suffix().compare(QStringLiteral("dx"), Qt::CaseInsensitive) == 0;
    const qsizetype cap = archive ? TFirmwareArchive::MaxArchiveBytes : TFirmwareLines::MaxTextBytes;
    if (info.size() > cap)
        return fail(QStringLiteral("The file %1 is larger than %2 bytes.").arg(name).arg(cap));
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        // Checking existence again tells a file removed since the size check apart from one that
        // cannot be read.
        if (!QFileInfo::exists(name))
            return fail(QStringLiteral("The file %1 is missing: it was deleted or moved after it was chosen.").arg(name));
        return fail(QStringLiteral("The file %1 cannot be read: %2").arg(name, file.errorString()));
    }
    // Reading one byte past the cap catches a file that grew after the size check: cap + 1 bytes
    // come back and are refused.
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

// Each part goes to TFirmwareLines, paired with the source name at the same index (empty when
// sources is shorter), and the loop stops at the first part it refuses. lbFileName shows the name
// even when the load is refused. On success, FBadLine returns to -1 and memImport is replaced as a
// whole.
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

// When no server address is set, the page falls back to the local mode and shows the reason in
// red. Otherwise it opens in the Internet mode, and if that throws, it falls back to the local
// mode.
void TfrmWizard::StartInInternetMode()
{
    if (!UpdateFolderUrl(FBaseUrl)) {
        // No server to ask: the local file, and the reason where the list's state is shown.
        rb1File->setChecked(true);
        // setChecked does not emit clicked, so the handler is called directly to apply the mode.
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

void TfrmWizard::SetNetworkTimeout(int milliseconds) { fetch_->SetTimeout(milliseconds); }

// This is true during either kind of fetch. File1ValueValidate uses it to hold Next, and
// PageFilesNextButtonClick uses it to avoid starting a second download.
bool TfrmWizard::Fetching() const { return fetchingList_ || fetchingFirmware_; }

// The grid stays disabled during a firmware download, so the chosen release cannot change before
// its file arrives. The checked mode's label is drawn in bold; with neither mode checked, every
// input is disabled and shown in the off look.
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

// Callers set fetchingList_ and fetchingFirmware_ before calling this, because it reads them. It
// also resets lbDownload's style, so a red error colour must be applied after this call. Both mode
// buttons and Back are disabled only while a firmware file is downloading.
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

// The list's address is the folder address with "firmware.txt" appended directly. The body is
// capped at TUpdateList::MaxListBytes.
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

// The flag is cleared before SetFetching so that the controls unlock. A page of HTML counts as a
// failure even when the fetch itself succeeded.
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
        // The version is stored as display data rather than as item text, so the grid shows and
        // compares it as its own type.
        ver->setData(release.Ver, Qt::DisplayRole);
        memUpdate->appendRow({ver, new QStandardItem(release.FileName)});
    }
    if (!releases_.empty())
        DBGridEh1->setCurrentIndex(memUpdate->index(0, 0));
    // Called directly, because with an empty list no row change occurs to fill or clear Memo1 and
    // File2.
    memUpdateAfterScroll();
    if (releases_.empty())
        lbDownload->setText(QStringLiteral("The update list names no release that can be downloaded."));
    else if (list.Skipped > 0)
        lbDownload->setText(QStringLiteral("%1 release(s) of the update list name no usable file and are not shown.")
                                .arg(list.Skipped));
    File1ValueValidate();
    emit FetchFinished();
}

// An auto-exclusive button that is checked ignores setChecked(false), which is why exclusivity is
// switched off around each uncheck. SetFetching runs before the red style is applied because it
// clears the style.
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

// The row is checked against releases_, so an invalid index (-1 when the list is empty) clears
// both the description and the file name.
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

// downloadName_ holds the name for the progress text, the messages and the check of the file once
// it arrives. The size cap follows the same suffix rule as for local files.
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

// A successful body is loaded only while the Internet mode is still chosen on the file page;
// otherwise it is dropped. A failed download clears any firmware loaded earlier.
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

// The checks match those for a local file, but run on memory: an empty body is refused first, then
// an HTML page, then a text file over MaxTextBytes. Archives are extracted with the password as it
// is read at this moment.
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
