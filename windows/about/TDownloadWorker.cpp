/*
 * Downloads one installer and its detached signature, checks the pair and puts the installer in
 * place under its final name. Execute creates the network manager and the folder. StartInstaller
 * streams the body into a .part file; when that reply ends, StartSignature fetches the same URL
 * with ".sig" appended. SignatureFinished writes the signature, has InstallerCheck accept the pair
 * and renames the .part file. Progress reaches notifyWindow_ as posted MSG_DOWNLOAD_PROGRESS
 * messages (0 begin, 1 position, 2 end), and Finish emits the outcome through Done. Fail and Abort
 * share one teardown: they set aborting_, detach and abort the current reply, remove the .part and
 * .sig files and finish, and finished_ turns any later call into a no-op.
 */
#include "windows/about/TDownloadWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include "app/common/AppEvents.h"
#include "app/common/AtomicFile.h"
#include "app/common/InstallerCheck.h"
#include "windows/about/UpdateUrls.h"

// Only stores its arguments; nothing touches the network or the disk until Execute.
TDownloadWorker::TDownloadWorker(QString url, QString folder, QString fileName, TDownloadLimits limits,
                                 QObject* notifyWindow, std::shared_ptr<TDownloadState> state)
    : url_(std::move(url)),
      folder_(std::move(folder)),
      fileName_(std::move(fileName)),
      limits_(limits),
      notifyWindow_(notifyWindow),
      state_(std::move(state))
{
}

TDownloadWorker::~TDownloadWorker()
{
    // aborting_ is set before abort(), so a finished signal raised by the abort returns at the
    // handlers' guard. No Done is emitted on this path.
    if (!finished_) {
        aborting_ = true;
        if (reply_)
            reply_->abort();
        RemoveFiles();
    }
}

void TDownloadWorker::DownloadWorkBegin(qint64 size)
{
    // Message code 0 carries the expected size, or -1 when the server sent no Content-Length.
    PostAppMessage(MSG_DOWNLOAD_PROGRESS, 0, static_cast<qintptr>(size), notifyWindow_);
}

void TDownloadWorker::DownloadWork(qint64 position)
{
    PostAppMessage(MSG_DOWNLOAD_PROGRESS, 1, static_cast<qintptr>(position), notifyWindow_);
}

void TDownloadWorker::DownloadWorkEnd()
{
    PostAppMessage(MSG_DOWNLOAD_PROGRESS, 2, 0, notifyWindow_);
}

QNetworkReply* TDownloadWorker::Get(const QString& url)
{
    QNetworkRequest request{QUrl(url)};
    // Only same-origin redirects are followed, up to kMaxRedirects; breaking either rule ends the
    // reply with an error that RedirectRefusal turns into text.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // A transfer that receives no data for IdleTimeoutMs is aborted and ends with
    // OperationCanceledError, which InstallerFinished reports as a timeout.
    request.setTransferTimeout(limits_.IdleTimeoutMs);
    return manager_->get(request);
}

void TDownloadWorker::Execute()
{
    // The manager is a child of the worker, so it is created by whatever runs Execute and is
    // deleted with the worker.
    manager_ = new QNetworkAccessManager(this);
    if (!QDir().mkpath(folder_)) {
        Fail(QStringLiteral("the folder %1 could not be created").arg(QDir::toNativeSeparators(folder_)));
        return;
    }
    QFile::setPermissions(folder_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    StartInstaller();
}

void TDownloadWorker::StartInstaller()
{
    // A .part left by an earlier run is replaced.
    part_.setFileName(QDir(folder_).filePath(fileName_ + QStringLiteral(".part")));
    // Truncate empties a leftover .part file instead of appending to it.
    if (!part_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Fail(QStringLiteral("the file %1 could not be created: %2").arg(part_.fileName(), part_.errorString()));
        return;
    }
    part_.setPermissions(kOwnerOnly);
    QNetworkReply* reply = Get(url_);
    reply_ = reply;
    // metaDataChanged can fire for each redirect hop. reply != reply_ ignores a reply that is no
    // longer current, and begun_ lets only the first 200 response run the size check and the begin
    // message.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply != reply_ || begun_)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Because begun_ stays false, bodies of non-200 responses are never written to the .part
        // file.
        if (status != 200)
            return;   // judged when the reply ends
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        expected_ = length.isValid() ? length.toLongLong() : -1;
        // A declared length over the cap fails before any body byte is written, e.g. a 150 MB
        // Content-Length against a 100 MB MaxBytes.
        if (expected_ > limits_.MaxBytes) {
            Fail(QStringLiteral("the installer is too large (%1 bytes; at most %2 are taken)")
                     .arg(expected_)
                     .arg(limits_.MaxBytes));
            return;
        }
        begun_ = true;
        sinceProgress_.start();
        DownloadWorkBegin(expected_);
    });
    connect(reply, &QNetworkReply::readyRead, this, &TDownloadWorker::InstallerReadyRead);
    connect(reply, &QNetworkReply::finished, this, &TDownloadWorker::InstallerFinished);
}

