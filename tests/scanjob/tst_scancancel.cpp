#include "imagereader.h"
#include "scanservice.h"

#include <QFile>
#include <QtTest>

// CCANCEL against the real korvexd: on slow simulated scanners at several points of a batch, sent
// twice, sent with no scan running, and on Debian's test backend with a read delay. What is
// replied and in which order, what is left on disk, the stored running number, and the next job
// served at once.
class TestScanCancel : public QObject
{
    Q_OBJECT

private slots:
    void cancelPoints_data();
    void cancelPoints();
    void cancelTwice();
    void ignoredWithoutScan_data();
    void ignoredWithoutScan();
    void cancelOnTestBackend();
};

namespace
{
// A page takes five seconds: a cancel sent when a page has begun lands inside it.
constexpr double slowSpeed = 12;

const QByteArray cancelled = R"({"Cmd":"","Code":2,"Data":"","DataType":"","Msg":"平台已经取消."})";

QString pageName(int page)
{
    return QString("img%1.jpg").arg(page, 4, 10, QChar('0'));
}

QByteArray pageReply(const QString &folder, int page)
{
    return QString(R"({"Cmd":"SSCANONE","Code":2002,"Data":"jpg|%1/%2","DataType":"string",)"
                   R"("Msg":"扫描完一张图像"})")
        .arg(folder, pageName(page))
        .toUtf8();
}

// Replies up to and including the one that ends the job.
QList<Envelope> repliesToEnd(WsClient &client, QList<Envelope> replies = {})
{
    while (replies.isEmpty() || replies.last().Cmd == "SSCANONE") {
        const Envelope reply = client.next(60000);
        if (!reply.valid)
            break;
        replies.append(reply);
    }
    return replies;
}

// The cancelled job's replies: one per kept page, then the cancelled status.
void checkCancelledReplies(const QList<Envelope> &replies, const QString &folder, int kept)
{
    QCOMPARE(replies.size(), kept + 1);
    for (int page = 1; page <= kept; ++page)
        QCOMPARE(replies[page - 1].raw, pageReply(folder, page));
    QCOMPARE(replies.last().raw, cancelled);
}

// Exactly the kept pages are in the output folder (no partial page under any name), each one a
// complete image of its own page; nothing is left in the service folder.
void checkKeptFiles(ScanService &service, int kept)
{
    QStringList expected;
    for (int page = 1; page <= kept; ++page)
        expected.append(pageName(page));
    QCOMPARE(entries(service.outDir()), expected);
    for (int page = 1; page <= kept; ++page) {
        const QList<Raster> image = readImage(service.outDir() + "/" + pageName(page));
        QCOMPARE(image.size(), 1);
        QCOMPARE(image[0].pageNumber(), page);
    }
    QCOMPARE(entries(service.imageDir()), QStringList());
    QCOMPARE(service.storedScanCount(), QString::number(kept + 1));
}

// A one-page job sent the moment the cancelled job has ended is served, numbered after the kept
// pages.
void checkNextJob(ScanService &service, WsClient &client, int kept)
{
    service.sim.setSpeed(SimEnvironment::Dudiv, 0);
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    const QList<Envelope> replies = runJob(client, ScanService::scanLine(service.settings(3)));
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies[0].raw, pageReply(service.outDir(), kept + 1));
    QCOMPARE(replies[1].Cmd, QString("SSCANALL"));
}
} // namespace

void TestScanCancel::cancelPoints_data()
{
    QTest::addColumn<int>("sheets");
    QTest::addColumn<int>("afterReplies"); // page replies awaited before the cancel
    QTest::addColumn<int>("afterStartOf"); // then the page whose writing is awaited; 0 none
    QTest::addColumn<int>("kept");
    QTest::newRow("as the job starts") << 3 << 0 << 0 << 0;
    QTest::newRow("during the first page") << 3 << 0 << 1 << 0;
    QTest::newRow("between two pages") << 4 << 1 << 0 << 1;
    QTest::newRow("in the middle of the batch") << 5 << 0 << 3 << 2;
    QTest::newRow("just before the last page") << 3 << 2 << 0 << 2;
}

