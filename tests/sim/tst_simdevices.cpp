// Device listing and opening of the simulated scanners through the real libsane.

#include "simfixture.h"

// Each test builds its own SimFixture, which rewrites the shared configuration and starts a new
// libsane session on it.
class TestSimDevices : public QObject
{
    Q_OBJECT

private slots:
    void listsAttachedDevices_data();
    void listsAttachedDevices();
    void relistsAfterBehaviourChange();
    void handWrittenBehaviourFile();
    void childProcessWithTestBackend();
    void open_data();
    void open();
    void unpluggedWhileOpen();
};

void TestSimDevices::listsAttachedDevices_data()
{
    QTest::addColumn<QStringList>("dudiv");
    QTest::addColumn<QStringList>("vuvud");
    QTest::addColumn<QStringList>("kzmss");
    QTest::addColumn<QStringList>("expected");

    // Names come back as family:device; they are sorted before comparing, since the order of the
    // listing is not checked.
    QTest::newRow("one of each") << QStringList{"DV6140-01"} << QStringList{"VU3100-01"}
                                 << QStringList{"QV210-01"}
                                 << QStringList{"dudiv:DV6140-01", "kzmss:QV210-01",
                                                "vuvud:VU3100-01"};
    QTest::newRow("two of one family, none of another")
        << QStringList{"A", "B"} << QStringList{} << QStringList{"QV210-9"}
        << QStringList{"dudiv:A", "dudiv:B", "kzmss:QV210-9"};
    // With nothing attached the listing is empty rather than failing.
    QTest::newRow("nothing attached")
        << QStringList{} << QStringList{} << QStringList{} << QStringList{};
}

void TestSimDevices::listsAttachedDevices()
{
    QFETCH(QStringList, dudiv);
    QFETCH(QStringList, vuvud);
    QFETCH(QStringList, kzmss);
    QFETCH(QStringList, expected);
    SimFixture f;
    QVERIFY(f.start([&](SimEnvironment &env) {
        env.setDevices(SimEnvironment::Dudiv, dudiv);
        env.setDevices(SimEnvironment::Vuvud, vuvud);
        env.setDevices(SimEnvironment::Kzmss, kzmss);
    }));
    QStringList names = f.sane->deviceNames();
    names.sort();
    QCOMPARE(names, expected);
}

// Plugging and unplugging is simulated by rewriting the file; the next listing shows it.
void TestSimDevices::relistsAfterBehaviourChange()
{
    SimFixture f;
    QVERIFY(f.start());
    // The fixture's default configuration attaches VU3100-01, which this first check relies on.
    QVERIFY(f.sane->deviceNames().contains("vuvud:VU3100-01"));
    // No new session: the same libsane shows the change at the next sane_get_devices call.
    f.env->setDevices(SimEnvironment::Vuvud, {});
    QVERIFY(!f.sane->deviceNames().contains("vuvud:VU3100-01"));
    f.env->setDevices(SimEnvironment::Vuvud, {"VU3100-02"});
    QVERIFY(f.sane->deviceNames().contains("vuvud:VU3100-02"));
}

// A child process gets the simulated scanners from environment(), here beside Debian's test
// backend under an alias. The child is an uninstrumented Python, since the test backend keeps
// allocations that a leak checker in this process would report.
void TestSimDevices::childProcessWithTestBackend()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimEnvironment env(dir.path());
    // Per the expected list, test:0 appears only under its alias dudiv:test0, while test:1 keeps
    // its own name.
    env.enableTestBackend({"alias dudiv:test0 test:0"});
    QProcess child;
    child.setProcessEnvironment(env.environment());
    // The script declares the first four fields of SANE_Device, lists devices between sane_init
    // and sane_exit and prints each name until the null entry.
    child.start("/usr/bin/python3", {"-c", R"(
import ctypes
lib = ctypes.CDLL("libsane.so.1")
class Dev(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("vendor", ctypes.c_char_p),
                ("model", ctypes.c_char_p), ("type", ctypes.c_char_p)]
lib.sane_init(None, None)
devs = ctypes.POINTER(ctypes.POINTER(Dev))()
lib.sane_get_devices(ctypes.byref(devs), 0)
i = 0
while devs[i]:
    print(devs[i].contents.name.decode())
    i += 1
lib.sane_exit()
)"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QStringList names =
        QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    names.sort();
    QCOMPARE(names, (QStringList{"dudiv:DV6140-01", "dudiv:test0", "kzmss:QV210-01", "test:1",
                                 "vuvud:VU3100-01"}));
}

