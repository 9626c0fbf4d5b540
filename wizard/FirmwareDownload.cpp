#include "wizard/FirmwareDownload.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <dlfcn.h>

namespace {

// Qt's network library keeps threads, caches and type registrations of its own after a
// request, and the program that loads the wizard may not use it itself. Were it unloaded with
// the wizard, those would be left pointing into freed code; so once the wizard has used it, it
// stays loaded like any library the program links (the wizard itself still unloads).
void KeepNetworkLibraryLoaded()
{
    static bool kept = false;
    if (kept)
        return;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&QNetworkAccessManager::staticMetaObject), &info) && info.dli_fname)
        kept = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// A server's words as they can be shown: no control characters, not too long.
QString plainText(const QString& text)
{
    QString plain;
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F && c.category() != QChar::Other_Control)
            plain.append(c);
    return plain.left(200);
}

} // namespace

TFirmwareFetch::TFirmwareFetch(QObject* parent) : QObject(parent) {}

TFirmwareFetch::~TFirmwareFetch()
{
    Abort();
}

void TFirmwareFetch::Abort()
{
    ++generation_;
    if (QNetworkReply* reply = reply_.data()) {
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        // Not deleted here: Abort may run inside one of the reply's own signals (a body over
        // the cap is noticed in readyRead or metaDataChanged), and Qt's code goes on using the
        // reply after the signal returns. The reply is the manager's child, so a window (and the
        // library) going before the posted delete runs still takes it along.
        reply->deleteLater();
    }
    body_.clear();
}

void TFirmwareFetch::Start(const QString& url, qsizetype maxBytes)
{
    Abort();
    ++generation_;
    if (!manager_) {
        KeepNetworkLibraryLoaded();
        manager_ = new QNetworkAccessManager(this);
    }
    maxBytes_ = maxBytes;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(timeoutMs_);
    QNetworkReply* reply = manager_->get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply != reply_)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300 && length.isValid() && length.toLongLong() > maxBytes_)
            Fail(QStringLiteral("the file is larger than %1 bytes (the server announced %2)")
                     .arg(maxBytes_)
                     .arg(length.toLongLong()));
    });
    connect(reply, &QNetworkReply::readyRead, this, &TFirmwareFetch::ReadMore);
    connect(reply, &QNetworkReply::finished, this, &TFirmwareFetch::OnFinished);
}

void TFirmwareFetch::ReadMore()
{
    QNetworkReply* reply = reply_.data();
    if (!reply || !reply->isOpen())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray chunk = reply->readAll();
    if (status != 0 && (status < 200 || status >= 300))
        return;   // an error page is not kept; the status decides at the end
    if (body_.size() + chunk.size() > maxBytes_) {
        Fail(QStringLiteral("the file is larger than %1 bytes").arg(maxBytes_));
        return;
    }
    body_.append(chunk);
    if (!chunk.isEmpty()) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        emit Progress(body_.size(), length.isValid() ? length.toLongLong() : -1);
    }
}

void TFirmwareFetch::Fail(const QString& error)
{
    Abort();
    // Told from the event loop, like every other end; a fetch started meanwhile is not told.
    const quint64 generation = generation_;
    QTimer::singleShot(0, this, [this, error, generation] {
        if (generation == generation_ && !reply_)
            emit Finished(false, QByteArray(), error);
    });
}

void TFirmwareFetch::OnFinished()
{
    QNetworkReply* reply = reply_.data();
    if (!reply)
        return;
    ReadMore();
    if (!reply_)
        return;   // over the cap: already told
    reply_ = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    QByteArray body;
    body.swap(body_);
    if (status != 0 && (status < 200 || status >= 300)) {
        const QString reason = plainText(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        emit Finished(false, {}, reason.isEmpty() ? QStringLiteral("the server answered %1").arg(status)
                                                  : QStringLiteral("the server answered %1 %2").arg(status).arg(reason));
        return;
    }
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        emit Finished(false, {}, QStringLiteral("the server sent nothing for %1 s").arg(timeoutMs_ / 1000.0));
        return;
    }
    if (error != QNetworkReply::NoError) {
        emit Finished(false, {}, status == 0 ? QStringLiteral("the server cannot be reached (%1)").arg(plainText(reply->errorString()))
                                             : QStringLiteral("the transfer broke off after %1 bytes (%2)")
                                                   .arg(body.size())
                                                   .arg(plainText(reply->errorString())));
        return;
    }
    emit Finished(true, body, QString());
}
