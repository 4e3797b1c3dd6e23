/*
 * Checks the replies, the files left on disk and the stored ScanCount when a scan job fails.
 * failures_data pairs a Setup callback, which prepares the simulator or the disk and returns the
 * command line to send, with the count of page replies expected before the failure and the exact
 * raw failure reply; failures runs each row. commandWhileJobRuns sends a second command during a
 * job, and conversionFailure blocks the final document's name with a folder at the highest
 * starting number.
 */
#include "imagereader.h"
#include "scanservice.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <functional>

// The failure replies of a scan job: what is replied, what is left on disk, what is stored.
class TestScanFailures : public QObject
{
    Q_OBJECT

private slots:
    void failures_data();
    void failures();
    void commandWhileJobRuns();
    void conversionFailure_data();
    void conversionFailure();
};

namespace
{
using Setup = std::function<QString(ScanService &)>;

// File type 3 yields one .jpg per page, as in the outputs test's type table.
QString jpgJob(ScanService &service)
{
    return ScanService::scanLine(service.settings(3));
}

// Builds the exact bytes of a failure reply, so rows compare raw JSON including key order and the
// empty Cmd, Data and DataType fields.
QByteArray failureReply(int code, const QString &msg)
{
    return QString(R"({"Cmd":"","Code":%1,"Data":"","DataType":"","Msg":"%2"})")
        .arg(code)
        .arg(msg)
        .toUtf8();
}
} // namespace

// Lets a std::function be stored in a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(Setup)

void TestScanFailures::failures_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QByteArray>("reply");
    using S = SimEnvironment;
    // A bare CSCAN| with nothing after the bar; this setup ignores the service.
    QTest::newRow("no scanner name") << Setup([](ScanService &) { return QString("CSCAN|"); }) << 0
                                     << failureReply(1004, "未选择扫描仪");
    QTest::newRow("folder cannot be created") << Setup([](ScanService &s) {
        // A regular file where a folder must be created makes creating plain-file/sub fail.
        QFile blocker(s.home.path() + "/plain-file");
        blocker.open(QIODevice::WriteOnly);
        return ScanService::scanLine(
            QString(R"({"filepath":"%1/plain-file/sub","filetype":"3"})").arg(s.home.path()));
    }) << 0 << failureReply(1007, "图像保存路径创建失败");
    // Names a scanner that the simulator does not list.
    QTest::newRow("scanner not listed")
        << Setup([](ScanService &s) { return "CSCAN|dudiv:missing|" + s.settings(3); }) << 0
        << failureReply(12, "未找到扫描仪.请先获取扫描仪.");
    QTest::newRow("device busy") << Setup([](ScanService &s) {
        s.sim.setBusy(S::Dudiv, true);
        return jpgJob(s);
    }) << 0 << failureReply(3, "装置忙碌.请重启扫描仪.");
    // Five sheets with a jam after two, so two page replies come before the failure reply.
    QTest::newRow("jam after page 2") << Setup([](ScanService &s) {
        s.sim.setSheets(S::Dudiv, 5);
        s.sim.setJamAfter(S::Dudiv, 2);
        return jpgJob(s);
    }) << 2 << failureReply(6, "文档获取器阻塞.请打开盖子，取出纸张.");
    QTest::newRow("empty feeder") << Setup([](ScanService &s) {
        s.sim.setSheets(S::Dudiv, 0);
        return jpgJob(s);
    }) << 0 << failureReply(7, "文档获取器无纸张.请放入纸张.");
    QTest::newRow("cover open") << Setup([](ScanService &s) {
        s.sim.setCoverOpen(S::Dudiv, true);
        return jpgJob(s);
    }) << 0 << failureReply(8, "扫描仪盖子已打开.请关闭盖子.");
    // The I/O error strikes page 2, so only page 1 is replied and kept.
    QTest::newRow("I/O error on page 2") << Setup([](ScanService &s) {
        s.sim.setSheets(S::Dudiv, 3);
        s.sim.setIoErrorPage(S::Dudiv, 2);
        return jpgJob(s);
    }) << 1 << failureReply(9, "装置I/O时错误.请重启电脑和扫描仪.");
}

