#include "korvexdprocess.h"
#include "simenvironment.h"
#include "testhome.h"
#include "uevent.h"
#include "wsclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <unistd.h>

// korvexd on the simulated scanners told of USB changes by kernel uevents sent to it through the
// real netlink socket: the client receives "SDEVPLUG" with the new list.
class TestHotplugService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pluggedAndRemoved();

private:
    // Waits for an "SDEVPLUG" reply with this code and list; other replies are passed over, as
    // events from elsewhere on the machine may come first.
    bool waitForPlugReply(WsClient &client, int code, const QStringList &names);
};

namespace
{
QStringList deviceNames(const QString &data)
{
    QStringList names;
    const QJsonObject payload =
        QJsonDocument::fromJson(QByteArray::fromBase64(data.toLatin1())).object();
    for (const QJsonValue &dev : payload.value("Devs").toArray())
        names << dev.toObject().value("Name").toString();
    return names;
}
} // namespace

void TestHotplugService::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("sending uevents to netlink group 1 needs root");
    if (!SendMakerUevent("change"))
        QSKIP("this machine refuses uevents sent from user space");
}

bool TestHotplugService::waitForPlugReply(WsClient &client, int code, const QStringList &names)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        const Envelope reply = client.next(1000);
        if (reply.Cmd == "SDEVPLUG" && reply.Code == code && deviceNames(reply.Data) == names)
            return code == 2005 ? reply.DataType == "json" : reply.DataType.isEmpty();
    }
    return false;
}

void TestHotplugService::pluggedAndRemoved()
{
    TestHome home;
    QVERIFY(home.isValid());
    SimEnvironment sim(home.path());
    sim.setDevices(SimEnvironment::Dudiv, {});
    sim.setDevices(SimEnvironment::Vuvud, {});
    home.writeLsbRelease("Debian");
    home.writeStub("lsusb", "echo 'Bus 001 Device 004: ID 0d2a:0101 Halvorn DV6140'");
    home.writeConfig();
    KorvexdProcess process(KORVEXD_PATH);
    QVERIFY(process.start(sim.environment(home.environment()), home.port()));
    WsClient client;
    QVERIFY(client.open(WsClient::plainUrl(home.port())));
    QCOMPARE(client.next().Cmd, QString("HOME"));
    QCOMPARE(deviceNames(client.next().Data), QStringList{"kzmss:QV210-01"});

    sim.setDevices(SimEnvironment::Dudiv, {"DV6140-01"});
    QVERIFY(SendMakerUevent("add"));
    QVERIFY(waitForPlugReply(client, 2005, {"kzmss:QV210-01", "dudiv:DV6140-01"}));
    // The new list is the current one: COPT without a name reads the first device.
    client.sendText("COPT");
    Envelope options;
    QVERIFY(QTest::qWaitFor([&] {
        options = client.next(1000);
        return options.Cmd == "SOPT";
    }));

    sim.setDevices(SimEnvironment::Dudiv, {});
    sim.setDevices(SimEnvironment::Kzmss, {});
    QVERIFY(SendMakerUevent("remove"));
    QVERIFY(waitForPlugReply(client, 1003, {}));
    process.stop();
}

QTEST_GUILESS_MAIN(TestHotplugService)
#include "tst_hotplugservice.moc"
