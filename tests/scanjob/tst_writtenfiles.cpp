#include "scanservice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// CBASE64 hands out the files korvexd wrote for its clients and nothing else, also after a
// restart, and never follows, blocks on or reads whole what was put in their place.
class TestWrittenFiles : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatItDidNotWrite();
    void servesWhatItWrote_data();
    void servesWhatItWrote();
    void refusesWhatReplacedAWrittenFile_data();
    void refusesWhatReplacedAWrittenFile();
};

namespace
{
const QByteArray refused = R"({"Cmd":"SBASE64","Code":1006,"Data":"","DataType":"",)"
                           R"("Msg":"图像保存路径无读写权限"})";
const QByteArray gone = R"({"Cmd":"SBASE64","Code":1005,"Data":"","DataType":"",)"
                        R"("Msg":"图像保存路径不存在"})";

// The file's Base64 text as GNU base64 prints it, final line feed removed.
QString gnuBase64(const QString &path)
{
    QProcess tool;
    tool.start("base64", {path});
    tool.waitForFinished();
    QByteArray out = tool.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromLatin1(out);
}

Envelope base64(WsClient &client, const QString &path)
{
    client.sendText("CBASE64|" + path);
    return client.next();
}

// The paths named by the replies of one job: pages, or the document.
QStringList writtenPaths(const QList<Envelope> &replies)
{
    QStringList paths;
    for (const Envelope &reply : replies) {
        if (reply.Cmd == "SSCANONE" || reply.Cmd == "SSCANMUL")
            paths << reply.Data.section('|', 1);
    }
    return paths;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

void TestWrittenFiles::refusesWhatItDidNotWrite()
{
    ScanService service;
    QVERIFY(service.start());
    writeFile(service.home.path() + "/.bashrc", "secret");
    WsClient client;
    QVERIFY(service.connectClient(client));

    // A scan on a scanner that does not exist, asking for "/" as its folder, then the file.
    const QList<Envelope> failed = runJob(client, R"(CSCAN|nosuch|{"filepath":"/"})");
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().Code, 12);
    QVERIFY(client.waitUntilIdle());
    // A folder an earlier job wrote to holds a file the job did not write.
    QCOMPARE(runJob(client, ScanService::scanLine(service.settings(3))).last().Code, 2004);
    writeFile(service.outDir() + "/placed.jpg", "not a scan");
    const QStringList paths = {"/etc/passwd", "/etc/hostname", service.home.path() + "/.bashrc",
                               service.outDir() + "/placed.jpg", service.outDir() + "/none.jpg"};
    for (const QString &path : paths)
        QCOMPARE(base64(client, path).raw, refused);

    client.close();
    QVERIFY(service.restart());
    WsClient again;
    QVERIFY(service.connectClient(again));
    for (const QString &path : paths)
        QCOMPARE(base64(again, path).raw, refused);
}

void TestWrittenFiles::servesWhatItWrote_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("files");
    QTest::newRow("jpg pages") << 3 << 3;
    QTest::newRow("pdf per page") << 5 << 3;
    QTest::newRow("mulpdf") << 6 << 1;
    QTest::newRow("multiff") << 7 << 1;
}

// Served as written, after a restart too; a written file deleted meanwhile is "gone" once.
void TestWrittenFiles::servesWhatItWrote()
{
    QFETCH(int, fileType);
    QFETCH(int, files);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 3);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    const QStringList paths =
        writtenPaths(runJob(client, ScanService::scanLine(service.settings(fileType))));
    QCOMPARE(paths.size(), files);
    QVERIFY(client.waitUntilIdle());
    for (const QString &path : paths) {
        const Envelope reply = base64(client, path);
        QCOMPARE(reply.Code, 2007);
        QCOMPARE(reply.DataType, QString("base64"));
        QCOMPARE(reply.Data, gnuBase64(path));
    }

    client.close();
    QVERIFY(service.restart());
    WsClient again;
    QVERIFY(service.connectClient(again));
    QCOMPARE(base64(again, paths.first()).Data, gnuBase64(paths.first()));
    QVERIFY(QFile::remove(paths.last()));
    QCOMPARE(base64(again, paths.last()).raw, gone);
}

void TestWrittenFiles::refusesWhatReplacedAWrittenFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a secret") << "link";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device node") << "device";
    QTest::newRow("2 GiB sparse file") << "sparse";
    QTest::newRow("another file") << "file";
    QTest::newRow("written file grown past 256 MiB") << "grown";
}

void TestWrittenFiles::refusesWhatReplacedAWrittenFile()
{
    QFETCH(QString, kind);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    const QStringList paths =
        writtenPaths(runJob(client, ScanService::scanLine(service.settings(3))));
    QCOMPARE(paths.size(), 1);
    QVERIFY(client.waitUntilIdle());
    const QByteArray page = QFile::encodeName(paths.first());
    const QString secret = service.home.path() + "/secret.txt";
    writeFile(secret, "secret");

    if (kind == "grown") {
        QCOMPARE(truncate(page.constData(), 300LL * 1024 * 1024), 0);
    } else {
        QCOMPARE(unlink(page.constData()), 0);
        if (kind == "link") {
            QCOMPARE(symlink(QFile::encodeName(secret).constData(), page.constData()), 0);
        } else if (kind == "fifo") {
            QCOMPARE(mkfifo(page.constData(), 0600), 0);
        } else if (kind == "device") {
            if (mknod(page.constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
                QSKIP("device nodes cannot be made here");
        } else if (kind == "sparse") {
            const int fd = open(page.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(ftruncate(fd, 2LL * 1024 * 1024 * 1024), 0);
            close(fd);
        } else {
            writeFile(paths.first(), "another file under the page's name");
        }
    }
    // A FIFO or device would block an open that waits for it; the reply comes all the same.
    QCOMPARE(base64(client, paths.first()).raw, refused);
    client.sendText("CDEV");
    QCOMPARE(client.next().Cmd, QString("SDEV"));
}

QTEST_GUILESS_MAIN(TestWrittenFiles)
#include "tst_writtenfiles.moc"
