#pragma once
// One HTTP GET into memory for the wizard, asynchronous so the window stays live: the update
// list or a firmware file. A reply over its size cap, a non-2xx status or a server that stays
// silent for the time-out ends the fetch with a reason and no body.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class TFirmwareFetch : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 15000;

    explicit TFirmwareFetch(QObject* parent = nullptr);
    ~TFirmwareFetch() override;

    // No data for this long ends the fetch.
    void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    int Timeout() const { return timeoutMs_; }

    // Starts a GET of `url`, taking at most `maxBytes`; a fetch still running is dropped
    // without a signal. Finished follows once, never from inside Start.
    void Start(const QString& url, qsizetype maxBytes);
    // Drops the running fetch; no signal follows.
    void Abort();
    bool Running() const { return !reply_.isNull(); }

signals:
    // ok: a 2xx answer that fit the cap, its whole body. Else `error` says why, as a sentence.
    void Finished(bool ok, const QByteArray& body, const QString& error);
    // Bytes of the body so far, and the size the server announced (-1: none).
    void Progress(qint64 received, qint64 total);

private:
    void ReadMore();
    void OnFinished();
    void Fail(const QString& error);

    QNetworkAccessManager* manager_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    qsizetype maxBytes_ = 0;
    int timeoutMs_ = DefaultTimeoutMs;
    quint64 generation_ = 0;
};
