#include "rawwsclient.h"
#include "runningservice.h"
#include "wsclient.h"

#include <QtTest>

#include <memory>

// Frames a browser would not send, from the registered client: each ends in a defined close
// or a defined silence, and the service stays up for the next client.
class TestBadInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void frames_data();
    void frames();
    void cleanupTestCase();

private:
    std::unique_ptr<RunningService> service;
};

namespace
{
constexpr int textFrame = 1;
constexpr int binaryFrame = 2;
constexpr qint64 mebibyte = 1024 * 1024;
constexpr int silence = 0;
constexpr int answered = -1;

// Waits until an earlier client's command has ended: an unknown command is refused (1010)
// while one runs and passes silently once the service is idle.
bool waitUntilIdle(RawWsClient &client)
{
    return QTest::qWaitFor(
        [&] {
            RawWsClient::Frame refusal;
            client.sendFrame(textFrame, "idle?");
            return !client.readFrame(refusal, 200);
        },
        10000);
}

// Registers a raw client and reads its two greeting frames.
bool openRegisteredRaw(std::unique_ptr<RawWsClient> &client, quint16 port)
{
    return QTest::qWaitFor(
        [&] {
            client = std::make_unique<RawWsClient>();
            RawWsClient::Frame home;
            RawWsClient::Frame devices;
            return client->open(port) && client->readFrame(home) &&
                   home.payload.contains("\"HOME\"") && client->readFrame(devices);
        },
        10000);
}
} // namespace

void TestBadInput::initTestCase()
{
    service = std::make_unique<RunningService>(KORVEXD_PATH);
    QVERIFY(service->start());
}

void TestBadInput::frames_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<qint64>("declaredLength");
    QTest::addColumn<int>("outcome"); // a close code, silence, or answered (CDEV reply)
    QTest::newRow("invalid utf-8") << textFrame << QByteArray("\xff\xfe\xfd") << qint64(-1) << 1007;
    QTest::newRow("cut utf-8 sequence")
        << textFrame << QByteArray("CDEV\xe6\x89") << qint64(-1) << 1007;
    QTest::newRow("utf-16 surrogate")
        << textFrame << QByteArray("\xed\xa0\x80") << qint64(-1) << 1007;
    QTest::newRow("binary") << binaryFrame << QByteArray("CDEV") << qint64(-1) << silence;
    QTest::newRow("empty text") << textFrame << QByteArray() << qint64(-1) << silence;
    QTest::newRow("empty binary") << binaryFrame << QByteArray() << qint64(-1) << silence;
    QTest::newRow("1 MiB command")
        << textFrame << "CDEV|" + QByteArray(mebibyte - 5, 'x') << qint64(-1) << answered;
    // Oversized frames are refused on their header; only a part of the payload is sent, so the
    // server never closes with unread input (which would reset the connection).
    QTest::newRow("1 MiB and 1 byte") << textFrame << QByteArray(4096, 'x') << mebibyte + 1 << 1009;
    QTest::newRow("64 MiB text") << textFrame << QByteArray(4096, 'x') << 64 * mebibyte << 1009;
    QTest::newRow("64 MiB binary") << binaryFrame << QByteArray(4096, 'x') << 64 * mebibyte << 1009;
}

void TestBadInput::frames()
{
    QFETCH(int, opcode);
    QFETCH(QByteArray, payload);
    QFETCH(qint64, declaredLength);
    QFETCH(int, outcome);
    std::unique_ptr<RawWsClient> client;
    QVERIFY(openRegisteredRaw(client, service->home.port()));
    QVERIFY(waitUntilIdle(*client));

    client->sendFrame(opcode, payload, declaredLength);
    RawWsClient::Frame frame;
    if (outcome > 0) {
        QVERIFY(client->readFrame(frame));
        QCOMPARE(frame.opcode, 8);
        QCOMPARE(frame.closeCode(), outcome);
        QVERIFY(client->waitForDisconnected());
        return;
    }
    if (outcome == silence) {
        QVERIFY(!client->readFrame(frame, 300));
        client->sendFrame(textFrame, "CDEV");
    }
    QVERIFY(client->readFrame(frame));
    QCOMPARE(frame.opcode, textFrame);
    QVERIFY2(frame.payload.contains("\"Code\":1003"), frame.payload);
    client->sendFrame(8, QByteArray("\x03\xe8", 2));
    QVERIFY(client->waitForDisconnected());
}

void TestBadInput::cleanupTestCase()
{
    WsClient client;
    QVERIFY(QTest::qWaitFor([&] { return service->connectClient(client); }, 10000));
    QVERIFY(service->process.isRunning());
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
