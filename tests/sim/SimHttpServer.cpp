/*
 * Serves scripted HTTP replies on a loopback port chosen when listening. Each connection's bytes
 * gather in pending_ until the blank line that ends the headers. Only the request line is parsed;
 * it is logged to requests_ and its path is matched exactly against replies_. Answer writes the
 * headers after the reply's delay, and SendBody writes the body at once or re-arms itself by timer
 * per chunk. A socket is closed after its last byte, deleted on disconnect and then dropped from
 * pending_.
 */
#include "tests/sim/SimHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

SimHttpServer::SimHttpServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &SimHttpServer::OnNewConnection);
}

SimHttpServer::~SimHttpServer() = default;

bool SimHttpServer::Listen()
{
    // Port 0 lets the system pick a free port; Port reads it afterwards.
    return server_->listen(QHostAddress::LocalHost, 0);
}

quint16 SimHttpServer::Port() const
{
    return server_->serverPort();
}

QString SimHttpServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(Port());
}

void SimHttpServer::SetReply(const QString& path, const Reply& reply)
{
    // Replaces the whole queue with this one reply, whereas AddReply appends.
    replies_[path] = {reply};
}

void SimHttpServer::AddReply(const QString& path, const Reply& reply)
{
    replies_[path].append(reply);
}

SimHttpServer::Reply SimHttpServer::Ok(const QByteArray& body)
{
    Reply reply;
    reply.Body = body;
    return reply;
}

SimHttpServer::Reply SimHttpServer::Status(int status, const QByteArray& reason)
{
    Reply reply;
    reply.Status = status;
    reply.Reason = reason;
    // The body repeats the reason text.
    reply.Body = reason;
    return reply;
}

int SimHttpServer::RequestCount(const QString& path) const
{
    int count = 0;
    // Counts only GET requests whose path matches exactly.
    for (const QString& request : requests_)
        if (request == QStringLiteral("GET ") + path)
            ++count;
    return count;
}

void SimHttpServer::OnNewConnection()
{
    // Drains every pending connection, since one signal may stand for several.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { pending_.remove(socket); });
    }
}

void SimHttpServer::OnReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray head = buffer.left(end);
    // Anything after the headers, such as a body or a second request, is discarded.
    buffer.clear();
    // "GET /a HTTP/1.1" gives method GET and path /a; missing parts come out empty.
    const QList<QByteArray> requestLine = head.split('\n').value(0).trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    const QString path = QString::fromLatin1(requestLine.value(1));
    requests_.append(QString::fromLatin1(method) + u' ' + path);

    // An unknown path, or one with an empty list, gets 404.
    Reply reply = Status(404, "Not Found");
    auto found = replies_.find(path);
    if (found != replies_.end() && !found->isEmpty()) {
        reply = found->first();
        // The last reply is never removed: AddReply A then B serves A, B, B, …
        if (found->size() > 1)
            found->removeFirst();
    }
    // The request is still logged, and the socket stays open until the client closes it.
    if (reply.NeverAnswer)
        return;
    // The socket may be deleted on disconnect before the timer fires.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(reply.DelayBeforeHeadersMs, this, [this, guard, reply] {
        if (guard)
            Answer(guard, reply);
    });
}

void SimHttpServer::Answer(QTcpSocket* socket, const Reply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.Status) + ' ' + reply.Reason + "\r\n";
    for (const auto& header : reply.Headers)
        head += header.first + ": " + header.second + "\r\n";
    if (!reply.Location.isEmpty())
        head += "Location: " + reply.Location + "\r\n";
    // ClaimedLength replaces the real size, so the client waits for bytes that never come before
    // the close.
    if (!reply.Endless && !reply.NoLength)
        head += "Content-Length: "
                + QByteArray::number(reply.ClaimedLength >= 0 ? reply.ClaimedLength : reply.Body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    SendBody(socket, reply, 0);
}

void SimHttpServer::SendBody(QTcpSocket* socket, const Reply& reply, qint64 offset)
{
    const bool chunked = reply.ChunkBytes > 0;
    if (!chunked && !reply.Endless) {
        socket->write(reply.Body);
        socket->disconnectFromHost();
        return;
    }
    // An endless body sends ChunkBytes-sized pieces, or 64 KiB when that is 0. A finite body of 10
    // bytes with ChunkBytes 4 goes as 4, 4, 2, then a close.
    const qint64 size = chunked ? reply.ChunkBytes : 65536;
    if (reply.Endless) {
        socket->write(QByteArray(size, 'x'));
    } else {
        socket->write(reply.Body.mid(offset, size));
        offset += size;
        if (offset >= reply.Body.size()) {
            socket->disconnectFromHost();
            return;
        }
    }
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(reply.ChunkDelayMs, this, [this, guard, reply, offset] {
        // Chunking stops once the client has disconnected.
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            SendBody(guard, reply, offset);
    });
}
