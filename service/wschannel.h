#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>

class QObject;
class QWebSocket;
class ServerLog;

// One accepted client connection: its id and a send that may be called from any thread.
// The socket itself lives on the server thread; sends from elsewhere are queued there whole,
// so messages never interleave, and a connection gone meanwhile simply drops them.
class WsChannel
{
public:
    // queueLimit bounds the bytes waiting to go out: a peer that does not read past it is
    // dropped (logged to log), as if it had left.
    WsChannel(QWebSocket *socket, quint64 id, QObject *serverContext, qint64 queueLimit,
              ServerLog *log);

    quint64 Id() const { return id; }
    QString Peer() const { return peer; }

    // Sends one text message (UTF-8 bytes). A message always goes out on an empty queue, so
    // one large reply never counts as a peer that does not read.
    void Send(QByteArray text) const;
    // Starts the closing handshake; the connection is dropped if the peer does not answer.
    // Server thread only.
    void Close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal) const;

private:
    QPointer<QWebSocket> socket;
    quint64 id;
    QObject *serverContext;
    QString peer;
    qint64 queueLimit;
    ServerLog *log;
};
