/*
 * Runs the WebSocket server for the daemon and admits one registered client at a time. StartWS
 * creates a WsServer, moves it to serverThread and waits there for Listen. StopWS stops the server
 * on that thread, ends the thread and deletes the server. The server's callbacks come from the
 * server thread. OnOpen stores the first connection in the shared channel pointer and refuses
 * later ones. OnClose clears it and ends a running job when the registered client leaves. channel
 * is read and written with atomic_load and atomic_store because other threads read it.
 */
#include "websocketoperation.h"

#include "sanescan.h"
#include "serverlog.h"
#include "serviceconfig.h"
#include "wschannel.h"
#include "wsserver.h"

#include <QDir>
#include <QHostAddress>
#include <QMutexLocker>

#include <cstdio>

bool WebSocketOperation::StartWS(int port, const char *host)
{
    // Clears any client left registered from an earlier run before the new server can accept
    // connections.
    std::atomic_store(&channel, std::shared_ptr<WsChannel>());
    server = new WsServer(
        [this](const std::shared_ptr<WsChannel> &c) { OnOpen(c); },
        [this](const std::shared_ptr<WsChannel> &c, const QString &text) { OnMessage(c, text); },
        [this](const std::shared_ptr<WsChannel> &c) { OnClose(c); }, log);
    // The move comes before start, so the server's timers and the sockets it creates belong to
    // serverThread.
    server->moveToThread(&serverThread);
    serverThread.setObjectName("korvexd-server");
    serverThread.start();

    bool listening = false;
    QString error;
    QString tlsError;
    // An empty host means every local address.
    const QHostAddress address = host && *host ? QHostAddress(QString::fromLocal8Bit(host))
                                               : QHostAddress(QHostAddress::Any);
    // BlockingQueuedConnection runs Listen on serverThread while this thread waits, which is why
    // the lambda may capture the locals by reference.
    QMetaObject::invokeMethod(
        server,
        [&] {
            listening =
                server->Listen(address, port, config->CrtFile, config->KeyFile, error, tlsError);
        },
        Qt::BlockingQueuedConnection);
    // A TLS failure alone does not fail the start: the plain listener keeps running and only a
    // fixed notice goes to stderr.
    if (!tlsError.isEmpty()) {
        static const char failed[] = "开启WSS失败!\n";
        std::fwrite(failed, 1, sizeof(failed) - 1, stderr);
        std::fflush(stderr);
    }
    if (!listening) {
        std::fprintf(stderr, "korvexd: %s\n", error.toLocal8Bit().constData());
        if (log)
            log->Write("ERROR", error);
        // StopWS ends the thread and deletes the server, so server is null again after a failed
        // start.
        StopWS();
    }
    return listening;
}

void WebSocketOperation::StopWS()
{
    if (!server)
        return;
    // A thread that is not running needs only the delete; otherwise Stop must run on the thread
    // that owns the sockets.
    if (serverThread.isRunning()) {
        QMetaObject::invokeMethod(
            server, [this] { server->Stop(); }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    }
    delete server;
    server = nullptr;
}

void WebSocketOperation::OnOpen(const std::shared_ptr<WsChannel> &connection)
{
    // While a client is registered, a new connection gets a code 1012 reply and is closed, and the
    // registered client is kept.
    if (std::atomic_load(&channel)) {
        if (log)
            log->Write("INFO", QString("connection %1 refused from %2: a client is registered")
                                   .arg(connection->Id())
                                   .arg(connection->Peer()));
        RetMsg refusal;
        refusal.Code = 1012;
        refusal.Msg = GetCustomMsg(1012);
        connection->Send(refusal.ToJson());
        connection->Close();
        return;
    }
    std::atomic_store(&channel, connection);

    // A newly registered client first gets HOME with the home folder path, then the device list.
    RetMsg home;
    home.Cmd = "HOME";
    home.Code = 2001;
    home.Msg = GetCustomMsg(2001);
    home.Data = QDir::homePath();
    home.DataType = RetMsgSTRDATA;
    SendMsg(home);
    SendMessageOnFirstConnection();
}

void WebSocketOperation::SendMessageOnFirstConnection()
{
    QVector<QString> names;
    {
        // The list is copied under the lock, so the reply is built and sent without holding
        // devicesMutex.
        QMutexLocker lock(&devicesMutex);
        names = devices;
    }
    RetMsg reply;
    // An empty device list yields code 1003 with no Cmd and no data.
    if (names.isEmpty()) {
        reply.Code = 1003;
        reply.Msg = GetCustomMsg(1003);
    } else {
        reply.Cmd = "SDEV";
        reply.Code = 2005;
        reply.Msg = GetCustomMsg(2005);
        reply.Data = WriteDevicesJson(names);
        reply.DataType = RetMsgJSONDATA;
    }
    SendMsg(reply);
}

void WebSocketOperation::OnClose(const std::shared_ptr<WsChannel> &connection)
{
    std::shared_ptr<WsChannel> registered = std::atomic_load(&channel);
    // Only the registered client's going away ends its work; refused connections leave it be.
    if (!registered || registered->Id() != connection->Id())
        return;
    std::atomic_store(&channel, std::shared_ptr<WsChannel>());
    // A running job is ended: clientGone is set, the scan is cancelled if a scanner exists, and
    // the status is cleared.
    if (Rule::instance()->GetStatus()) {
        clientGone.store(true);
        if (scanner)
            scanner->CancelScan(true);
        Rule::instance()->SetStatus(false);
    }
}
