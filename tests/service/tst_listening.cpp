/*
 * Starts a fresh service for each case and checks from outside where it listens and which
 * handshakes it accepts. listeningOn reads the kernel's TCP tables under /proc for listening
 * sockets on the service's port. handshakeStatus sends a hand-written WebSocket upgrade request
 * and returns the first response line. The cases compare these results with the ListenAddress and
 * AllowedOrigins settings. An unreadable ListenAddress must make the process exit with an error,
 * and a refused origin must leave an already registered client working and be logged.
 */
#include "runningservice.h"
#include "wsclient.h"

#include <QFile>
#include <QTcpSocket>
#include <QtTest>

// Where korvexd listens ("ListenAddress") and which browser pages it lets in
// ("AllowedOrigins").
class TestListening : public QObject
{
    Q_OBJECT

private slots:
    void listeningSockets_data();
    void listeningSockets();
    void unreadableListenAddress();
    void origins_data();
    void origins();
    void refusedOriginLeavesTheClientBe();
};

namespace
{
// The local addresses listening on port, from /proc/net/tcp and tcp6, as "a.b.c.d" or "::1".
QStringList listeningOn(quint16 port)
{
    QStringList addresses;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Skips each table's header line.
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // fields[1] is the local address and port in hex and fields[3] the state; only rows
            // whose state is 0A are kept.
            if (fields.size() < 4 || fields[3] != "0A")
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            // The port is hexadecimal, for example 1F90 for port 8080.
            if (local.size() != 2 || local[1].toUInt(nullptr, 16) != port)
                continue;
            // Addresses are written as 32-bit words in host (little-endian) order.
            QByteArray bytes;
            // Each 8-digit word has its bytes reversed, giving four bytes for a tcp row and
            // sixteen for tcp6; for example 0100007F becomes 7F 00 00 01, which is 127.0.0.1.
            for (int at = 0; at < local[0].size(); at += 8) {
                const QByteArray word = QByteArray::fromHex(local[0].mid(at, 8));
                for (int i = word.size() - 1; i >= 0; --i)
                    bytes.append(word[i]);
            }
            // Four bytes are read as an IPv4 address, and anything else as the sixteen bytes of an
            // IPv6 address.
            if (bytes.size() == 4)
                addresses << QHostAddress(qFromBigEndian<quint32>(bytes.constData())).toString();
            else
                addresses
                    << QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData())).toString();
        }
    }
    // Sorting makes the comparison independent of table order; an address listed twice stays
    // twice.
    addresses.sort();
    return addresses;
}

bool hasIpv6Loopback()
{
    QFile file("/proc/net/if_inet6");
    return file.open(QIODevice::ReadOnly) &&
           file.readAll().contains("00000000000000000000000000000001");
}

// The status line korvexd answers a WebSocket handshake with (with an Origin header when
// origin is not empty).
QByteArray handshakeStatus(quint16 port, const QByteArray &origin)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connection yields a text that matches neither expected status line.
    if (!socket.waitForConnected(10000))
        return "no connection";
    QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    // An empty origin sends no Origin header at all, which the test data treats as a local
    // program.
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    socket.write(request + "\r\n");
    QByteArray answer;
    // Reads until the first CRLF arrives, or until 10 s pass without data, then keeps only the
    // status line.
    while (!answer.contains("\r\n") && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    socket.abort();
    return answer.left(answer.indexOf("\r\n"));
}

const QByteArray switching = "HTTP/1.1 101 Switching Protocols";
const QByteArray forbidden = "HTTP/1.1 403 Access Forbidden";
} // namespace

void TestListening::listeningSockets_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("addresses");
    QStringList loopback{"127.0.0.1"};
    if (hasIpv6Loopback())
        loopback << "::1";
    // With no setting or an empty one, the service listens on IPv4 loopback and also on IPv6
    // loopback where the host has it.
    QTest::newRow("missing") << QString() << loopback;
    QTest::newRow("empty") << "ListenAddress=" << loopback;
    // An asterisk is expected to give a single socket on ::, with no separate IPv4 entry.
    QTest::newRow("every address") << "ListenAddress=*" << QStringList{"::"};
    QTest::newRow("one address") << "ListenAddress=127.0.0.1" << QStringList{"127.0.0.1"};
}

