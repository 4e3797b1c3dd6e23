/*
 * Collects every text frame the socket delivers, in arrival order. next() and the wait helpers
 * read that list, and handedOut marks how far next() has read. The lambdas run on the socket's
 * context, so they only fire while a QTest wait spins the event loop.
 */
#include "wsclient.h"

#include <QSslConfiguration>
#include <QTest>

WsClient::WsClient()
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(ssl);
    // Peer verification is off, and sslErrors is ignored too, so a self-signed test certificate
    // does not end the handshake.
    QObject::connect(&socket, &QWebSocket::sslErrors, &socket,
                     [this](const QList<QSslError> &) { socket.ignoreSslErrors(); });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                     [this](const QString &text) { received.append(text.toUtf8()); });
    QObject::connect(&socket, &QWebSocket::connected, &socket, [this] { opened = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] { closed = true; });
}

QUrl WsClient::plainUrl(quint16 port)
{
    return QUrl(QString("ws://127.0.0.1:%1").arg(port));
}

QUrl WsClient::secureUrl(quint16 plainPort)
{
    return QUrl(QString("wss://127.0.0.1:%1").arg(plainPort + 1));
}

bool WsClient::open(const QUrl &url, int timeoutMs)
{
    opened = false;
    closed = false;
    socket.open(url);
    // Both flags are reset so an earlier session cannot end the wait. A connection refused before
    // the handshake sets only closed, so the result is false.
    return QTest::qWaitFor([this] { return opened || closed; }, timeoutMs) && opened;
}

Envelope WsClient::next(int timeoutMs)
{
    // handedOut counts the messages already returned, so this waits for one more in total.
    if (!waitForCount(handedOut + 1, timeoutMs))
        return Envelope();
    return Envelope::parse(received.at(handedOut++));
}

bool WsClient::waitForCount(int count, int timeoutMs)
{
    return QTest::qWaitFor([this, count] { return received.size() >= count; }, timeoutMs);
}

bool WsClient::waitForSilence(int ms)
{
    const int before = received.size();
    QTest::qWait(ms);
    return received.size() == before;
}

bool WsClient::waitForClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return closed; }, timeoutMs);
}

bool WsClient::waitUntilIdle(int timeoutMs)
{
    return QTest::qWaitFor(
        [this] {
            sendText("idle?");
            // qWaitFor calls this probe repeatedly, and each call waits 200 ms. A reply means the
            // probe was refused while busy. Moving handedOut past it keeps next() from returning
            // that refusal.
            if (!waitForSilence(200)) {
                handedOut = received.size();
                return false;
            }
            return true;
        },
        timeoutMs);
}
