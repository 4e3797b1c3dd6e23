#pragma once

#include "originpolicy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

class QHostAddress;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;
class ServerLog;
class WsChannel;

// The WebSocket listeners: plain on the port, TLS on the port + 1, each on every address
// given. The object lives on the server thread; every callback is made there.
class WsServer : public QObject
{
    Q_OBJECT
public:
    using ChannelCallback = std::function<void(const std::shared_ptr<WsChannel> &)>;
    using MessageCallback =
        std::function<void(const std::shared_ptr<WsChannel> &, const QString &text)>;

    // Incoming messages (frames and whole messages) above this size close the connection.
    static constexpr qint64 maxMessageBytes = 1024 * 1024;

    // How dead and stuck peers are found: every connection is pinged at the interval and
    // dropped when nothing (a pong or any frame) arrived for the silence limit; a peer with
    // more than the queue limit of bytes unread is dropped when another message is due.
    struct Liveness {
        int pingIntervalMs = 30000;
        int silenceLimitMs = 60000;
        qint64 sendQueueLimit = 128LL * 1024 * 1024;
    };

    WsServer(ChannelCallback onOpen, MessageCallback onMessage, ChannelCallback onClose,
             ServerLog *log, OriginPolicy origins = OriginPolicy());

    // Server thread. Starts the listeners on the addresses; false (with error set) when the
    // plain port cannot be listened on at the first address. The other addresses are
    // optional (a machine without IPv6 has no ::1): a failure there is logged. A TLS
    // listener that cannot be set up leaves tlsError set and the plain ones running.
    bool Listen(const QList<QHostAddress> &addresses, int port, const QString &crtFile,
                const QString &keyFile, QString &error, QString &tlsError);
    // Server thread. Closes the listeners and every connection.
    void Stop();
    // Server thread. Hands what waits to be sent on every connection to the system, so that it
    // still reaches the peers when the process ends or starts anew right after.
    void Flush();
    // Before Listen.
    void SetLiveness(const Liveness &value) { liveness = value; }

private:
    // A listener on address and port, or nullptr with error set.
    QWebSocketServer *ListenOn(const QHostAddress &address, int port, bool tls,
                               const QString &crtFile, const QString &keyFile, QString &error);
    // The TLS listeners on port; the reason when they cannot be served, else empty.
    QString ListenSecure(const QList<QHostAddress> &addresses, int port, const QString &crtFile,
                         const QString &keyFile);
    QString SetUpTls(QWebSocketServer *server, const QString &crtFile, const QString &keyFile);
    void WatchTls(QWebSocketServer *server);
    void CheckOrigin(QWebSocketCorsAuthenticator *authenticator);
    void Accept(QWebSocketServer *server);
    void Log(const QString &level, const QString &text);
    // Pings every connection and drops the ones silent for too long.
    void CheckPeers();

    ChannelCallback onOpen;
    MessageCallback onMessage;
    ChannelCallback onClose;
    ServerLog *log;
    OriginPolicy origins;
    QVector<QWebSocketServer *> listeners;
    quint64 lastId = 0;
    Liveness liveness;
    QTimer *pingTimer;
    // When each connection was last heard from.
    QHash<QWebSocket *, QElapsedTimer> lastHeard;
};
