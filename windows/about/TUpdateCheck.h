#pragma once
// The question to the update server at start: is there a newer release? It runs while the
// program starts and works, never holding up the window; the offer appears when the answer comes.
#include <QObject>
#include <QPointer>

#include "windows/about/TUpdateList.h"

class QNetworkAccessManager;
#include <QNetworkReply>

class TUpdateCheck : public QObject {
    Q_OBJECT
public:
    explicit TUpdateCheck(QObject* parent = nullptr);
    ~TUpdateCheck() override;

    // A request that gets no data for this long gives up (default 10 s).
    void SetTimeout(int milliseconds) { timeoutMs_ = milliseconds; }

    // Asks base + folder + "software.txt", then the alternative folder when the first request
    // fails or gives fewer than two lines. An unusable base URL sends nothing. Finished follows
    // once, also then.
    void Start(const QString& baseUrlSetting);
    bool Running() const { return reply_ != nullptr; }
    // Reading a list the user has no use for stops at once.
    void Abort();

    const TUpdateList& List() const { return list_; }
    bool UseAltUpdateFolder() const { return useAlt_; }
    QString BaseUrl() const { return base_; }

signals:
    void Finished();

private:
    void Request();
    void OnReplyFinished();

    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    QString base_;
    TUpdateList list_;
    bool useAlt_ = false;
    int timeoutMs_ = 10000;
};
