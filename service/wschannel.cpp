/*
 * Delivers text messages to one client from any thread and closes its connection. Send calls
 * sendOn at once when it is already on the thread of serverContext, and otherwise queues a closure
 * there that owns the bytes and holds a guarded pointer to the socket. sendOn drops the message
 * when the socket is gone or disconnected, and aborts the peer when its unread bytes would pass
 * the limit. Close starts the closing handshake and arms a timer that aborts the socket if it
 * still exists after the grace period.
 */
#include "wschannel.h"

#include "serverlog.h"

#include <QThread>
#include <QTimer>
#include <QWebSocket>

namespace
{
// How long a closed connection may take to answer the closing handshake.
constexpr int closeGraceMs = 5000;

// Server thread: queues text on socket, or drops a peer whose unread bytes are over limit.
void sendOn(const QPointer<QWebSocket> &socket, QByteArray &text, quint64 id, qint64 limit,
            ServerLog *log)
{
    // A null QPointer means the socket was already deleted; the message is then dropped without a
    // log line.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 waiting = socket->bytesToWrite();
    // The waiting > 0 test lets any message through on an empty queue. With a 128 MiB limit, 100
    // MiB waiting and a 40 MiB reply, 140 > 128, so the peer is aborted.
    if (waiting > 0 && waiting + text.size() > limit) {
        if (log)
            log->Write("INFO", QString("connection %1 dropped: %2 bytes not read by the client, "
                                       "%3 more to send, more than %4 may wait")
                                   .arg(id)
                                   .arg(waiting)
                                   .arg(text.size())
                                   .arg(limit));
        socket->abort();
        return;
    }
    const QString message = QString::fromUtf8(text);
    // The UTF-8 copy is not needed while the socket takes its own.
    text = QByteArray();
    socket->sendTextMessage(message);
}
} // namespace

WsChannel::WsChannel(QWebSocket *socket, quint64 id, QObject *serverContext, qint64 queueLimit,
                     ServerLog *log)
    : socket(socket), id(id), serverContext(serverContext),
      peer(socket->peerAddress().toString() + ":" + QString::number(socket->peerPort())),
      queueLimit(queueLimit), log(log)
{
}

void WsChannel::Send(QByteArray text) const
{
    if (QThread::currentThread() == serverContext->thread()) {
        sendOn(socket, text, id, queueLimit, log);
        return;
    }
    // The closure captures a QPointer rather than the raw socket, so a connection deleted before
    // the queued call runs is seen as null in sendOn.
    QPointer<QWebSocket> target = socket;
    QMetaObject::invokeMethod(
        serverContext,
        [target, text = std::move(text), id = id, limit = queueLimit, log = log]() mutable {
            sendOn(target, text, id, limit, log);
        },
        Qt::QueuedConnection);
}

void WsChannel::Close(QWebSocketProtocol::CloseCode code) const
{
    if (!socket)
        return;
    socket->close(code);
    QPointer<QWebSocket> target = socket;
    // serverContext makes the timer fire on the server thread, and Qt skips the functor if that
    // object is destroyed first.
    QTimer::singleShot(closeGraceMs, serverContext, [target] {
        if (target)
            target->abort();
    });
}
