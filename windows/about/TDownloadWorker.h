/*
 * Declares the object TDownloader creates with a copy of its URL, folder, file name and limits,
 * then moves onto a thread of its own. Execute runs when that thread starts. Abort is called into
 * it from the GUI thread by a blocking queued call. Done reaches TDownloader through a queued
 * connection, which then stops the thread.
 */
#pragma once
// The part of the download that runs on its thread: the transfers, the files and the check.
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <memory>

#include "windows/about/TDownloader.h"

class QNetworkAccessManager;
#include <QNetworkReply>

class TDownloadWorker : public QObject {
    Q_OBJECT
public:
    TDownloadWorker(QString url, QString folder, QString fileName, TDownloadLimits limits, QObject* notifyWindow,
                    std::shared_ptr<TDownloadState> state);
    ~TDownloadWorker() override;

public slots:
    void Execute();
    // Ends the transfer and removes what it wrote; the done signal follows at once.
    void Abort();

signals:
    // ok, cancelled and reason are passed on unchanged as TDownloader's Terminated.
    void Done(bool ok, bool cancelled, const QString& reason);

private:
    void DownloadWorkBegin(qint64 size);
    void DownloadWork(qint64 position);
    void DownloadWorkEnd();
    void StartInstaller();
    void InstallerReadyRead();
    void InstallerFinished();
    void StartSignature();
    void SignatureFinished();
    void Fail(const QString& reason);
    void Finish(bool ok, bool cancelled, const QString& reason);
    QNetworkReply* Get(const QString& url);
    QString StatusText(QNetworkReply* reply) const;
    static QString RedirectRefusal(QNetworkReply* reply);
    static constexpr int kMaxRedirects = 5;
    void RemoveFiles();

    QString url_;
    QString folder_;
    QString fileName_;
    TDownloadLimits limits_;
    QObject* notifyWindow_;
    // Shared with the GUI; TDownloadState guards its path with a mutex, so either thread may touch
    // it.
    std::shared_ptr<TDownloadState> state_;
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QFile part_;
    qint64 received_ = 0;
    qint64 expected_ = -1;
    bool begun_ = false;
    bool finished_ = false;
    bool aborting_ = false;
    QString abortReason_;
    QElapsedTimer sinceProgress_;
};
