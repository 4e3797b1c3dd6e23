#include "korvexdprocess.h"
#include "misbehaveenv.h"
#include "rawwsclient.h"
#include "testhome.h"
#include "wsclient.h"

#include <QFile>
#include <QtTest>

#include <sys/stat.h>

// Large files and peers that stop reading or go silent, against the real korvexd: no abort,
// memory bounded, and the slot always comes back for the next client. The liveness intervals
// and the queue bound are shortened through the settings file for the test.
class TestResourceBounds : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void filesOverTheBoundAreNotSentAsBase64();
    void pageOverTheBoundGoesOutPlain();
    void clientThatStopsReadingIsDropped();
    void silentClientIsDroppedLiveOneKept();
    void cleanupTestCase();

private:
    QByteArray log() const;
    qint64 peakMemory() const;
    QString scanLine() const;
    // A client registered with the greeting read; fails the test when refused.
    std::unique_ptr<WsClient> registeredClient();

    TestHome home;
    MisbehaveEnvironment backend;
    KorvexdProcess korvexd{QStringLiteral(KORVEXD_PATH)};
};

namespace
{
constexpr qint64 MiB = 1024 * 1024;

// Records path in the service's index of written files, as the service does after writing it.
void recordAsWritten(const QString &index, const QString &path)
{
    struct stat info {
    };
    QVERIFY(lstat(QFile::encodeName(path).constData(), &info) == 0);
    QFile file(index);
    QVERIFY(file.open(QIODevice::Append));
    file.write(QByteArray::number(quint64(info.st_dev)) + ' ' +
               QByteArray::number(quint64(info.st_ino)) + ' ' +
               QByteArray::number(qint64(info.st_size)) + ' ' +
               QByteArray::number(qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec) +
               ' ' + QFile::encodeName(path).toPercentEncoding("/") + '\n');
}

void makeSparse(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}
} // namespace

void TestResourceBounds::initTestCase()
{
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    home.writeConfig("PingInterval=1\nPingTimeout=3\nSendQueueLimit=1048576\n");
    const QString big = home.path() + "/big";
    QDir().mkpath(big);
    for (const auto &[name, size] :
         {std::pair<const char *, qint64>{"500m.tiff", 500 * MiB}, {"2g.tiff", 2048 * MiB}}) {
        makeSparse(big + "/" + name, size);
        recordAsWritten(home.configDir() + "/writtenfiles.idx", big + "/" + name);
    }
    QVERIFY(korvexd.start(backend.environment(home.environment()), home.port()));
}

void TestResourceBounds::cleanupTestCase()
{
    korvexd.stop();
    const QByteArray errors = korvexd.standardError();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"),
             errors.constData());
}

QByteArray TestResourceBounds::log() const
{
    QFile file(home.configDir() + "/Log/korvexlog.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The service's peak resident memory in bytes (VmHWM).
qint64 TestResourceBounds::peakMemory() const
{
    QFile status(QString("/proc/%1/status").arg(korvexd.pid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

QString TestResourceBounds::scanLine() const
{
    return QString(R"(CSCAN|%1|{"filepath":"%2/out","fileprefix":"img","filetype":"2",)"
                   R"("showbase64":"1"})")
        .arg(MisbehaveEnvironment::deviceName(), home.path());
}

std::unique_ptr<WsClient> TestResourceBounds::registeredClient()
{
    auto client = std::make_unique<WsClient>();
    if (!QTest::qWaitFor(
            [&] {
                client = std::make_unique<WsClient>();
                return client->open(WsClient::plainUrl(home.port())) &&
                       client->next().Cmd == "HOME";
            },
            20000))
        return nullptr;
    client->next(); // the device list
    return client;
}

void TestResourceBounds::filesOverTheBoundAreNotSentAsBase64()
{
    auto client = registeredClient();
    QVERIFY(client);
    const qint64 before = peakMemory();
    for (const char *name : {"500m.tiff", "2g.tiff"}) {
        client->sendText(QString("CBASE64|%1/big/%2").arg(home.path(), name));
        const Envelope reply = client->next(30000);
        QCOMPARE(reply.Cmd, QString("SBASE64"));
        QCOMPARE(reply.Code, 1006);
        QVERIFY(log().contains(QString("%1 not sent as Base64").arg(name).toUtf8()));
    }
    // Nothing of the files was read into memory.
    QVERIFY2(peakMemory() - before < 64 * MiB, QByteArray::number(peakMemory()).constData());
}

// A page of more raw data than may go out as Base64: its reply names the file, as without
// "showbase64", and the log says why.
void TestResourceBounds::pageOverTheBoundGoesOutPlain()
{
    auto client = registeredClient();
    QVERIFY(client);
    // 16384 x 16400 grey bytes: just over 256 MiB.
    backend.behave({{"pixels", "16384"}, {"lines", "16400"}, {"chunk", "4194304"}});
    client->sendText(scanLine());
    const Envelope page = client->next(120000);
    QCOMPARE(page.Cmd, QString("SSCANONE"));
    QCOMPARE(page.DataType, QString("string"));
    QVERIFY(page.Data.startsWith("pnm|" + home.path() + "/out/img"));
    QCOMPARE(client->next(60000).Cmd, QString("SSCANALL"));
    QVERIFY(log().contains(page.Data.mid(4).toUtf8() + " not sent as Base64"));
    QFile::remove(page.Data.mid(4));
    QVERIFY2(peakMemory() < 256 * MiB, QByteArray::number(peakMemory()).constData());
}

// A client that stops reading while pages with their images keep coming is dropped once the
// unread bytes pass the bound; the job ends as for a client that left, and the next client is
// served.
void TestResourceBounds::clientThatStopsReadingIsDropped()
{
    backend.behave({{"pixels", "1024"}, {"lines", "1024"}, {"pages", "40"}, {"chunk", "1048576"}});
    RawWsClient raw;
    QVERIFY(raw.open(home.port()));
    raw.tcp().setReadBufferSize(4096);
    raw.tcp().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    raw.sendFrame(1, scanLine().toUtf8());
    // Unsolicited pongs keep it from counting as silent: it only does not read.
    QVERIFY(QTest::qWaitFor(
        [&] {
            raw.sendFrame(10, QByteArray());
            return log().contains("bytes not read by the client");
        },
        120000));

    auto client = registeredClient();
    QVERIFY(client);
    QVERIFY(client->waitUntilIdle(60000));
    client->sendText("CDEV");
    QCOMPARE(client->next().Cmd, QString("SDEV"));
}

// A client that answers pings keeps its slot past the silence limit; one that answers nothing
// is dropped and the slot goes to the next client.
void TestResourceBounds::silentClientIsDroppedLiveOneKept()
{
    {
        auto live = registeredClient();
        QVERIFY(live);
        QVERIFY(live->waitForSilence(5000));
        QVERIFY(live->isConnected());
        live->sendText("CDEV");
        QCOMPARE(live->next().Cmd, QString("SDEV"));
    }
    RawWsClient silent;
    QVERIFY(QTest::qWaitFor([&] { return silent.open(home.port()); }, 10000));
    RawWsClient::Frame greeting;
    QVERIFY(silent.readFrame(greeting));
    QVERIFY(greeting.payload.contains("\"HOME\""));
    QVERIFY(silent.waitForDisconnected(30000));
    QVERIFY(log().contains("dropped: nothing heard for"));
    QVERIFY(registeredClient());
}

QTEST_GUILESS_MAIN(TestResourceBounds)
#include "tst_resourcebounds.moc"
