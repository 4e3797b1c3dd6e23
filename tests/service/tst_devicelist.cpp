#include "simservice.h"

#include <QtTest>

// Device lists of the greeting and of CDEV, the current scanner, and COPT from the option
// profiles read at enumeration or live from the device.
class TestDeviceList : public QObject
{
    Q_OBJECT

private slots:
    void listsSupportedDevices_data();
    void listsSupportedDevices();
    void greetingKeepsLastEnumeration();
    void optionPayload();
    void optionsFromCacheOrLive();
};

namespace
{
const QString noScanner = "未找到扫描仪，请先获取扫描仪设备或检查扫描仪是否正确连接";
const QString dudiv = "dudiv:DV6140-01";
const QString vuvud = "vuvud:VU3100-01";
const QString kzmss = "kzmss:QV210-01";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
} // namespace

void TestDeviceList::listsSupportedDevices_data()
{
    QTest::addColumn<QStringList>("dudivDevices");
    QTest::addColumn<QStringList>("kzmssDevices");
    QTest::addColumn<QStringList>("aliases"); // "test" backend enabled when not empty
    QTest::addColumn<QByteArray>("dllConf");  // replaces dll.conf when not empty
    QTest::addColumn<QStringList>("expected");

    // libsane's dll backend lists the backends of dll.conf from the last line to the first.
    const QStringList one{"DV6140-01"};
    const QStringList qv{"QV210-01"};
    QTest::newRow("one of each family")
        << one << qv << QStringList() << QByteArray() << QStringList{kzmss, vuvud, dudiv};
    QTest::newRow("two of a family in SANE order")
        << QStringList{"DV6140-02", "DV6140-01"} << qv << QStringList() << QByteArray("dudiv\n")
        << QStringList{"dudiv:DV6140-02", "dudiv:DV6140-01"};
    QTest::newRow("kzmss only with QV210")
        << one << QStringList{"QV300-01", "QV2100", "QV210-01"} << QStringList()
        << QByteArray("kzmss\n") << QStringList{"kzmss:QV2100", kzmss};
    QTest::newRow("foreign backend listed first")
        << one << qv << QStringList{"#"} << QByteArray("vuvud\ndudiv\ntest\n")
        << QStringList{dudiv, vuvud};
    QTest::newRow("foreign device renamed to a supported prefix")
        << one << QStringList() << QStringList{"alias dudiv:test0 test:0"}
        << QByteArray("dudiv\ntest\n") << QStringList{"dudiv:test0", dudiv};
    QTest::newRow("foreign devices only") << QStringList() << QStringList() << QStringList{"#"}
                                          << QByteArray("test\n") << QStringList();
    QTest::newRow("nothing attached") << QStringList() << QStringList() << QStringList()
                                      << QByteArray("dudiv\nkzmss\n") << QStringList();
}

void TestDeviceList::listsSupportedDevices()
{
    QFETCH(QStringList, dudivDevices);
    QFETCH(QStringList, kzmssDevices);
    QFETCH(QStringList, aliases);
    QFETCH(QByteArray, dllConf);
    QFETCH(QStringList, expected);

    SimService service;
    service.sim.setDevices(SimEnvironment::Dudiv, dudivDevices);
    service.sim.setDevices(SimEnvironment::Kzmss, kzmssDevices);
    if (!aliases.isEmpty())
        service.sim.enableTestBackend(aliases);
    if (!dllConf.isEmpty())
        writeFile(service.sim.configDir() + "/dll.conf", dllConf);
    QVERIFY(service.start());
    WsClient client;
    const Envelope greeting = service.connect(client);
    const Envelope listed = SimService::command(client, "CDEV");

    for (const Envelope &reply : {greeting, listed}) {
        QVERIFY2(reply.valid, reply.raw.constData());
        if (expected.isEmpty()) {
            QCOMPARE(reply.Code, 1003);
            QCOMPARE(reply.Msg, noScanner);
            QCOMPARE(reply.Cmd, QString());
            QCOMPARE(reply.Data, QString());
            QCOMPARE(reply.DataType, QString());
            continue;
        }
        QCOMPARE(reply.Cmd, QString("SDEV"));
        QCOMPARE(reply.Code, 2005);
        QCOMPARE(reply.Msg, QString("获取扫描仪列表成功"));
        QCOMPARE(reply.DataType, QString("json"));
        QCOMPARE(deviceNames(reply), expected);
    }
    if (expected.isEmpty()) {
        QCOMPARE(SimService::command(client, "COPT").Code, 1004);
        return;
    }
    // The first supported device is the current scanner for COPT without a name.
    const Envelope current = SimService::command(client, "COPT");
    QCOMPARE(current.Code, 2006);
    QCOMPARE(current.Data, SimService::command(client, "COPT|" + expected.first()).Data);
}