void TestScanCancel::cancelPoints()
{
    QFETCH(int, sheets);
    QFETCH(int, afterReplies);
    QFETCH(int, afterStartOf);
    QFETCH(int, kept);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, sheets);
    service.sim.setSpeed(SimEnvironment::Dudiv, slowSpeed);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    client.sendText(ScanService::scanLine(service.settings(3)));
    QList<Envelope> replies;
    for (int i = 0; i < afterReplies; ++i)
        replies.append(client.next(60000));
    if (afterStartOf > 0)
        QVERIFY(waitForEntry(service.outDir(), pageName(afterStartOf)));
    client.sendText("CCANCEL");

    checkCancelledReplies(repliesToEnd(client, replies), service.outDir(), kept);
    checkKeptFiles(service, kept);
    checkNextJob(service, client, kept);
    QVERIFY(client.waitForSilence(300));
}

// The second request finds the job stopping already: one end, nothing more.
void TestScanCancel::cancelTwice()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 3);
    service.sim.setSpeed(SimEnvironment::Dudiv, slowSpeed);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    client.sendText(ScanService::scanLine(service.settings(3)));
    QVERIFY(waitForEntry(service.outDir(), pageName(1)));
    client.sendText("CCANCEL");
    client.sendText("CCANCEL");
    checkCancelledReplies(repliesToEnd(client), service.outDir(), 0);
    QVERIFY(client.waitForSilence(500));
    checkKeptFiles(service, 0);
    checkNextJob(service, client, 0);
}

void TestScanCancel::ignoredWithoutScan_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<int>("code");
    QTest::newRow("idle") << QString() << 0;
    QTest::newRow("while COPT runs") << QString("COPT") << 2006;
    QTest::newRow("while CDEV runs") << QString("CDEV") << 2005;
}

// No reply of its own, no effect on the command running, and nothing remembered for a later scan.
void TestScanCancel::ignoredWithoutScan()
{
    QFETCH(QString, running);
    QFETCH(int, code);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    if (!running.isEmpty())
        client.sendText(running);
    client.sendText("CCANCEL");
    if (code != 0)
        QCOMPARE(client.next().Code, code);
    QVERIFY(client.waitForSilence(300));

    const QList<Envelope> replies = runJob(client, ScanService::scanLine(service.settings(3)));
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[1].raw, pageReply(service.outDir(), 2));
    QCOMPARE(replies[2].Cmd, QString("SSCANALL"));
}

// Debian's test backend behind a supported name, its feeder delivering slowly: cancelled during
// the second page.
void TestScanCancel::cancelOnTestBackend()
{
    ScanService service;
    service.sim.enableTestBackend({"alias dudiv:test0 test:0"});
    QFile conf(service.sim.configDir() + "/test.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // Large pages handed over in many delayed pieces: a page takes seconds.
    conf.write("number_of_devices 1\nbr_x 200\nbr_y 200\n"
               "read-delay true\nread-delay-duration 200000\n");
    conf.close();
    // Debian's test backend loses its reader buffers when a page is cancelled, and libsane
    // unloads it before the leak check, so nothing narrower than this run can exempt them.
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asanOptions + (asanOptions.isEmpty() ? "" : ":") + "detect_leaks=0");
    const bool started = service.start();
    qputenv("ASAN_OPTIONS", asanOptions);
    QVERIFY(started);
    WsClient client;
    QVERIFY(service.connectClient(client));

    const QString settings = service.settings(3, R"("source":"Automatic Document Feeder")");
    client.sendText("CSCAN|dudiv:test0|" + settings);
    const QList<Envelope> first{client.next(60000)};
    QVERIFY(waitForEntry(service.outDir(), pageName(2)));
    client.sendText("CCANCEL");
    checkCancelledReplies(repliesToEnd(client, first), service.outDir(), 1);
    QVERIFY(client.waitForSilence(300));

    QCOMPARE(entries(service.outDir()), QStringList{pageName(1)});
    QCOMPARE(readImage(service.outDir() + "/" + pageName(1)).size(), 1);
    QCOMPARE(service.storedScanCount(), QString("2"));
    // Served at once, from the flatbed: one page.
    const QList<Envelope> next =
        runJob(client, "CSCAN|dudiv:test0|" + service.settings(3, R"("source":"Flatbed")"), 60000);
    QCOMPARE(next.size(), 2);
    QCOMPARE(next[0].raw, pageReply(service.outDir(), 2));
    QCOMPARE(next[1].Cmd, QString("SSCANALL"));
}

QTEST_GUILESS_MAIN(TestScanCancel)
#include "tst_scancancel.moc"
