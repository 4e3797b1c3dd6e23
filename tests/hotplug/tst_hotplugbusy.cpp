#include "rule.h"
#include "simenvironment.h"
#include "testhome.h"
#include "uevent.h"
#include "websocketoperation.h"
#include "wsclient.h"

#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <memory>

// A uevent that arrives while a command runs is dropped: no enumeration, no reply. The service
// runs in this process so the test can hold a command open.
class TestHotplugBusy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eventDuringCommandSendsNothing();
    void cleanupTestCase();

private:
    TestHome home;
    std::unique_ptr<SimEnvironment> sim;
    std::unique_ptr<WebSocketOperation> operation;
};

namespace
{
bool hasPlugReply(const WsClient &client)
{
    for (const QByteArray &raw : client.messages()) {
        if (Envelope::parse(raw).Cmd == "SDEVPLUG")
            return true;
    }
    return false;
}
} // namespace

void TestHotplugBusy::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("sending uevents to netlink group 1 needs root");
    QVERIFY(home.isValid());
    sim = std::make_unique<SimEnvironment>(home.path());
    home.writeLsbRelease("Debian");
    home.writeStub("lsusb", "echo 'Bus 001 Device 004: ID 0d2a:0101 Halvorn DV6140'");
    home.writeConfig();
    const QProcessEnvironment env = sim->environment(home.environment());
    for (const char *name : {"HOME", "PATH", "SANE_CONFIG_DIR", "LD_LIBRARY_PATH"})
        qputenv(name, env.value(name).toLocal8Bit());
    operation = std::make_unique<WebSocketOperation>();
    QVERIFY(operation->Load());
}

void TestHotplugBusy::eventDuringCommandSendsNothing()
{
    WsClient client;
    QVERIFY(client.open(WsClient::plainUrl(home.port())));
    QVERIFY(client.waitForCount(2));

    // The command spins until released; the flag is shared with it, and every way out of this
    // function (a skip or a failed check included) releases it, so the clean-up never waits on
    // a command that cannot end.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    struct ReleaseOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        ~ReleaseOnExit() { flag->store(true); }
    } releaseOnExit{release};
    QVERIFY(Rule::instance()->TryAcquire() != 0);
    operation->ExecLambda(
        [release] {
            while (!release->load())
                QThread::msleep(5);
        },
        [] {});
    if (!SendMakerUevent("add")) {
        release->store(true);
        QVERIFY(QTest::qWaitFor([] { return !Rule::instance()->GetStatus(); }));
        QSKIP("this machine refuses uevents sent from user space");
    }
    QTest::qWait(1500);
    QVERIFY(!hasPlugReply(client));

    release->store(true);
    QVERIFY(QTest::qWaitFor([] { return !Rule::instance()->GetStatus(); }));
    // Idle again: the next event is handled.
    QVERIFY(QTest::qWaitFor([&] { return SendMakerUevent("add") && hasPlugReply(client); }, 15000));
}

void TestHotplugBusy::cleanupTestCase()
{
    operation.reset();
}

QTEST_GUILESS_MAIN(TestHotplugBusy)
#include "tst_hotplugbusy.moc"
