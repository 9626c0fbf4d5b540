#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests, scripted per path: status and
// reason, headers, body, a Content-Length that promises more than comes, delays before the
// headers and between chunks, redirects, an endless body, or a request that is never answered.
// Every request is logged. It runs on the thread that creates it (the test's event loop).
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

class SimHttpServer : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int Status = 200;
        QByteArray Reason = "OK";
        QList<QPair<QByteArray, QByteArray>> Headers;
        QByteArray Body;
        qint64 ClaimedLength = -1;   // Content-Length sent instead of the body's, then the line closes
        bool NoLength = false;       // no Content-Length; the body ends with the connection
        int DelayBeforeHeadersMs = 0;
        int ChunkBytes = 0;          // 0: the body in one write
        int ChunkDelayMs = 0;
        bool Endless = false;        // chunks of the body forever
        bool NeverAnswer = false;    // accept, read, say nothing
        QByteArray Location;         // with a 3xx status
    };

    explicit SimHttpServer(QObject* parent = nullptr);
    ~SimHttpServer() override;

    bool Listen();
    quint16 Port() const;
    // "http://127.0.0.1:<port>"
    QString BaseUrl() const;

    // Replies for a path, used in turn; the last one stays for further requests.
    void SetReply(const QString& path, const Reply& reply);
    void AddReply(const QString& path, const Reply& reply);
    static Reply Ok(const QByteArray& body);
    static Reply Status(int status, const QByteArray& reason);

    // "GET /downloads/kr7xxx/software.txt" per request, in order.
    QStringList Requests() const { return requests_; }
    int RequestCount(const QString& path) const;

private:
    void OnNewConnection();
    void OnReadyRead(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const Reply& reply);
    void SendBody(QTcpSocket* socket, const Reply& reply, qint64 offset);

    QTcpServer* server_;
    QHash<QString, QList<Reply>> replies_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QStringList requests_;
};