// Comments, spacing, unknown keys and bad numbers as a person might write them.
void TestSimDevices::handWrittenBehaviourFile()
{
    SimFixture f;
    QVERIFY(f.start());
    QFile conf(f.env->configDir() + "/dudiv.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Per the expectations, only the two device lines name devices: trailing comments and the
    // spaces around "=" are cut, blank lines, unknown keys, a line without "=" and a non-numeric
    // count are tolerated, "busy = no" leaves the device openable, and "record" names a file in
    // the configuration folder.
    conf.write("# two scanners on the desk\n"
               "device = Left one   # by the window\n"
               "device=Right\n"
               "\n"
               "sheets = many\n"
               "colour = blue\n"
               "a line without a value\n"
               "busy = no\n"
               "record = mine.record\n");
    conf.close();
    QStringList names = f.sane->deviceNames().filter("dudiv:");
    names.sort();
    QCOMPARE(names, (QStringList{"dudiv:Left one", "dudiv:Right"}));
    SaneDevice dev(*f.sane, "dudiv:Right");
    QCOMPARE(dev.openStatus(), SANE_STATUS_GOOD);
    QCOMPARE(dev.setText("mode", "Gray"), SANE_STATUS_GOOD);
    QFile record(f.env->configDir() + "/mine.record");
    QVERIFY(record.open(QIODevice::ReadOnly));
    // One tab-separated line per set: order 1, the device, the option and the value, then status 0
    // (SANE_STATUS_GOOD) and info 4 (SANE_INFO_RELOAD_PARAMS).
    QCOMPARE(record.readAll(), QByteArray("1\tdudiv:Right\tmode\tGray\t0\t4\n"));
}

void TestSimDevices::open_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("status");

    QTest::newRow("dudiv") << "dudiv:DV6140-01" << false << int(SANE_STATUS_GOOD);
    QTest::newRow("vuvud") << "vuvud:VU3100-01" << false << int(SANE_STATUS_GOOD);
    QTest::newRow("kzmss") << "kzmss:QV210-01" << false << int(SANE_STATUS_GOOD);
    // A name that is not attached fails with INVAL; only the dudiv family is made busy, and only
    // in the last row.
    QTest::newRow("not attached") << "dudiv:DV6140-99" << false << int(SANE_STATUS_INVAL);
    QTest::newRow("busy") << "dudiv:DV6140-01" << true << int(SANE_STATUS_DEVICE_BUSY);
}

void TestSimDevices::open()
{
    QFETCH(QString, name);
    QFETCH(bool, busy);
    QFETCH(int, status);
    SimFixture f;
    QVERIFY(f.start([&](SimEnvironment &env) { env.setBusy(SimEnvironment::Dudiv, busy); }));
    SaneDevice dev(*f.sane, name);
    QCOMPARE(int(dev.openStatus()), status);
    // A failed open must leave no handle, so no later call reaches the backend with a stale one.
    QCOMPARE(dev.handle() != nullptr, status == SANE_STATUS_GOOD);
}

void TestSimDevices::unpluggedWhileOpen()
{
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, "kzmss:QV210-01");
    QCOMPARE(dev.openStatus(), SANE_STATUS_GOOD);
    // Unplugging keeps the handle open but makes start fail with IO_ERROR; attaching the same name
    // again lets the same handle start.
    f.env->setDevices(SimEnvironment::Kzmss, {});
    QCOMPARE(dev.start(), SANE_STATUS_IO_ERROR);
    f.env->setDevices(SimEnvironment::Kzmss, {"QV210-01"});
    QCOMPARE(dev.start(), SANE_STATUS_GOOD);
}

QTEST_GUILESS_MAIN(TestSimDevices)
#include "tst_simdevices.moc"
