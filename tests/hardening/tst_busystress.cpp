#include "korvexdprocess.h"
#include "misbehaveenv.h"
#include "testhome.h"
#include "uevent.h"
#include "wsclient.h"

#include <QRandomGenerator>
#include <QtTest>

#include <unistd.h>

#include <memory>

// The busy flag under a storm: hotplug events through netlink, clients that connect, send a
// command and close or drop at any moment, and clients that wait for their replies, all against
// one real korvexd. No two SANE calls may overlap (the backend records any that do), the
// service never stays busy and never crashes, and a job scans normally at the end.
class TestBusyStress : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void interleavedEventsClientsAndCommands();
    void greetingDuringEnumerationKeepsTheList();

private:
    QString scanCommand(int fileType) const;
    void runAction(int action);

    TestHome home;
    MisbehaveEnvironment backend;
    KorvexdProcess korvexd{QStringLiteral(KORVEXD_PATH)};
};

namespace
{
// Enough actions to meet every ordering of close, event and finish step many times over; each
// one waits a few seconds at most.
constexpr int actions = 100;

// A client that keeps no connection when it was refused as a second client.
std::unique_ptr<WsClient> connectClient(quint16 port)
{
    auto client = std::make_unique<WsClient>();
    if (!client->open(WsClient::plainUrl(port), 5000))
        return nullptr;
    return client;
}
} // namespace

void TestBusyStress::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("sending uevents to netlink group 1 needs root");
    if (!SendMakerUevent("change"))
        QSKIP("this machine refuses uevents sent from user space");
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    home.writeStub("lsusb", "echo 'Bus 001 Device 004: ID 0d2a:0101 Halvorn DV6140'");
    home.writeConfig();
    // Pages and device lists slow enough that events and closes land while SANE is busy.
    backend.behave({{"pixels", "64"},
                    {"lines", "64"},
                    {"chunk", "256"},
                    {"read-delay-ms", "2"},
                    {"pages", "2"},
                    {"open-delay-ms", "100"}});
    QVERIFY(korvexd.start(backend.environment(home.environment()), home.port()));
}

QString TestBusyStress::scanCommand(int fileType) const
{
    return QString(R"(CSCAN|%1|{"filepath":"%2/out","fileprefix":"img","filetype":"%3"})")
        .arg(MisbehaveEnvironment::deviceName(), home.path())
        .arg(fileType);
}

void TestBusyStress::runAction(int action)
{
    static const int fileTypes[] = {1, 2, 5, 6, 7};
    QRandomGenerator *random = QRandomGenerator::global();
    switch (action) {
    case 0:
        SendMakerUevent(random->bounded(2) ? "add" : "remove");
        return;
    case 1: {
        // A close while the event's enumeration runs, and the next client's command at once.
        auto first = connectClient(home.port());
        if (!SendMakerUevent("add") || !first)
            return;
        first->waitForSilence(random->bounded(5) * 40);
        first->close();
        first->waitForClosed(2000);
        if (auto next = connectClient(home.port())) {
            next->sendText(random->bounded(2) ? "CDEV"
                                              : "COPT|" + MisbehaveEnvironment::deviceName());
            next->waitForSilence(random->bounded(3) * 60);
        }
        return;
    }
    default:
        break;
    }
    auto client = connectClient(home.port());
    if (!client)
        return;
    const int fileType = fileTypes[random->bounded(int(std::size(fileTypes)))];
    client->sendText(scanCommand(fileType));
    if (random->bounded(2))
        SendMakerUevent("add");
    // Leave at a random moment of the job: at once, after a page, or at its end; half of the
    // clients close properly, the others drop the connection.
    const int waitMs = random->bounded(4) * 40;
    if (waitMs)
        client->waitForSilence(waitMs);
    if (action == 2)
        client->close();
    else
        client->abort();
}

void TestBusyStress::interleavedEventsClientsAndCommands()
{
    for (int i = 0; i < actions; ++i) {
        runAction(QRandomGenerator::global()->bounded(4));
        QVERIFY2(korvexd.isRunning(), korvexd.standardError().constData());
    }

    // Whatever ran last ends: the service takes commands again and a job scans to its end.
    std::unique_ptr<WsClient> client;
    QVERIFY(QTest::qWaitFor(
        [&] {
            client = connectClient(home.port());
            return client && client->waitForCount(2, 2000) &&
                   Envelope::parse(client->messages().first()).Cmd == "HOME";
        },
        30000));
    QVERIFY(client->waitUntilIdle(30000));
    client->sendText(scanCommand(2));
    Envelope reply;
    do {
        reply = client->next(30000);
    } while (reply.valid && reply.Cmd != "SSCANALL" && !reply.Cmd.isEmpty());
    QCOMPARE(reply.Cmd, QString("SSCANALL"));

    QCOMPARE(backend.overlaps(), QByteArray());
    QVERIFY2(korvexd.isRunning(), korvexd.standardError().constData());
    korvexd.stop();
    const QByteArray errors = korvexd.standardError();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"),
             errors.constData());
}

// A page reloaded while a plug event's enumeration is listing devices still gets the list it
// had, not "no scanner".
void TestBusyStress::greetingDuringEnumerationKeepsTheList()
{
    QVERIFY(korvexd.start(backend.environment(home.environment()), home.port()));
    const QString marker = home.path() + "/lsusb-ran";
    home.writeStub("lsusb",
                   "touch " + marker + "; echo 'Bus 001 Device 004: ID 0d2a:0101 Halvorn DV6140'");
    backend.behave({{"list-delay-ms", "3000"}});
    QVERIFY(SendMakerUevent("add"));
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(marker); }, 15000));

    auto client = connectClient(home.port());
    QVERIFY(client);
    QCOMPARE(client->next().Cmd, QString("HOME"));
    const Envelope greeting = client->next();
    QCOMPARE(greeting.Cmd, QString("SDEV"));
    QVERIFY(QByteArray::fromBase64(greeting.Data.toLatin1())
                .contains(MisbehaveEnvironment::deviceName().toLatin1()));
    QVERIFY(client->waitUntilIdle(30000));
    korvexd.stop();
}

QTEST_GUILESS_MAIN(TestBusyStress)
#include "tst_busystress.moc"