void TestListening::listeningSockets()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, addresses);
    RunningService service(KORVEXD_PATH);
    QVERIFY(service.start(setting));
    QCOMPARE(listeningOn(service.home.port()), addresses);
}

void TestListening::unreadableListenAddress()
{
    RunningService service(KORVEXD_PATH);
    // The process is launched directly rather than through start(), because it is expected to exit
    // at once with a nonzero code.
    service.home.writeLsbRelease("Debian");
    service.home.writeConfig("ListenAddress=localhost:80\n");
    service.process.launch(service.home.environment());
    QVERIFY(service.process.waitForExit());
    QVERIFY(service.process.exitCode() != 0);
    QVERIFY(service.process.standardError().contains("invalid \"ListenAddress\" setting"));
}

void TestListening::origins_data()
{
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("admitted");
    struct Case {
        const char *allowed;
        const char *origin;
        bool admitted;
    };
    // Each row gives the AllowedOrigins value, the Origin header sent (empty meaning none) and
    // whether the handshake gets 101. The rows cover these rules. An empty list admits any origin.
    // Scheme and host compare case-insensitively. Port 443 matches a bare https entry but 8443
    // does not. A trailing slash is refused in the header but tolerated in the setting, and so are
    // spaces. A *. prefix matches one or more subdomain levels but not the bare domain. An
    // unparsable entry admits nothing.
    const Case cases[] = {
        {"", "https://anything.example", true},
        {"", "null", true},
        {"https://app.example", "", true}, // a local program, not a browser
        {"https://app.example", "https://app.example", true},
        {"https://app.example", "https://app.example:443", true},
        {"https://app.example", "https://APP.Example", true},
        {"https://app.example", "http://app.example", false},
        {"https://app.example", "https://app.example:8443", false},
        {"https://app.example", "https://app.example/", false},
        {"https://app.example", "https://app.example.evil", false},
        {"https://app.example", "null", false},
        {"https://app.example:8443", "https://app.example:8443", true},
        {"https://app.example:8443", "https://app.example", false},
        {"https://*.corp.example", "https://app.corp.example", true},
        {"https://*.corp.example", "https://a.b.corp.example", true},
        {"https://*.corp.example", "https://corp.example", false},
        {"https://*.corp.example", "https://corp.example.evil", false},
        {"https://*.corp.example", "https://evilcorp.example", false},
        {"https://*.corp.example", "http://app.corp.example", false},
        {" http://localhost:8080/ ,https://*.corp.example", "http://localhost:8080", true},
        {" http://localhost:8080/ ,https://*.corp.example", "https://x.corp.example", true},
        {"HTTPS://App.Example", "https://app.example", true},
        {"null", "null", true},
        {"null", "https://app.example", false},
        {"not an origin", "https://app.example", false},
    };
    // Row names show the setting in brackets followed by the origin, or "no origin" when it is
    // empty.
    for (const Case &c : cases)
        QTest::addRow("[%s] %s", c.allowed, *c.origin ? c.origin : "no origin")
            << QString(c.allowed) << QByteArray(c.origin) << c.admitted;
}

void TestListening::origins()
{
    QFETCH(QString, allowed);
    QFETCH(QByteArray, origin);
    QFETCH(bool, admitted);
    RunningService service(KORVEXD_PATH);
    QVERIFY(service.start("AllowedOrigins=" + allowed + "\n"));
    QCOMPARE(handshakeStatus(service.home.port(), origin), admitted ? switching : forbidden);
}

void TestListening::refusedOriginLeavesTheClientBe()
{
    RunningService service(KORVEXD_PATH);
    QVERIFY(service.start("AllowedOrigins=https://app.example\n"));
    WsClient client;
    // A registered client exists first, so the refused handshake happens while the server holds
    // its one registration.
    QVERIFY(service.connectClient(client));
    QCOMPARE(handshakeStatus(service.home.port(), "https://evil.example"), forbidden);
    // The refused handshake must send nothing to the registered client and leave it able to run
    // CDEV, which is answered here with code 1003.
    QVERIFY(client.waitForSilence(300));
    client.sendText("CDEV");
    QCOMPARE(client.next().Code, 1003);

    // The refusal is also logged under the config directory, naming the origin.
    QFile log(service.home.configDir() + "/Log/korvexlog.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("origin \"https://evil.example\" is not allowed"));
}

QTEST_GUILESS_MAIN(TestListening)
#include "tst_listening.moc"