void TDownloadWorker::InstallerReadyRead()
{
    QNetworkReply* reply = reply_.data();
    if (!reply || aborting_ || !begun_)
        return;
    const QByteArray chunk = reply->readAll();
    // Counting before writing rejects an oversized chunk unwritten: with MaxBytes 1000 and 900
    // bytes received, a 200-byte chunk makes 1100 and fails.
    received_ += chunk.size();
    if (received_ > limits_.MaxBytes) {
        Fail(QStringLiteral("the installer is too large (more than %1 bytes)").arg(limits_.MaxBytes));
        return;
    }
    if (part_.write(chunk) != chunk.size()) {
        Fail(QStringLiteral("the file %1 could not be written: %2").arg(part_.fileName(), part_.errorString()));
        return;
    }
    // Progress goes out at most once per ProgressIntervalMs; InstallerFinished sends the final
    // count.
    if (sinceProgress_.elapsed() >= limits_.ProgressIntervalMs) {
        sinceProgress_.restart();
        DownloadWork(received_);
    }
}

QString TDownloadWorker::StatusText(QNetworkReply* reply) const
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason =
        PlainReasonText(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    // E.g. "404 Not Found", or just "404" when the reply has no reason phrase.
    return reason.isEmpty() ? QString::number(status) : QStringLiteral("%1 %2").arg(status).arg(reason);
}

QString TDownloadWorker::RedirectRefusal(QNetworkReply* reply)
{
    // Only redirects on the same server are followed (and only a few): the reply then ends
    // with the redirect's status, which is not the server's answer to the request.
    switch (reply->error()) {
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("the server redirected to another host; not followed");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("the server redirected more than %1 times; not followed").arg(kMaxRedirects);
    default:
        return QString();
    }
}

void TDownloadWorker::InstallerFinished()
{
    QNetworkReply* reply = reply_.data();
    if (!reply || aborting_)
        return;
    // reply_ is cleared first so a later Fail does not abort the finished reply; deleteLater,
    // because this slot runs inside the reply's finished signal.
    reply_ = nullptr;
    reply->deleteLater();
    if (const QString refusal = RedirectRefusal(reply); !refusal.isEmpty()) {
        Fail(refusal);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer arrived; any other status but 200 fails here.
    if (status != 0 && status != 200) {
        Fail(QStringLiteral("the server answered %1").arg(StatusText(reply)));
        return;
    }
    // Reached when the transfer timeout from Get has aborted the reply; the limit is shown in
    // seconds, e.g. 30000 ms as "30".
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        Fail(QStringLiteral("no data came for %1 s").arg(limits_.IdleTimeoutMs / 1000.0));
        return;
    }
    if (status == 0) {
        Fail(QStringLiteral("no connection to the update server (%1)").arg(PlainReasonText(reply->errorString())));
        return;
    }
    // Drains data that came with the finished signal; the drain may itself fail on the size cap,
    // hence the aborting_ check that follows.
    InstallerReadyRead();   // whatever is still buffered
    if (aborting_)
        return;
    // With a known length, the count must match exactly: 4800 bytes received against an expected
    // 5000 fails as "4800 of 5000".
    if (reply->error() != QNetworkReply::NoError || (expected_ >= 0 && received_ != expected_)) {
        Fail(expected_ >= 0 ? QStringLiteral("the installer came incomplete (%1 of %2 bytes)").arg(received_).arg(expected_)
                            : QStringLiteral("the transfer broke off after %1 bytes (%2)")
                                  .arg(received_)
                                  .arg(PlainReasonText(reply->errorString())));
        return;
    }
    // Flushing first lets a write error be reported; close() returns no result.
    if (!part_.flush()) {
        Fail(QStringLiteral("the file %1 could not be written: %2").arg(part_.fileName(), part_.errorString()));
        return;
    }
    part_.close();
    DownloadWork(received_);
    StartSignature();
}

