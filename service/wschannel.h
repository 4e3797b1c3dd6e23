#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>

class QObject;
class QWebSocket;

// One accepted client connection: its id and a send that may be called from any thread.
// The socket itself lives on the server thread; sends from elsewhere are queued there whole,
// so messages never interleave, and a connection gone meanwhile simply drops them.
class WsChannel
{
public:
    WsChannel(QWebSocket *socket, quint64 id, QObject *serverContext);

    quint64 Id() const { return id; }
    QString Peer() const { return peer; }

    // Sends one text message (UTF-8 bytes).
    void Send(const QByteArray &text) const;
    // Starts the closing handshake; the connection is dropped if the peer does not answer.
    // Server thread only.
    void Close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal) const;

private:
    QPointer<QWebSocket> socket;
    quint64 id;
    QObject *serverContext;
    QString peer;
};