void TestScanFailures::failures()
{
    QFETCH(Setup, setup);
    QFETCH(int, pages);
    QFETCH(QByteArray, reply);
    ScanService service;
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    const QList<Envelope> replies = runJob(client, setup(service));
    // Each page reply plus one failure reply; jam after page 2 gives three.
    QCOMPARE(replies.size(), pages + 1);
    for (int page = 0; page < pages; ++page)
        QCOMPARE(replies[page].Cmd, QString("SSCANONE"));
    QCOMPARE(replies.last().raw, reply);
    // No end-of-job reply follows a failure.
    QVERIFY(client.waitForSilence(300));

    // Exactly the replied pages are on disk, complete; the running number moved past them.
    const QStringList files = QDir(service.outDir()).entryList(QDir::Files | QDir::Hidden);
    // Hidden files are counted too, so any extra file beside the replied pages would raise the
    // count.
    QCOMPARE(files.size(), pages);
    for (int page = 1; page <= pages; ++page)
        QCOMPARE(readImage(service.outDir() + "/" + files[page - 1]).value(0).pageNumber(), page);
    // With pages kept the stored value is the next number to use, e.g. 3 after two pages; rows
    // with no page skip this check.
    if (pages > 0)
        QCOMPARE(service.storedScanCount(), QString::number(pages + 1));
}

void TestScanFailures::commandWhileJobRuns()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    service.sim.setSpeed(SimEnvironment::Dudiv, 60);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    client.sendText(jpgJob(service));
    // Sent while the job is busy; its refusal arrives before the page replies, and the job still
    // finishes normally.
    client.sendText("CDEV");
    QCOMPARE(client.next().raw, failureReply(1010, "正在进行处理，无法进行其他操作"));
    QCOMPARE(client.next().Cmd, QString("SSCANONE"));
    QCOMPARE(client.next().Cmd, QString("SSCANONE"));
    QCOMPARE(client.next().Cmd, QString("SSCANALL"));
    QVERIFY(client.waitForSilence(200));
}

void TestScanFailures::conversionFailure_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QStringList>("commands");
    // The last number a file may carry is taken by a folder: the document cannot be named.
    QTest::newRow("pdf per page") << 5 << "img2147483646.pdf" << QStringList{"", "SSCANALL"};
    QTest::newRow("mulpdf") << 6 << "img2147483646.pdf" << QStringList{""};
    QTest::newRow("multiff") << 7 << "img2147483646.tiff" << QStringList{""};
}

// A document that could not be made is a failure, not a success naming a missing file, and
// the numbering neither wraps nor moves on.
void TestScanFailures::conversionFailure()
{
    QFETCH(int, fileType);
    QFETCH(QString, blocked);
    QFETCH(QStringList, commands);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    // 2147483646 is one less than the largest int, so the first output takes the blocked name.
    QVERIFY(service.start("[Scanner]\nScanCount=2147483646\n"));
    // A folder with exactly the output's name makes writing that file fail.
    QVERIFY(QDir().mkpath(service.outDir() + "/" + blocked));
    WsClient client;
    QVERIFY(service.connectClient(client));

    client.sendText(ScanService::scanLine(service.settings(fileType)));
    for (const QString &command : commands) {
        const Envelope reply = client.next();
        QCOMPARE(reply.Cmd, command);
        if (command.isEmpty())
            QCOMPARE(reply.raw, failureReply(1008, "扫描时出错"));
    }
    QVERIFY(client.waitForSilence(300));
    // No file remains in the output folder; the only entry is the blocking folder.
    QCOMPARE(QDir(service.outDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(QDir(service.outDir()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{blocked});
    // The stored count is the value from start, neither moved on nor wrapped past the int maximum.
    QCOMPARE(service.storedScanCount(), QString("2147483646"));
}

QTEST_GUILESS_MAIN(TestScanFailures)
#include "tst_scanfailures.moc"