void TDownloadWorker::StartSignature()
{
    // The signature request uses the same redirect and timeout rules as the installer request.
    QNetworkReply* reply = Get(url_ + QStringLiteral(".sig"));
    reply_ = reply;
    // Both the bytes received and the announced total are checked as data arrives; an unknown
    // total (-1) never exceeds the cap. Fail disconnects the reply, so SignatureFinished is not
    // reached afterwards.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 got, qint64 total) {
        if (reply == reply_ && (got > limits_.MaxSignatureBytes || total > limits_.MaxSignatureBytes))
            Fail(QStringLiteral("the installer's signature file is too large"));
    });
    connect(reply, &QNetworkReply::finished, this, &TDownloadWorker::SignatureFinished);
}

void TDownloadWorker::SignatureFinished()
{
    QNetworkReply* reply = reply_.data();
    if (!reply || aborting_)
        return;
    reply_ = nullptr;
    reply->deleteLater();
    if (const QString refusal = RedirectRefusal(reply); !refusal.isEmpty()) {
        Fail(QStringLiteral("the installer's signature could not be fetched (%1)").arg(refusal));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 || reply->error() != QNetworkReply::NoError) {
        Fail(status != 0 ? QStringLiteral("the installer's signature is missing (the server answered %1)").arg(StatusText(reply))
                         : QStringLiteral("the installer's signature could not be fetched (%1)")
                               .arg(PlainReasonText(reply->errorString())));
        return;
    }
    const QByteArray signature = reply->readAll();
    const QDir folder(folder_);
    const QString signaturePath = folder.filePath(fileName_ + QStringLiteral(".sig"));
    QString error;
    // The signature is written under the name that RemoveFiles deletes when something fails later.
    if (!WriteFileAtomically(signaturePath, signature, kOwnerOnly, &error)) {
        Fail(QStringLiteral("the file %1 could not be written: %2").arg(signaturePath, error));
        return;
    }
    QString reason;
    // The .part file is checked against the signature before it gets its final name, so the final
    // name is only given to a file that has passed the check.
    if (!InstallerCheck::Instance().AcceptFile(part_.fileName(), signaturePath, &reason)) {
        Fail(reason.isEmpty() ? QStringLiteral("the installer does not carry the publisher's signature") : reason);
        return;
    }
    const QString target = folder.filePath(fileName_);
    // QFile::rename does not overwrite an existing file, so the old installer is removed first.
    QFile::remove(target);
    if (!QFile::rename(part_.fileName(), target)) {
        Fail(QStringLiteral("the installer could not be put in place as %1").arg(target));
        return;
    }
    // The state shared with the dialog's progress box receives the final path; the .sig file stays
    // beside it.
    state_->SetFile(target);
    DownloadWorkEnd();
    Finish(true, false, QString());
}

void TDownloadWorker::Abort()
{
    if (finished_)
        return;
    aborting_ = true;
    abortReason_.clear();
    if (QNetworkReply* reply = reply_.data()) {
        reply_ = nullptr;
        // Disconnecting before abort() keeps the finished signal raised by the abort from reaching
        // InstallerFinished or SignatureFinished.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    RemoveFiles();
    // Reported as cancelled, with no reason; DownloaderTerminated shows no message for it.
    Finish(false, true, QString());
}

void TDownloadWorker::Fail(const QString& reason)
{
    // Whichever of Fail and Abort runs first decides the reported outcome; a second call returns
    // here.
    if (finished_)
        return;
    aborting_ = true;
    if (QNetworkReply* reply = reply_.data()) {
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    RemoveFiles();
    Finish(false, false, reason);
}

void TDownloadWorker::Finish(bool ok, bool cancelled, const QString& reason)
{
    finished_ = true;
    emit Done(ok, cancelled, reason);
}

// Works in any state: it closes the .part file if it is open, removes it if a name was set, and
// removes the .sig file unconditionally, even when it is absent.
void TDownloadWorker::RemoveFiles()
{
    if (part_.isOpen())
        part_.close();
    if (!part_.fileName().isEmpty())
        QFile::remove(part_.fileName());
    QFile::remove(QDir(folder_).filePath(fileName_ + QStringLiteral(".sig")));
}
