#include "wschannel.h"

#include <QThread>
#include <QTimer>
#include <QWebSocket>

namespace
{
// How long a closed connection may take to answer the closing handshake.
constexpr int closeGraceMs = 5000;

void sendOn(const QPointer<QWebSocket> &socket, const QByteArray &text)
{
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->sendTextMessage(QString::fromUtf8(text));
}
} // namespace

WsChannel::WsChannel(QWebSocket *socket, quint64 id, QObject *serverContext)
    : socket(socket), id(id), serverContext(serverContext),
      peer(socket->peerAddress().toString() + ":" + QString::number(socket->peerPort()))
{
}

void WsChannel::Send(const QByteArray &text) const
{
    if (QThread::currentThread() == serverContext->thread()) {
        sendOn(socket, text);
        return;
    }
    QPointer<QWebSocket> target = socket;
    QMetaObject::invokeMethod(
        serverContext, [target, text] { sendOn(target, text); }, Qt::QueuedConnection);
}

void WsChannel::Close(QWebSocketProtocol::CloseCode code) const
{
    if (!socket)
        return;
    socket->close(code);
    QPointer<QWebSocket> target = socket;
    QTimer::singleShot(closeGraceMs, serverContext, [target] {
        if (target)
            target->abort();
    });
}