void TestDeviceList::greetingKeepsLastEnumeration()
{
    SimService service;
    service.sim.setDevices(SimEnvironment::Vuvud, {});
    QVERIFY(service.start());
    {
        WsClient client;
        QCOMPARE(deviceNames(service.connect(client)), (QStringList{kzmss, dudiv}));
        service.sim.setDevices(SimEnvironment::Dudiv, {});
        service.sim.setDevices(SimEnvironment::Vuvud, {"VU3100-01"});
        client.close();
        QVERIFY(client.waitForClosed());
    }
    {
        // No enumeration between the two clients: the greeting repeats the last list.
        WsClient client;
        QCOMPARE(deviceNames(service.connect(client)), (QStringList{kzmss, dudiv}));
        service.sim.setDevices(SimEnvironment::Kzmss, {});
        QCOMPARE(deviceNames(SimService::command(client, "CDEV")), (QStringList{vuvud}));
        // The current scanner followed the new list.
        QCOMPARE(SimService::command(client, "COPT").Data,
                 SimService::command(client, "COPT|" + vuvud).Data);
        service.sim.setDevices(SimEnvironment::Vuvud, {});
        const Envelope none = SimService::command(client, "CDEV");
        QCOMPARE(none.Code, 1003);
        client.close();
        QVERIFY(client.waitForClosed());
    }
    WsClient client;
    QCOMPARE(service.connect(client).Code, 1003);
}

// The two halves of SOPT: the current values by name, and the option descriptions.
void TestDeviceList::optionPayload()
{
    SimService service;
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connect(client).valid);

    const Envelope reply = SimService::command(client, "COPT|" + vuvud);
    QCOMPARE(reply.Cmd, QString("SOPT"));
    QCOMPARE(reply.Code, 2006);
    QCOMPARE(reply.Msg, QString("获取参数设置成功"));
    QCOMPARE(reply.DataType, QString("json"));
    const QStringList halves = reply.Data.split('|');
    QCOMPARE(halves.size(), 2);
    const QJsonObject current = decodedJson(halves[0]);
    const QJsonArray options = decodedJson(halves[1]).value("Options").toArray();
    QVERIFY(!options.isEmpty());
    QCOMPARE(current.size(), options.size());

    QHash<QString, QJsonObject> byName;
    for (const QJsonValue &option : options)
        byName.insert(option.toObject().value("name").toString(), option.toObject());
    QCOMPARE(current.value("mode").toString(), QString("Color"));
    QCOMPARE(current.value("source").toString(), QString("ADF Front"));
    const QJsonObject mode = byName.value("mode");
    QCOMPARE(mode.value("constType").toInt(), 3);
    QCOMPARE(mode.value("list").toArray().toVariantList(),
             (QVariantList{"Lineart", "Gray", "Color"}));
    QCOMPARE(mode.value("current").toString(), QString("Color"));
    const QJsonObject resolution = byName.value("resolution");
    QCOMPARE(resolution.value("constType").toInt(), 2);
    QCOMPARE(resolution.value("wordlists").toArray().first().toString(), QString("100"));
    // An option that depends on lineart is described but inactive in colour.
    QCOMPARE(byName.value("bw-mode").value("isActive").toBool(), false);

    // Range limits travel as text, and only the member of the option's constraint is present.
    const QString dudivData = SimService::command(client, "COPT|" + dudiv).Data;
    const QJsonArray dudivOptions =
        decodedJson(dudivData.section('|', 1)).value("Options").toArray();
    QJsonObject range;
    for (const QJsonValue &option : dudivOptions) {
        if (option.toObject().value("name") == "resolution")
            range = option.toObject();
    }
    QCOMPARE(range.value("constType").toInt(), 1);
    QCOMPARE(range.value("range").toObject(),
             (QJsonObject{{"min", "50"}, {"max", "600"}, {"quant", "1"}}));
    QVERIFY(!range.contains("wordlists") && !range.contains("list"));
    QCOMPARE(decodedJson(dudivData.section('|', 0, 0)).value("resolution").toString(),
             QString("200"));

    // A name no scanner carries: the frontend's no-device status.
    const Envelope unknown = SimService::command(client, "COPT|dudiv:nosuch");
    QCOMPARE(unknown.Code, 12);
    QCOMPARE(unknown.Msg, QString("未找到扫描仪.请先获取扫描仪."));
    QCOMPARE(unknown.Cmd, QString());
    // An empty name selects nothing.
    client.sendText("COPT|");
    QCOMPARE(client.next().raw, QByteArray("{\"Cmd\":\"\",\"Code\":1004,\"Data\":\"\",\"DataType\":"
                                           "\"\",\"Msg\":\"未选择扫描仪\"}"));
}

