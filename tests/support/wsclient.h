#pragma once

#include "envelope.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QWebSocket>

// A WebSocket client for tests (ws:// and wss://, any server certificate accepted) that
// keeps every text message it receives. next() hands them out in order; the wait helpers
// spin the event loop until their condition holds or the time is up.
class WsClient : public QObject
{
public:
    WsClient();

    // Connects and waits for the handshake; false on failure or timeout. True also when the
    // server closed the connection again right after the handshake.
    bool open(const QUrl &url, int timeoutMs = 10000);
    static QUrl plainUrl(quint16 port);
    // The TLS address that goes with a plain port: wss:// on plainPort + 1.
    static QUrl secureUrl(quint16 plainPort);

    void sendText(const QString &text) { socket.sendTextMessage(text); }
    void sendBinary(const QByteArray &bytes) { socket.sendBinaryMessage(bytes); }
    void close() { socket.close(); }
    // Drops the TCP connection without a closing handshake.
    void abort() { socket.abort(); }

    // Waits for the next message not yet handed out; an invalid Envelope with empty raw
    // bytes on timeout.
    Envelope next(int timeoutMs = 10000);
    // Waits until at least count messages have arrived in total.
    bool waitForCount(int count, int timeoutMs = 10000);
    // True when no message arrives within ms.
    bool waitForSilence(int ms = 500);
    bool waitForClosed(int timeoutMs = 10000);
    // Waits until the service is idle, as seen by the registered client: a command that
    // ends its work just after replying may hold the busy flag a moment longer. Sends an
    // unknown command word until it passes in silence instead of being refused with 1010;
    // the refusals are consumed.
    bool waitUntilIdle(int timeoutMs = 10000);

    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    QWebSocketProtocol::CloseCode closeCode() const { return socket.closeCode(); }
    const QList<QByteArray> &messages() const { return received; }

private:
    QWebSocket socket;
    QList<QByteArray> received;
    int handedOut = 0;
    bool opened = false;
    bool closed = false;
};
