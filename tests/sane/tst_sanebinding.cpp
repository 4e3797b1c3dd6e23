/*
 * Tests the SANE binding through the frontend's SaneScan: listing devices, opening by name,
 * closing, cancelling, and the return codes when a device or the library is unusable. The
 * in-process tests get a SaneScan either from testFrontend() or from a Session, whose opened flag
 * must hold before its scan is used. libraryUnusable cannot swap the library inside this process.
 * It starts a separate probe program whose library search path and SANE configuration folder point
 * into a temporary directory, and compares the statuses the probe prints.
 */
#include "session.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sane/sane.h>

// Binding the library at run time, the device list, opening and closing, and what every
// operation does when the library is missing or incomplete.
class TestSaneBinding : public QObject
{
    Q_OBJECT
private slots:
    void deviceListAppends();
    void openNeedsListedName_data();
    void openNeedsListedName();
    void failedOpenKeepsOpenDevice();
    void cancelWhileIdleOnlySetsFlag();
    void libraryUnusable_data();
    void libraryUnusable();
};

void TestSaneBinding::deviceListAppends()
{
    SaneScan &scan = testFrontend();
    // The frontend is taken by reference and may still hold a device from an earlier test, so it
    // is closed before listing.
    scan.CloseDevice();
    QVector<QString> names{"kept"};
    // GetDeviceList appends to the vector it is given rather than clearing it, so "kept" stays
    // first and the test backend's two devices follow.
    QCOMPARE(scan.GetDeviceList(names), 0);
    QCOMPARE(names, (QVector<QString>{"kept", "test:0", "test:1"}));
    QCOMPARE(scan.OpenDevice("test:1"), 0);
    QVERIFY(scan.GetAllOptions().contains("resolution"));
    scan.CloseDevice();
    scan.CloseDevice(); // closing twice is harmless
}

// Each name is close to a listed one but not equal: an index the backend does not list, the same
// text in capitals, the backend name without an index, and nothing.
void TestSaneBinding::openNeedsListedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("unknown") << "test:7";
    QTest::newRow("case differs") << "TEST:0";
    QTest::newRow("prefix only") << "test";
    QTest::newRow("empty") << "";
}

void TestSaneBinding::openNeedsListedName()
{
    QFETCH(QString, name);
    SaneScan &scan = testFrontend();
    scan.CloseDevice();
    QVector<QString> names;
    QCOMPARE(scan.GetDeviceList(names), 0);
    // A name that is not exactly in the list gives 12. With no device open, start_scan reports
    // SANE_STATUS_UNSUPPORTED while Scan returns the same 12.
    QCOMPARE(scan.OpenDevice(name), 12);
    QCOMPARE(scan.start_scan(), int(SANE_STATUS_UNSUPPORTED));
    QCOMPARE(scan.Scan(QDir::tempPath() + "/never-", "pnm", 1, 1, true, false), 12);
}

// Opening a device that is already in use reports the backend's status and keeps the open one.
void TestSaneBinding::failedOpenKeepsOpenDevice()
{
    Session s;
    QVERIFY(s.opened);
    // Session already holds test:0, so opening it a second time gets the backend's busy status.
    // The Scan that follows returns 0, which shows the first handle is still open and usable.
    QCOMPARE(s.scan.OpenDevice("test:0"), int(SANE_STATUS_DEVICE_BUSY));
    QTemporaryDir dir;
    QCOMPARE(s.scan.Scan(dir.filePath("p"), "pnm", 1, 1, true, false), 0);
}

// With no scan running, CancelScan(true) only raises cancel_requested and CancelScan(false) lowers
// it again. The next Scan then runs, leaves the flag down, and reports exactly one page.
void TestSaneBinding::cancelWhileIdleOnlySetsFlag()
{
    Session s;
    QVERIFY(s.opened);
    s.scan.CancelScan(true);
    QVERIFY(s.scan.cancel_requested);
    s.scan.CancelScan(false);
    QTemporaryDir dir;
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("p"), "pnm", 1, 1, true, false), 0);
    QVERIFY(!s.scan.cancel_requested);
    QCOMPARE(pages.count(), 1);
}

void TestSaneBinding::libraryUnusable_data()
{
    // libraryDir is the folder placed first on the library search path, backends is the content of
    // dll.conf, and expected is the probe's whole standard output. The first three rows expect
    // every operation to fail; only an installed library with the test backend listed scans. Even
    // that row fails again after exit.
    QTest::addColumn<QString>("libraryDir");
    QTest::addColumn<QByteArray>("backends");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray unusable = "before listing: open=12\n"
                                "list=12 open=12 start=1 scan=12 resolution=0 options=0\n"
                                "after exit: list=12 open=12\n";
    QTest::newRow("damaged library") << "damaged" << QByteArray("test\n") << unusable;
    QTest::newRow("incomplete library") << SANE_STUB_DIR << QByteArray("test\n") << unusable;
    QTest::newRow("no scanner attached") << "empty" << QByteArray() << unusable;
    QTest::newRow("installed library") << "empty" << QByteArray("test\n")
                                       << QByteArray("before listing: open=12\n"
                                                     "list=0 open=0 start=0 scan=0 "
                                                     "resolution=100 options=45\n"
                                                     "after exit: list=12 open=12\n");
}

// Every operation in a process whose library search path finds the given folder first.
void TestSaneBinding::libraryUnusable()
{
    QFETCH(QString, libraryDir);
    QFETCH(QByteArray, backends);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("damaged");
    QDir(dir.path()).mkdir("empty");
    QDir(dir.path()).mkdir("conf");
    // An ELF header and nothing behind it: found first, but it cannot be loaded.
    QFile real("/usr/lib/x86_64-linux-gnu/libsane.so.1");
    QFile damaged(dir.filePath("damaged/libsane.so.1"));
    QVERIFY(real.open(QIODevice::ReadOnly) && damaged.open(QIODevice::WriteOnly));
    damaged.write(real.read(64));
    damaged.close();
    // SANE_CONFIG_DIR points the library at this dll.conf. The "no scanner attached" row writes it
    // empty, so no backend is loaded even though the installed library is found.
    QFile dll(dir.filePath("conf/dll.conf"));
    QVERIFY(dll.open(QIODevice::WriteOnly));
    dll.write(backends);
    dll.close();

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The "empty" folder holds no libsane, so the loader falls through to the system copy.
    // "damaged" holds the truncated file, which is found first and fails to load.
    env.insert("LD_LIBRARY_PATH", QDir(dir.path()).absoluteFilePath(libraryDir));
    env.insert("SANE_CONFIG_DIR", dir.filePath("conf"));
    // The test backend does not free its configuration when the library shuts down.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    probe.setProcessEnvironment(env);
    // The probe writes into dir.path(), and probe-1.pnm is checked below to exist exactly when the
    // expected output has scan=0.
    probe.start(QStringLiteral(SANE_PROBE_PATH), {dir.path()});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput(), expected);
    QCOMPARE(QFileInfo::exists(dir.filePath("probe-1.pnm")), expected.contains("scan=0"));
}

QTEST_GUILESS_MAIN(TestSaneBinding)
#include "tst_sanebinding.moc"
