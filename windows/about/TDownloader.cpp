/*
 * Owns the download thread and its worker for the GUI. Start builds both and runs the worker's
 * Execute when the thread starts. The worker's Done comes back queued to OnWorkerDone, which tears
 * the thread down before Terminated is emitted.
 */
#include "windows/about/TDownloader.h"

#include <QThread>
#include <QUrl>

#include "app/common/FileNames.h"
#include "windows/about/TDownloadWorker.h"

TDownloader::TDownloader(QObject* parent) : QObject(parent) {}

TDownloader::~TDownloader()
{
    StopThread();
}

void TDownloader::SetURL(const QString& url)
{
    FURL = url;
    const qsizetype slash = url.lastIndexOf(u'/');
    FFileName = QUrl::fromPercentEncoding(url.mid(slash + 1).toUtf8());
}

bool TDownloader::HasUsableFileName() const
{
    return IsBareFileName(FFileName) && !FFileName.contains(u':');
}

bool TDownloader::Running() const
{
    return thread_ != nullptr;
}

bool TDownloader::Start(QObject* notifyWindow, std::shared_ptr<TDownloadState> state)
{
    // Refusing while a thread exists keeps one transfer at a time.
    if (thread_ || !HasUsableFileName() || FFolder.isEmpty())
        return false;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("TDownloader"));
    worker_ = new TDownloadWorker(FURL, FFolder, FFileName, limits_, notifyWindow, std::move(state));
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::started, worker_, &TDownloadWorker::Execute);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &TDownloadWorker::Done, this, &TDownloader::OnWorkerDone, Qt::QueuedConnection);
    thread_->start();
    return true;
}

void TDownloader::Cancel()
{
    if (thread_ && worker_)
        QMetaObject::invokeMethod(worker_, &TDownloadWorker::Abort, Qt::BlockingQueuedConnection);
}

void TDownloader::StopThread()
{
    if (!thread_)
        return;
    Cancel();
    // The worker lives on the thread and is deleted there as the thread ends.
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    worker_ = nullptr;
}

void TDownloader::OnWorkerDone(bool ok, bool cancelled, const QString& reason)
{
    StopThread();
    emit Terminated(ok, cancelled, reason);
}
