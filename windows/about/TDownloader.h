#pragma once
// The installer download: one HTTP transfer on a thread of its own with its own network access,
// reporting to the main window by message 1124 (0 begin with the size, -1 when unknown; 1 bytes
// so far; 2 the installer is complete, checked and in place). The body goes to "<name>.part";
// the signature "<name>.sig" follows; only a complete body whose signature verifies is renamed
// to the installer's name. Whatever fails, both files go and nothing is left to be opened.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

class QThread;
class TDownloadWorker;

// What the GUI learns of a finished download: the installer's path, set only after success.
class TDownloadState {
public:
    QString File() const
    {
        std::lock_guard lock(mutex_);
        return file_;
    }
    void SetFile(const QString& file)
    {
        std::lock_guard lock(mutex_);
        file_ = file;
    }

private:
    mutable std::mutex mutex_;
    QString file_;
};

struct TDownloadLimits {
    qint64 MaxBytes = qint64(256) << 20;   // the installer
    qint64 MaxSignatureBytes = 4096;
    int IdleTimeoutMs = 30000;              // no data for this long ends the transfer
    int ProgressIntervalMs = 100;           // at most one progress message per interval
};

class TDownloader : public QObject {
    Q_OBJECT
public:
    TDownloader(QObject* parent = nullptr);
    // Cancels a running transfer, waits for its thread and removes its partial files.
    ~TDownloader() override;

    // The installer's address, its file name percent-encoded as one path segment. The target
    // name is that segment decoded; it must be a bare file name.
    void SetURL(const QString& url);
    QString URL() const { return FURL; }
    QString FileName() const { return FFileName; }
    bool HasUsableFileName() const;
    void SetFolder(const QString& folder) { FFolder = folder; }
    void SetLimits(const TDownloadLimits& limits) { limits_ = limits; }

    // Starts the thread; progress messages go to notifyWindow, the result into state. False when
    // it could not start (no usable name or folder, or already running).
    bool Start(QObject* notifyWindow, std::shared_ptr<TDownloadState> state);
    bool Running() const;
    // Ends a running transfer: the thread stops, partial files are removed, Terminated follows.
    void Cancel();

signals:
    // On the GUI thread, after the thread has ended. ok false with the reason, or cancelled.
    void Terminated(bool ok, bool cancelled, const QString& reason);

private:
    void OnWorkerDone(bool ok, bool cancelled, const QString& reason);
    void StopThread();

    QString FURL;
    QString FFolder;
    QString FFileName;
    TDownloadLimits limits_;
    QThread* thread_ = nullptr;
    TDownloadWorker* worker_ = nullptr;
};
