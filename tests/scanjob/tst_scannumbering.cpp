#include "imagereader.h"
#include "scanservice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtTest>

// Numbering across jobs: a failed job, a client that leaves mid-batch and restarts of the
// service never make a later job reuse a number, and "ScanCount" keeps up with it.
class TestScanNumbering : public QObject
{
    Q_OBJECT

private slots:
    void failedJobThenRestart();
    void failedOpenThenRestart();
    void disconnectMidBatch();
    void clientNumberingSettings();
};

namespace
{
// Name to content hash of every file in the folder.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(folder + "/" + name);
        file.open(QIODevice::ReadOnly);
        files[name] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
    }
    return files;
}

// Files of an earlier snapshot are all still there, unchanged.
bool keeps(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after)
{
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.value(it.key()) != it.value())
            return false;
    }
    return true;
}

QString pagePath(const ScanService &service, int number, int width = 4)
{
    return QString("%1/img%2.jpg").arg(service.outDir()).arg(number, width, 10, QChar('0'));
}

QString pageData(const ScanService &service, int number, int width = 4)
{
    return "jpg|" + pagePath(service, number, width);
}
} // namespace

void TestScanNumbering::failedJobThenRestart()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 5);
    service.sim.setJamAfter(SimEnvironment::Dudiv, 2);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    const QString job = ScanService::scanLine(service.settings(3));
    QCOMPARE(runJob(client, job).last().Code, 6);
    QCOMPARE(service.storedScanCount(), QString("3"));
    const auto before = snapshot(service.outDir());
    QCOMPARE(before.size(), 2);

    QVERIFY(service.restart());
    service.sim.setJamAfter(SimEnvironment::Dudiv, -1);
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    WsClient again;
    QVERIFY(service.connectClient(again));
    const QList<Envelope> replies = runJob(again, job);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0].Data, pageData(service, 3));
    QCOMPARE(replies[1].Data, pageData(service, 4));
    QCOMPARE(replies[2].Cmd, QString("SSCANALL"));
    QVERIFY(keeps(before, snapshot(service.outDir())));
    QCOMPARE(service.storedScanCount(), QString("5"));
}

// A job that cannot open its scanner still writes the settings at its start: the number stored
// then is the running one, not the one read at start-up.
void TestScanNumbering::failedOpenThenRestart()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    const QString job = ScanService::scanLine(service.settings(3));
    QCOMPARE(runJob(client, job).size(), 3);
    service.sim.setBusy(SimEnvironment::Dudiv, true);
    QVERIFY(client.waitUntilIdle());
    QCOMPARE(runJob(client, job).last().Code, 3);
    QCOMPARE(service.storedScanCount(), QString("3"));
    const auto before = snapshot(service.outDir());

    QVERIFY(service.restart());
    service.sim.setBusy(SimEnvironment::Dudiv, false);
    WsClient again;
    QVERIFY(service.connectClient(again));
    QCOMPARE(runJob(again, job).value(0).Data, pageData(service, 3));
    QVERIFY(keeps(before, snapshot(service.outDir())));
}

void TestScanNumbering::disconnectMidBatch()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 8);
    service.sim.setSpeed(SimEnvironment::Dudiv, 120);
    QVERIFY(service.start());
    const QString job = ScanService::scanLine(service.settings(3));
    {
        WsClient leaving;
        QVERIFY(service.connectClient(leaving));
        leaving.sendText(job);
        QCOMPARE(leaving.next().Data, pageData(service, 1));
        leaving.abort();
    }
    // A new client is accepted at once and may scan as soon as the page in progress is done.
    WsClient next;
    QVERIFY(service.connectClient(next));
    QVERIFY(next.waitUntilIdle());
    const auto written = snapshot(service.outDir());
    // The batch stopped after the page in progress; every page left behind is complete.
    QVERIFY2(written.size() >= 1 && written.size() <= 3,
             qPrintable(QString::number(written.size())));
    for (int page = 1; page <= written.size(); ++page)
        QCOMPARE(readImage(pagePath(service, page)).value(0).pageNumber(), page);
    const int following = written.size() + 1;
    QCOMPARE(service.storedScanCount(), QString::number(following));

    service.sim.setSpeed(SimEnvironment::Dudiv, 0);
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    QList<Envelope> replies = runJob(next, job);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies[0].Data, pageData(service, following));
    QVERIFY(next.waitForSilence(100));

    QVERIFY(service.restart());
    WsClient afterRestart;
    QVERIFY(service.connectClient(afterRestart));
    replies = runJob(afterRestart, job);
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies[0].Data, pageData(service, following + 1));
    QVERIFY(keeps(written, snapshot(service.outDir())));
    QCOMPARE(service.storedScanCount(), QString::number(following + 2));
}

// The client's "scancount" and "scanmincountsize" are stored for the next start, but the running
// number never goes back: a lower "scancount" overwrites nothing.
void TestScanNumbering::clientNumberingSettings()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    QCOMPARE(runJob(client, ScanService::scanLine(service.settings(3))).size(), 3);
    const auto before = snapshot(service.outDir());

    const QString lower = service.settings(3, R"("scancount":"1","scanmincountsize":"6")");
    QList<Envelope> replies = runJob(client, ScanService::scanLine(lower));
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0].Data, pageData(service, 3));
    QCOMPARE(replies[1].Data, pageData(service, 4));
    QVERIFY(keeps(before, snapshot(service.outDir())));
    QCOMPARE(service.storedScanCount(), QString("5"));

    // The width takes effect at the next start; the numbers go on.
    QVERIFY(service.restart());
    WsClient again;
    QVERIFY(service.connectClient(again));
    replies = runJob(again, ScanService::scanLine(service.settings(3)));
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0].Data, pageData(service, 5, 6));
}

QTEST_GUILESS_MAIN(TestScanNumbering)
#include "tst_scannumbering.moc"
