/*
 * Opens and tends the WebSocket listeners on the server thread. Listen sets up TLS listeners on
 * port + 1 first, then plain ones on port. Each goes through ListenOn, which applies the TLS
 * material, TCP_NODELAY, the origin check and the accept handler. Accept wraps each new socket in
 * a WsChannel and calls onOpen. It routes the socket's text messages to onMessage and its
 * disconnection to onClose, and it stamps lastHeard on every pong or frame. A ping timer, started
 * by the first accepted connection, runs CheckPeers; Stop aborts every socket and deletes the
 * listeners.
 */
#include "wsserver.h"

#include "serverlog.h"
#include "wschannel.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace
{
QByteArray readFile(const QString &path)
{
    // A file that cannot be opened reads as empty, which the parsers then reject as holding no
    // usable certificate or key.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSslKey readPrivateKey(const QByteArray &data)
{
    // Tries each algorithm in PEM and in DER and keeps the first that parses, so the kind of key
    // file need not be configured.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        for (QSsl::EncodingFormat format : {QSsl::Pem, QSsl::Der}) {
            QSslKey key(data, algorithm, format, QSsl::PrivateKey);
            if (!key.isNull())
                return key;
        }
    }
    return QSslKey();
}

QList<QSslCertificate> readCertificates(const QByteArray &data)
{
    // DER is tried only when PEM yields no certificate.
    QList<QSslCertificate> chain = QSslCertificate::fromData(data, QSsl::Pem);
    if (chain.isEmpty())
        chain = QSslCertificate::fromData(data, QSsl::Der);
    return chain;
}

// How an address is written in a ws:// URL: "*" for every address, IPv6 in brackets.
QString urlHost(const QHostAddress &address)
{
    // The any-address prints as "*", and IPv6 is bracketed, e.g. ::1 becomes "[::1]".
    if (address == QHostAddress(QHostAddress::Any))
        return QStringLiteral("*");
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return "[" + address.toString() + "]";
    return address.toString();
}
} // namespace

WsServer::WsServer(ChannelCallback onOpen, MessageCallback onMessage, ChannelCallback onClose,
                   ServerLog *log, OriginPolicy origins)
    : onOpen(std::move(onOpen)), onMessage(std::move(onMessage)), onClose(std::move(onClose)),
      log(log), origins(std::move(origins)), pingTimer(new QTimer(this))
{
    connect(pingTimer, &QTimer::timeout, this, &WsServer::CheckPeers);
    for (const QString &entry : this->origins.Unreadable())
        Log("ERROR",
            QString("\"AllowedOrigins\" entry \"%1\" is not an origin: ignored").arg(entry));
}

bool WsServer::Listen(const QList<QHostAddress> &addresses, int port, const QString &crtFile,
                      const QString &keyFile, QString &error, QString &tlsError)
{
    // The ceiling of 65534 keeps the TLS port, port + 1, within 65535.
    if (port < 1 || port > 65534) {
        error = QString("invalid \"Port\" setting %1 in Config.ini (must be 1-65534)").arg(port);
        return false;
    }
    // TLS first, so that once the plain port answers both are served.
    tlsError = ListenSecure(addresses, port + 1, crtFile, keyFile);
    for (int i = 0; i < addresses.size(); ++i) {
        QString failure;
        QWebSocketServer *server = ListenOn(addresses[i], port, false, crtFile, keyFile, failure);
        if (server) {
            Log("INFO", QString("listening ws://%1:%2").arg(urlHost(addresses[i])).arg(port));
        } else if (i == 0) {
            error = failure;
            // tlsError is cleared so the caller reports only the plain failure, and Stop also
            // deletes the TLS listeners already opened.
            tlsError.clear();
            Stop();
            return false;
        } else {
            Log("ERROR", QString("not listening on %1: %2").arg(addresses[i].toString(), failure));
        }
    }
    return true;
}

