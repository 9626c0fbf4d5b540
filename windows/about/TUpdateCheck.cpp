/*
 * Fetches the update list with one request at a time. Start normalises the base URL and calls
 * Request. OnReplyFinished parses the answer and either emits Finished or asks the alternative
 * folder once. Abort drops a reply in flight without letting its end reach the handler.
 */
#include "windows/about/TUpdateCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "windows/about/UpdateUrls.h"

TUpdateCheck::TUpdateCheck(QObject* parent) : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

TUpdateCheck::~TUpdateCheck()
{
    Abort();
}

void TUpdateCheck::Abort()
{
    if (QNetworkReply* reply = reply_.data()) {
        // reply_ is cleared and the reply disconnected before abort, since abort emits finished
        // and OnReplyFinished must not take that as an answer.
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void TUpdateCheck::Start(const QString& baseUrlSetting)
{
    Abort();
    list_ = TUpdateList();
    useAlt_ = false;
    const auto base = NormalizeUpdateBaseUrl(baseUrlSetting);
    if (!base) {
        base_.clear();
        // Deferred by a zero timer so Finished reaches listeners after Start has returned, as it
        // does when a request is sent.
        QTimer::singleShot(0, this, &TUpdateCheck::Finished);
        return;
    }
    base_ = *base;
    Request();
}

void TUpdateCheck::Request()
{
    const QString folder = QString::fromLatin1(useAlt_ ? kUpdateFolderAlt : kUpdateFolder);
    QNetworkRequest request(QUrl(base_ + folder + QStringLiteral("software.txt")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(timeoutMs_);
    QNetworkReply* reply = manager_->get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > kMaxUpdateListBytes || total > kMaxUpdateListBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &TUpdateCheck::OnReplyFinished);
}

void TUpdateCheck::OnReplyFinished()
{
    QNetworkReply* reply = reply_.data();
    if (!reply)
        return;
    reply_ = nullptr;
    reply->deleteLater();

    bool good = false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        // Reading one byte past the limit makes an oversized body fail ParseUpdateList's size
        // test.
        const QByteArray body = reply->read(kMaxUpdateListBytes + 1);
        const TUpdateList read = ParseUpdateList(body);
        // What a short list did say stays, as a later failure leaves it.
        if (read.LineCount >= 1)
            list_.VersionText = read.VersionText;
        if (!read.FileName.isEmpty())
            list_.FileName = read.FileName;
        list_.LineCount = read.LineCount;
        good = read.LineCount >= 2;
    }
    if (good) {
        emit Finished();
        return;
    }
    // A failed first answer, or one of fewer than two lines, is asked once more from the
    // alternative folder.
    if (!useAlt_) {
        useAlt_ = true;
        Request();
        return;
    }
    // After the second failure useAlt_ goes back to false, so UseAltUpdateFolder is true only when
    // the alternative folder gave the list.
    useAlt_ = false;
    emit Finished();
}
