#include "wsserver.h"

#include "serverlog.h"
#include "wschannel.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

namespace
{
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSslKey readPrivateKey(const QByteArray &data)
{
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
    QList<QSslCertificate> chain = QSslCertificate::fromData(data, QSsl::Pem);
    if (chain.isEmpty())
        chain = QSslCertificate::fromData(data, QSsl::Der);
    return chain;
}
} // namespace

WsServer::WsServer(ChannelCallback onOpen, MessageCallback onMessage, ChannelCallback onClose,
                   ServerLog *log)
    : onOpen(std::move(onOpen)), onMessage(std::move(onMessage)), onClose(std::move(onClose)),
      log(log)
{
}

bool WsServer::Listen(const QHostAddress &address, int port, const QString &crtFile,
                      const QString &keyFile, QString &error, QString &tlsError)
{
    if (port < 1 || port > 65534) {
        error = QString("invalid \"Port\" setting %1 in Config.ini (must be 1-65534)").arg(port);
        return false;
    }
    // TLS first, so that once the plain port answers both are served.
    tlsError = ListenSecure(address, port + 1, crtFile, keyFile);
    plain = new QWebSocketServer("korvexd", QWebSocketServer::NonSecureMode, this);
    if (!plain->listen(address, quint16(port))) {
        error = QString("cannot listen on port %1: %2").arg(port).arg(plain->errorString());
        tlsError.clear();
        Stop();
        return false;
    }
    connect(plain, &QWebSocketServer::newConnection, this, [this] { Accept(plain); });
    Log("INFO", QString("listening ws://*:%1").arg(port));
    return true;
}

QString WsServer::ListenSecure(const QHostAddress &address, int port, const QString &crtFile,
                               const QString &keyFile)
{
    secure = new QWebSocketServer("korvexd", QWebSocketServer::SecureMode, this);
    QString tlsError = SetUpTls(secure, crtFile, keyFile);
    if (tlsError.isEmpty() && !secure->listen(address, quint16(port)))
        tlsError = QString("cannot listen on port %1: %2").arg(port).arg(secure->errorString());
    if (!tlsError.isEmpty()) {
        Log("ERROR", "TLS disabled: " + tlsError);
        delete secure;
        secure = nullptr;
        return tlsError;
    }
    connect(secure, &QWebSocketServer::newConnection, this, [this] { Accept(secure); });
    connect(secure, &QWebSocketServer::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            Log("ERROR", "TLS error: " + e.errorString());
    });
    connect(secure, &QWebSocketServer::peerVerifyError, this,
            [this](const QSslError &e) { Log("ERROR", "TLS peer error: " + e.errorString()); });
    connect(secure, &QWebSocketServer::serverError, this,
            [this](QWebSocketProtocol::CloseCode code) {
                Log("ERROR", QString("TLS connection failed (%1): %2")
                                 .arg(int(code))
                                 .arg(secure->errorString()));
            });
    Log("INFO", QString("listening wss://*:%1").arg(port));
    return QString();
}

QString WsServer::SetUpTls(QWebSocketServer *server, const QString &crtFile, const QString &keyFile)
{
    const QList<QSslCertificate> chain = readCertificates(readFile(crtFile));
    if (chain.isEmpty() || chain.first().isNull())
        return "no usable certificate in " + crtFile;
    const QSslKey key = readPrivateKey(readFile(keyFile));
    if (key.isNull())
        return "no usable private key in " + keyFile;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    return QString();
}

void WsServer::Stop()
{
    for (QWebSocket *socket : findChildren<QWebSocket *>())
        socket->abort();
    delete plain;
    plain = nullptr;
    delete secure;
    secure = nullptr;
}

void WsServer::Accept(QWebSocketServer *server)
{
    while (QWebSocket *socket = server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
        auto channel = std::make_shared<WsChannel>(socket, ++lastId, this);
        Log("INFO",
            QString("connection %1 opened from %2").arg(channel->Id()).arg(channel->Peer()));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, channel](const QString &text) { onMessage(channel, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, channel, socket] {
            Log("INFO", QString("connection %1 closed from %2 (code %3)")
                            .arg(channel->Id())
                            .arg(channel->Peer())
                            .arg(int(socket->closeCode())));
            onClose(channel);
            socket->deleteLater();
        });
        onOpen(channel);
    }
}

void WsServer::Log(const QString &level, const QString &text)
{
    if (log)
        log->Write(level, text);
}
