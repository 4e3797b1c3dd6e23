/*
 * Starts one service for the whole test case, with a self-signed certificate so that both ws and
 * wss URLs can be used, and checks that only one client is registered at a time. Each test
 * registers its client through openRegistered, which retries until the greeting arrives. Each test
 * must close that client and wait for the close, so that the next test can register. Refusal is
 * checked for one extra client and for a hundred simultaneous handshakes, and the service's
 * descriptor count is compared before and after. Aborted raw connections must not block the next
 * registration.
 */
#include "certificate.h"
#include "rawwsclient.h"
#include "runningservice.h"
#include "wsclient.h"

#include <QtTest>

#include <memory>
#include <vector>

// The one-client rule over ws:// and wss://: greeting, refusal, reconnection, and clients
// that misbehave while one is registered.
class TestConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void greetsRegisteredClient_data();
    void greetsRegisteredClient();
    void refusesSecondClient_data();
    void refusesSecondClient();
    void refusesHundredClientsAtOnce();
    void acceptsAfterVanishedClient_data();
    void acceptsAfterVanishedClient();

private:
    // Shared by every test: a test that leaves its registered client open makes the next test's
    // openRegistered retry until its 10 s limit.
    std::unique_ptr<RunningService> service;
};

namespace
{
// The reply that follows the greeting when no scanner is found, and that CDEV also returns; it is
// compared byte for byte, so field order matters.
const QByteArray noScannerReply =
    "{\"Cmd\":\"\",\"Code\":1003,\"Data\":\"\",\"DataType\":\"\",\"Msg\":\"未找到扫描仪，"
    "请先获取扫描仪设备或检查扫描仪是否正确连接\"}";
// The only message a refused client receives before the server closes it.
const QByteArray refusalReply = "{\"Cmd\":\"\",\"Code\":1012,\"Data\":\"\",\"DataType\":\"\","
                                "\"Msg\":\"服务端只允许一个客户端进行连接\"}";

// Both schemes are built on the same port number, so a ws and a wss client both compete for the
// one registration.
QUrl urlFor(const RunningService &service, bool secure)
{
    return secure ? WsClient::secureUrl(service.home.port())
                  : WsClient::plainUrl(service.home.port());
}

// Opens a client, waiting out a registration that the server has not yet dropped.
bool openRegistered(WsClient &client, const RunningService &service, bool secure)
{
    // Retries for up to 10 s. If the first message is not HOME, for example a refusal while a
    // previous client's registration is still held, it waits for the close, pauses 50 ms and opens
    // again. next() consumes the HOME envelope, but messages() still keeps it.
    return QTest::qWaitFor(
        [&] {
            if (!client.open(urlFor(service, secure)))
                return false;
            const Envelope first = client.next();
            if (first.Cmd == "HOME")
                return true;
            client.waitForClosed();
            QTest::qWait(50);
            return false;
        },
        10000);
}
} // namespace

void TestConnections::initTestCase()
{
    service = std::make_unique<RunningService>(KORVEXD_PATH);
    QString crtFile;
    QString keyFile;
    // The certificate and key are written into the service's home directory and passed as the
    // CrtFile and KeyFile settings.
    QVERIFY(makeSelfSignedCertificate(service->home.path(), crtFile, keyFile));
    QVERIFY(service->start(QString("CrtFile=%1\nKeyFile=%2\n").arg(crtFile, keyFile)));
}

void TestConnections::greetsRegisteredClient_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("ws") << false;
    QTest::newRow("wss") << true;
}

void TestConnections::greetsRegisteredClient()
{
    QFETCH(bool, secure);
    // The greeting carries the service's home path as its Data, so the expected bytes are built
    // for each run.
    const QByteArray home = "{\"Cmd\":\"HOME\",\"Code\":2001,\"Data\":\"" +
                            service->home.path().toUtf8() +
                            "\",\"DataType\":\"string\",\"Msg\":\"操作成功\"}";
    // Greeted again after every reconnection.
    for (int round = 0; round < 2; ++round) {
        // A fresh client in each round shows that closing frees the registration and a new
        // connection is greeted again.
        WsClient client;
        QVERIFY(openRegistered(client, *service, secure));
        QCOMPARE(client.messages().value(0), home);
        QCOMPARE(client.next().raw, noScannerReply);
        QVERIFY(client.waitForSilence(200));
        client.close();
        QVERIFY(client.waitForClosed());
    }
}