// A busy device can only answer COPT from the profiles read at enumeration; a scanner that
// cannot be opened during enumeration leaves itself and the scanners after it unread.
void TestDeviceList::optionsFromCacheOrLive()
{
    SimService service;
    service.sim.setBusy(SimEnvironment::Vuvud, true);
    QVERIFY(service.start());
    WsClient client;
    QCOMPARE(deviceNames(service.connect(client)), (QStringList{kzmss, vuvud, dudiv}));

    // Read before vuvud stopped the reading: served from the profiles, even while busy.
    service.sim.setBusy(SimEnvironment::Kzmss, true);
    QCOMPARE(SimService::command(client, "COPT|" + kzmss).Code, 2006);
    // vuvud and dudiv were not read: COPT opens them.
    const Envelope busy = SimService::command(client, "COPT|" + vuvud);
    QCOMPARE(busy.Code, 3);
    QCOMPARE(busy.Msg, QString("装置忙碌.请重启扫描仪."));
    service.sim.setBusy(SimEnvironment::Dudiv, true);
    QCOMPARE(SimService::command(client, "COPT|" + dudiv).Code, 3);
    service.sim.setBusy(SimEnvironment::Dudiv, false);
    const Envelope live = SimService::command(client, "COPT|" + dudiv);
    QCOMPARE(live.Code, 2006);
    // A live read is not kept: the device is opened again next time.
    service.sim.setBusy(SimEnvironment::Dudiv, true);
    QCOMPARE(SimService::command(client, "COPT|" + dudiv).Code, 3);
    // A scan that cannot open its scanner answers with the open status.
    const Envelope scan = SimService::command(client, "CSCAN|" + dudiv);
    QCOMPARE(scan.Code, 3);
    QCOMPARE(scan.Cmd, QString());
    QCOMPARE(scan.Msg, QString("装置忙碌.请重启扫描仪."));

    // A scan on an unread scanner sends it no option settings.
    service.sim.setBusy(SimEnvironment::Dudiv, false);
    service.sim.clearRecord(SimEnvironment::Dudiv);
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    QCOMPARE(SimService::runToIdle(client, "CSCAN|" + dudiv + "|{\"mode\":\"Gray\"}").last().Cmd,
             QString("SSCANALL"));
    QVERIFY(service.sim.readRecord(SimEnvironment::Dudiv).isEmpty());

    // Once every scanner opens, CDEV reads them all and COPT no longer opens them.
    for (auto family : {SimEnvironment::Dudiv, SimEnvironment::Vuvud, SimEnvironment::Kzmss})
        service.sim.setBusy(family, false);
    QCOMPARE(SimService::command(client, "CDEV").Code, 2005);
    for (auto family : {SimEnvironment::Dudiv, SimEnvironment::Vuvud, SimEnvironment::Kzmss})
        service.sim.setBusy(family, true);
    const Envelope cached = SimService::command(client, "COPT|" + dudiv);
    QCOMPARE(cached.Code, 2006);
    QCOMPARE(cached.Data, live.Data);
    QCOMPARE(SimService::command(client, "COPT|" + vuvud).Code, 2006);
}

QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_devicelist.moc"