QWebSocketServer *WsServer::ListenOn(const QHostAddress &address, int port, bool tls,
                                     const QString &crtFile, const QString &keyFile, QString &error)
{
    // The listener's parent is this, so it is deleted with the server if Stop has not already
    // deleted it.
    auto *server = new QWebSocketServer(
        "korvexd", tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (tls)
        error = SetUpTls(server, crtFile, keyFile);
    // Listening is skipped when TLS setup already failed, so error keeps the first failure.
    if (error.isEmpty() && !server->listen(address, quint16(port)))
        error = QString("cannot listen on port %1: %2").arg(port).arg(server->errorString());
    if (!error.isEmpty()) {
        delete server;
        return nullptr;
    }
    // Replies are small and each is complete when written: they go out at once instead of
    // waiting for the acknowledgement of the one before (Nagle). Accepted connections inherit
    // the option from the listening socket.
    const int noDelay = 1;
    setsockopt(int(server->nativeDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay,
               sizeof noDelay);
    // The origin is judged during the handshake, on this thread, before any connection exists.
    connect(
        server, &QWebSocketServer::originAuthenticationRequired, this,
        [this](QWebSocketCorsAuthenticator *authenticator) { CheckOrigin(authenticator); },
        Qt::DirectConnection);
    // The listener is captured so that Accept drains the queue of the listener that signalled.
    connect(server, &QWebSocketServer::newConnection, this, [this, server] { Accept(server); });
    if (tls)
        WatchTls(server);
    listeners.append(server);
    return server;
}

QString WsServer::ListenSecure(const QList<QHostAddress> &addresses, int port,
                               const QString &crtFile, const QString &keyFile)
{
    for (int i = 0; i < addresses.size(); ++i) {
        QString failure;
        if (ListenOn(addresses[i], port, true, crtFile, keyFile, failure)) {
            Log("INFO", QString("listening wss://%1:%2").arg(urlHost(addresses[i])).arg(port));
            continue;
        }
        // Only a failure on the first address disables TLS and returns at once, leaving the later
        // addresses untried. Later failures are logged, and the result stays empty.
        if (i == 0) {
            Log("ERROR", "TLS disabled: " + failure);
            return failure;
        }
        Log("ERROR", QString("not listening on %1: %2").arg(addresses[i].toString(), failure));
    }
    return QString();
}

void WsServer::WatchTls(QWebSocketServer *server)
{
    connect(server, &QWebSocketServer::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            Log("ERROR", "TLS error: " + e.errorString());
    });
    connect(server, &QWebSocketServer::peerVerifyError, this,
            [this](const QSslError &e) { Log("ERROR", "TLS peer error: " + e.errorString()); });
    connect(server, &QWebSocketServer::serverError, this,
            [this, server](QWebSocketProtocol::CloseCode code) {
                Log("ERROR", QString("TLS connection failed (%1): %2")
                                 .arg(int(code))
                                 .arg(server->errorString()));
            });
}

void WsServer::CheckOrigin(QWebSocketCorsAuthenticator *authenticator)
{
    // An admitted origin leaves the authenticator at its default, which allows the connection.
    if (origins.Admits(authenticator->origin()))
        return;
    authenticator->setAllowed(false);
    Log("INFO",
        QString("connection refused: origin \"%1\" is not allowed").arg(authenticator->origin()));
}

QString WsServer::SetUpTls(QWebSocketServer *server, const QString &crtFile, const QString &keyFile)
{
    const QList<QSslCertificate> chain = readCertificates(readFile(crtFile));
    // A certificate list whose first entry is null is rejected as well as an empty one.
    if (chain.isEmpty() || chain.first().isNull())
        return "no usable certificate in " + crtFile;
    const QSslKey key = readPrivateKey(readFile(keyFile));
    if (key.isNull())
        return "no usable private key in " + keyFile;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    // Clients are not asked for certificates; only the server presents its chain.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    return QString();
}

void WsServer::Stop()
{
    // abort drops each connection at once instead of waiting for a closing handshake.
    for (QWebSocket *socket : findChildren<QWebSocket *>())
        socket->abort();
    // The connections are children of this rather than of the listeners, so deleting the listeners
    // does not delete them.
    qDeleteAll(listeners);
    listeners.clear();
}

void WsServer::Flush()
{
    for (QWebSocket *socket : findChildren<QWebSocket *>())
        socket->flush();
}

void WsServer::Accept(QWebSocketServer *server)
{
    // The timer starts at the first accepted connection, with the interval set by SetLiveness at
    // that moment.
    if (!pingTimer->isActive())
        pingTimer->start(liveness.pingIntervalMs);
    // The loop drains every pending connection, since one newConnection signal may cover several.
    while (QWebSocket *socket = server->nextPendingConnection()) {
        // The reparenting lets Stop and Flush find the socket through findChildren.
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
        // Ids start at 1 and grow with each connection; every callback for this socket shares the
        // same channel.
        auto channel =
            std::make_shared<WsChannel>(socket, ++lastId, this, liveness.sendQueueLimit, log);
        Log("INFO",
            QString("connection %1 opened from %2").arg(channel->Id()).arg(channel->Peer()));
        // The stamp starts at accept, so a peer that never sends anything has the full silence
        // limit before it is dropped.
        lastHeard[socket].start();
        const auto heard = [this, socket] { lastHeard[socket].start(); };
        connect(socket, &QWebSocket::pong, this, heard);
        connect(socket, &QWebSocket::textFrameReceived, this, heard);
        connect(socket, &QWebSocket::binaryFrameReceived, this, heard);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, channel](const QString &text) { onMessage(channel, text); });
        // The socket is deleted later, not here, because the signal comes from the socket itself,
        // and its lastHeard entry goes before onClose runs.
        connect(socket, &QWebSocket::disconnected, this, [this, channel, socket] {
            Log("INFO", QString("connection %1 closed from %2 (code %3)")
                            .arg(channel->Id())
                            .arg(channel->Peer())
                            .arg(int(socket->closeCode())));
            lastHeard.remove(socket);
            onClose(channel);
            socket->deleteLater();
        });
        onOpen(channel);
    }
}

void WsServer::CheckPeers()
{
    // The loop runs over a copy of the keys, so entries removed while a socket is aborted do not
    // disturb it.
    for (QWebSocket *socket : lastHeard.keys()) {
        // With the defaults of 30 s and 60 s, a peer last heard 45 s ago is pinged, and one last
        // heard 75 s ago is aborted.
        if (lastHeard.value(socket).elapsed() < liveness.silenceLimitMs) {
            socket->ping();
            continue;
        }
        Log("INFO", QString("connection from %1:%2 dropped: nothing heard for %3 s")
                        .arg(socket->peerAddress().toString())
                        .arg(socket->peerPort())
                        .arg(liveness.silenceLimitMs / 1000.0));
        socket->abort();
    }
}

void WsServer::Log(const QString &level, const QString &text)
{
    if (log)
        log->Write(level, text);
}