void TestConnections::refusesSecondClient_data()
{
    QTest::addColumn<bool>("firstSecure");
    QTest::addColumn<bool>("secondSecure");
    QTest::newRow("ws then ws") << false << false;
    QTest::newRow("ws then wss") << false << true;
    QTest::newRow("wss then ws") << true << false;
}

void TestConnections::refusesSecondClient()
{
    QFETCH(bool, firstSecure);
    QFETCH(bool, secondSecure);
    WsClient first;
    QVERIFY(openRegistered(first, *service, firstSecure));
    // Both the greeting and its device reply must have arrived before the second client connects,
    // so any later message to first could only come from the refusal.
    QVERIFY(first.waitForCount(2));

    WsClient second;
    QVERIFY(second.open(urlFor(*service, secondSecure)));
    QVERIFY(second.waitForClosed());
    QCOMPARE(second.messages(), QList<QByteArray>{refusalReply});

    // The refusal must not disturb the registered client: it stays connected and still holds
    // exactly its two messages.
    QVERIFY(first.waitForSilence(200));
    QVERIFY(first.isConnected());
    QCOMPARE(first.messages().size(), 2);
    QCOMPARE(first.next().raw, noScannerReply); // the greeting's device reply
    QVERIFY(first.waitUntilIdle());
    first.sendText("CDEV");
    QCOMPARE(first.next().raw, noScannerReply);
    first.close();
    QVERIFY(first.waitForClosed());
}

void TestConnections::refusesHundredClientsAtOnce()
{
    WsClient first;
    QVERIFY(openRegistered(first, *service, false));
    QVERIFY(first.waitForCount(2));
    // The 100 ms pause lets the descriptor count settle after registration before it is taken as
    // the baseline.
    QTest::qWait(100);
    const int descriptors = service->process.openDescriptors();
    QVERIFY(descriptors > 0);

    std::vector<std::unique_ptr<WsClient>> others;
    for (int i = 0; i < 100; ++i)
        others.push_back(std::make_unique<WsClient>());
    // Every fourth client uses wss (indices 3, 7, …, 99, so 25 of the 100).
    for (int i = 0; i < 100; ++i)
        others[i]->open(urlFor(*service, i % 4 == 3), 0); // start all handshakes at once
    // Waits up to 60 s for every extra client to be both disconnected and to hold at least one
    // message; any client still connected or not yet answered keeps the wait going.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const auto &other : others) {
                if (other->isConnected() || other->messages().isEmpty())
                    return false;
            }
            return true;
        },
        60000));
    for (const auto &other : others)
        QCOMPARE(other->messages(), QList<QByteArray>{refusalReply});
    others.clear();

    QVERIFY(first.waitForSilence(200));
    QVERIFY(first.isConnected());
    // The service must drop back to at most its baseline descriptor count, so refused connections
    // leave no sockets behind; the failure text shows both counts.
    QVERIFY2(QTest::qWaitFor([&] { return service->process.openDescriptors() <= descriptors; }),
             qPrintable(QString("%1 descriptors before, %2 after")
                            .arg(descriptors)
                            .arg(service->process.openDescriptors())));
    first.close();
    QVERIFY(first.waitForClosed());
}

void TestConnections::acceptsAfterVanishedClient_data()
{
    QTest::addColumn<QByteArray>("partialFrame");
    QTest::newRow("between messages") << QByteArray();
    QTest::newRow("inside a frame header") << QByteArray("\x81", 1);
    QTest::newRow("inside a payload") << QByteArray("\x81\x85\x01\x02\x03\x04\x42", 7);
}

void TestConnections::acceptsAfterVanishedClient()
{
    QFETCH(QByteArray, partialFrame);
    RawWsClient vanishing;
    // Retries for up to 10 s until the raw client's first frame contains HOME, so that it holds
    // the registration when it vanishes.
    QVERIFY(QTest::qWaitFor(
        [&] {
            RawWsClient::Frame frame;
            return vanishing.open(service->home.port()) && vanishing.readFrame(frame) &&
                   frame.payload.contains("HOME");
        },
        10000));
    vanishing.tcp().write(partialFrame);
    vanishing.tcp().flush();
    // The next client must still register within openRegistered's 10 s retry window after this
    // abrupt disconnect.
    vanishing.tcp().abort(); // no closing handshake

    WsClient next;
    QVERIFY(openRegistered(next, *service, false));
    QCOMPARE(next.next().raw, noScannerReply);
    next.close();
    QVERIFY(next.waitForClosed());
}

QTEST_GUILESS_MAIN(TestConnections)
#include "tst_connections.moc"
