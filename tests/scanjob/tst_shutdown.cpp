#include "scanservice.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>

// korvexd ended by SIGTERM or SIGINT at the moments that matter: idle, with a client, in the
// middle of a page and while the job's document is being made. Each time it exits with status
// 0 (the harness also fails the test on any sanitizer report, leaks included) and leaves no
// partial file behind.
class TestShutdown : public QObject
{
    Q_OBJECT

private slots:
    void idle_data();
    void idle();
    void duringPage_data();
    void duringPage();
    void duringDocumentStep();
};

namespace
{
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

QStringList partialFiles(const QString &folder)
{
    return filesBelow(folder).filter(QRegularExpression("\\.part$"));
}

// Sends the signal and waits for the exit; the harness judges the run. Returns the status.
int terminate(ScanService &service, int signalNumber)
{
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(service.process.pid()), signalNumber);
    if (!service.process.waitForExit(30000))
        return -1;
    qInfo("korvexd ended %lld ms after the signal", timer.elapsed());
    return service.process.exitStatus() == QProcess::NormalExit ? service.process.exitCode() : -2;
}
} // namespace

void TestShutdown::idle_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("withClient");
    QTest::newRow("SIGTERM, no client") << int(SIGTERM) << false;
    QTest::newRow("SIGTERM, client connected") << int(SIGTERM) << true;
    QTest::newRow("SIGINT, client connected") << int(SIGINT) << true;
}

void TestShutdown::idle()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, withClient);
    ScanService service;
    QVERIFY(service.start());
    WsClient client;
    if (withClient) {
        QVERIFY(service.connectClient(client));
        // One finished job first, so the device has been opened and closed once.
        QCOMPARE(runJob(client, ScanService::scanLine(service.settings(3))).last().Code, 2004);
    }
    QCOMPARE(terminate(service, signalNumber), 0);
    if (withClient)
        QVERIFY(client.waitForClosed());
    QCOMPARE(partialFiles(service.home.path()), QStringList());
}

void TestShutdown::duringPage_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("folder");
    QTest::newRow("tiff page") << 1 << "out";
    QTest::newRow("jpg page") << 3 << "out";
    QTest::newRow("page of a multi-page pdf") << 6 << ".korveximg";
}

// A page that takes a minute to arrive is cut short: the exit does not wait for it, and neither
// the page nor its partial file is left.
void TestShutdown::duringPage()
{
    QFETCH(int, fileType);
    QFETCH(QString, folder);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    service.sim.setSpeed(SimEnvironment::Dudiv, 1);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    client.sendText(ScanService::scanLine(service.settings(fileType)));
    const QString pages = service.home.path() + "/" + folder;
    // The page's file (written aside, or in place for TIFF) appears as its first bytes arrive.
    QVERIFY(QTest::qWaitFor([&] { return !filesBelow(pages).isEmpty(); }, 120000));

    QCOMPARE(terminate(service, SIGTERM), 0);
    QVERIFY(client.waitForClosed());
    QCOMPARE(partialFiles(service.home.path()), QStringList());
    QCOMPARE(filesBelow(pages), QStringList());
    QCOMPARE(filesBelow(service.outDir()), QStringList());
}

// The signal comes once the last page is in: whether the document was still being made or
// already done, what is left is a complete document or nothing, and no partial file. The waits
// are generous: the sanitizer build on a busy machine takes long over 300 dpi pages.
void TestShutdown::duringDocumentStep()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 3);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    client.sendText(ScanService::scanLine(
        service.settings(6).replace(QString("\"%1\"").arg(testResolution), "\"300\"")));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return filesBelow(service.imageDir())
                       .filter(QRegularExpression("^img\\d+\\.tiff$"))
                       .size() == 3;
        },
        120000));

    QCOMPARE(terminate(service, SIGTERM), 0);
    QCOMPARE(partialFiles(service.home.path()), QStringList());
    const QStringList outputs = filesBelow(service.outDir());
    QVERIFY2(outputs.isEmpty() || outputs == QStringList{"img0001.pdf"},
             qPrintable(outputs.join(' ')));
    if (!outputs.isEmpty()) {
        QProcess qpdf;
        qpdf.start("qpdf", {"--check", service.outDir() + "/img0001.pdf"});
        QVERIFY(qpdf.waitForFinished(60000));
        QCOMPARE(qpdf.exitCode(), 0);
    }
}

QTEST_GUILESS_MAIN(TestShutdown)
#include "tst_shutdown.moc"
