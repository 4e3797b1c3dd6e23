#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QHostAddress;
class QWebSocket;
class QWebSocketServer;
class ServerLog;
class WsChannel;

// The two WebSocket listeners (plain on the port, TLS on the port + 1). The object lives on
// the server thread; every callback is made there.
class WsServer : public QObject
{
    Q_OBJECT
public:
    using ChannelCallback = std::function<void(const std::shared_ptr<WsChannel> &)>;
    using MessageCallback =
        std::function<void(const std::shared_ptr<WsChannel> &, const QString &text)>;

    // Incoming messages (frames and whole messages) above this size close the connection.
    static constexpr qint64 maxMessageBytes = 1024 * 1024;

    WsServer(ChannelCallback onOpen, MessageCallback onMessage, ChannelCallback onClose,
             ServerLog *log);

    // Server thread. Starts both listeners; false (with error set) when the plain port cannot
    // be listened on. A TLS listener that cannot be set up leaves tlsError set and the plain
    // one running.
    bool Listen(const QHostAddress &address, int port, const QString &crtFile,
                const QString &keyFile, QString &error, QString &tlsError);
    // Server thread. Closes the listeners and every connection.
    void Stop();

private:
    // The TLS listener on port; the reason when it cannot be served, else empty.
    QString ListenSecure(const QHostAddress &address, int port, const QString &crtFile,
                         const QString &keyFile);
    QString SetUpTls(QWebSocketServer *server, const QString &crtFile, const QString &keyFile);
    void Accept(QWebSocketServer *server);
    void Log(const QString &level, const QString &text);

    ChannelCallback onOpen;
    MessageCallback onMessage;
    ChannelCallback onClose;
    ServerLog *log;
    QWebSocketServer *plain = nullptr;
    QWebSocketServer *secure = nullptr;
    quint64 lastId = 0;
};
