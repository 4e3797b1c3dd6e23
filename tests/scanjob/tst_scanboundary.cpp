#include "scanservice.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTextCodec>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// What a client's settings cannot do to later jobs or to the user's files: numbering settings
// out of range, file prefixes and folders that lead elsewhere, names already taken; and a job
// whose client left sends nothing to the next client.
class TestScanBoundary : public QObject
{
    Q_OBJECT

private slots:
    void numberingSettingsOutOfRange_data();
    void numberingSettingsOutOfRange();
    void lastNumber();
    void failureOfAGoneClientsJob();
    void documentOfAGoneClientsJob_data();
    void documentOfAGoneClientsJob();
    void prefixesAndFolders_data();
    void prefixesAndFolders();
    void takenDocumentNames_data();
    void takenDocumentNames();
};

namespace
{
const QByteArray refusedFolder = R"({"Cmd":"","Code":1007,"Data":"","DataType":"",)"
                                 R"("Msg":"图像保存路径创建失败"})";

QString storedKey(const ScanService &service, const QString &key)
{
    QSettings ini(service.home.configDir() + "/Config.ini", QSettings::IniFormat);
    ini.setIniCodec(QTextCodec::codecForName("utf8"));
    return ini.value("Scanner/" + key).toString();
}

QStringList pageNames(const QList<Envelope> &replies)
{
    QStringList names;
    for (const Envelope &reply : replies) {
        if (reply.Cmd == "SSCANONE" || reply.Cmd == "SSCANMUL")
            names << QFileInfo(reply.Data.section('|', 1)).fileName();
    }
    return names;
}

// Every file (and link, FIFO) below folder, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

QString jsonText(const QString &text)
{
    QString escaped = text;
    escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
    escaped.replace(QChar(0), "\\u0000");
    return "\"" + escaped + "\"";
}
} // namespace

void TestScanBoundary::numberingSettingsOutOfRange_data()
{
    QTest::addColumn<QString>("setting");
    QTest::newRow("width 5000") << R"("scanmincountsize":"5000")";
    QTest::newRow("width -1") << R"("scanmincountsize":"-1")";
    QTest::newRow("width abc") << R"("scanmincountsize":"abc")";
    QTest::newRow("count 2147483647") << R"("scancount":"2147483647")";
    QTest::newRow("count -5") << R"("scancount":"-5")";
}

// Ignored with a log line: stored and running values stay, after a restart too.
void TestScanBoundary::numberingSettingsOutOfRange()
{
    QFETCH(QString, setting);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    QCOMPARE(pageNames(runJob(client, ScanService::scanLine(service.settings(3, setting)))),
             QStringList({"img0001.jpg", "img0002.jpg"}));
    QCOMPARE(storedKey(service, "ScanCount"), QString("3"));
    QCOMPARE(storedKey(service, "ScanMinCountSize"), QString("4"));
    QFile log(service.home.configDir() + "/Log/korvexlog.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("ignored"));

    client.close();
    QVERIFY(service.restart());
    WsClient again;
    QVERIFY(service.connectClient(again));
    QCOMPARE(pageNames(runJob(again, ScanService::scanLine(service.settings(3)))),
             QStringList({"img0003.jpg", "img0004.jpg"}));
}

// The highest number is used once; then jobs fail with status 11, after a restart too, and
// nothing is written under a wrapped number.
void TestScanBoundary::lastNumber()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    QVERIFY(service.start("[Scanner]\nScanCount=2147483646\n"));
    WsClient client;
    QVERIFY(service.connectClient(client));
    QCOMPARE(pageNames(runJob(client, ScanService::scanLine(service.settings(3)))),
             QStringList{"img2147483646.jpg"});
    QVERIFY(client.waitUntilIdle());
    const QByteArray exhausted = R"({"Cmd":"","Code":11,"Data":"","DataType":"",)"
                                 R"("Msg":"资源存取被禁止.请重启电脑."})";
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    QCOMPARE(runJob(client, ScanService::scanLine(service.settings(3))).last().raw, exhausted);

    client.close();
    QVERIFY(service.restart());
    WsClient again;
    QVERIFY(service.connectClient(again));
    QCOMPARE(runJob(again, ScanService::scanLine(service.settings(3))).last().raw, exhausted);
    QCOMPARE(filesBelow(service.outDir()), QStringList{"img2147483646.jpg"});
}

// The second page fails half-way after the client has left: the next client gets its greeting
// and nothing of the old job.
void TestScanBoundary::failureOfAGoneClientsJob()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 3);
    service.sim.setSpeed(SimEnvironment::Dudiv, 10);
    service.sim.setIoErrorPage(SimEnvironment::Dudiv, 2);
    QVERIFY(service.start());
    {
        WsClient leaving;
        QVERIFY(service.connectClient(leaving));
        leaving.sendText(ScanService::scanLine(service.settings(3)));
        QCOMPARE(leaving.next(30000).Cmd, QString("SSCANONE"));
        leaving.close();
        QVERIFY(leaving.waitForClosed());
    }
    WsClient next;
    QVERIFY(next.open(WsClient::plainUrl(service.home.port())));
    QVERIFY(next.waitUntilIdle(60000));
    const QList<QByteArray> &messages = next.messages();
    QVERIFY(messages.size() >= 2);
    QCOMPARE(Envelope::parse(messages[0]).Cmd, QString("HOME"));
    QCOMPARE(Envelope::parse(messages[1]).Cmd, QString("SDEV"));
    for (int i = 2; i < messages.size(); ++i)
        QVERIFY2(Envelope::parse(messages[i]).Code == 1010, messages[i]);
}

void TestScanBoundary::documentOfAGoneClientsJob_data()
{
    QTest::addColumn<int>("fileType");
    QTest::newRow("mulpdf") << 6;
    QTest::newRow("multiff") << 7;
}

// The client leaves once the document has its first page: the document being built is
// abandoned when the job ends, leaving neither a document nor a private folder of the job in
// the output folder, nor one for the merged pages in the service folder.
void TestScanBoundary::documentOfAGoneClientsJob()
{
    QFETCH(int, fileType);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 3);
    service.sim.setSpeed(SimEnvironment::Dudiv, 10);
    QVERIFY(service.start());
    {
        WsClient leaving;
        QVERIFY(service.connectClient(leaving));
        leaving.sendText(ScanService::scanLine(service.settings(fileType, R"("pagereplies":"1")")));
        QCOMPARE(leaving.next(30000).Cmd, QString("SSCANONE"));
        leaving.close();
        QVERIFY(leaving.waitForClosed());
    }
    QTRY_COMPARE_WITH_TIMEOUT(entries(service.outDir()), QStringList(), 60000);
    for (const QString &name : entries(service.imageDir()))
        QVERIFY2(!name.startsWith("."), qPrintable(name));
    // The number the document would have taken is still the next one.
    QCOMPARE(service.storedScanCount(), QString("1"));
}

void TestScanBoundary::prefixesAndFolders_data()
{
    QTest::addColumn<QString>("folder"); // "~" is the home folder
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QStringList>("written"); // below the home folder; none when refused
    const QString out = "~/out";
    const QStringList none;
    QTest::newRow("prefix ../x") << out << "../x" << 3 << none;
    QTest::newRow("prefix ../../escaped/t, mulpdf") << out << "../../escaped/t" << 6 << none;
    QTest::newRow("prefix /abs") << out << "/abs" << 3 << none;
    QTest::newRow("prefix a/b") << out << "a/b" << 3 << none;
    QTest::newRow("prefix ..") << out << ".." << 3 << none;
    QTest::newRow("prefix .") << out << "." << 7 << none;
    QTest::newRow("prefix with NUL") << out << QString("a") + QChar(0) + "b" << 3 << none;
    QTest::newRow("folder with line break") << "~/out\nx"
                                            << "img" << 3 << none;
    QTest::newRow("folder with NUL") << QString("~/out") + QChar(0) + "x"
                                     << "img" << 3 << none;
    QTest::newRow("prefix with line break")
        << out << "a\nb" << 3 << QStringList{"out/a\nb0001.jpg"};
    QTest::newRow("prefix ..x") << out << "..x" << 5 << QStringList{"out/..x0001.pdf"};
    QTest::newRow("folder through ..") << "~/out/../elsewhere"
                                       << "img" << 3 << QStringList{"elsewhere/img0001.jpg"};
}

// Refused with 1007 before the scanner opens, leaving the configuration as it was; nothing is
// ever written outside the folder asked for.
void TestScanBoundary::prefixesAndFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, prefix);
    QFETCH(int, fileType);
    QFETCH(QStringList, written);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    const QString settings =
        QString(R"({"filepath":%1,"fileprefix":%2,"filetype":"%3"})")
            .arg(jsonText(folder.replace("~", service.home.path())), jsonText(prefix))
            .arg(fileType);
    const QList<Envelope> replies = runJob(client, ScanService::scanLine(settings));
    QVERIFY(!replies.isEmpty());
    if (written.isEmpty())
        QCOMPARE(replies.last().raw, refusedFolder);
    else
        QCOMPARE(replies.last().Code, fileType == 6 || fileType == 7 ? 2003 : 2004);
    // Only the service's own folders and the file asked for, if any.
    QStringList found;
    for (const QString &path : filesBelow(service.home.path())) {
        if (!path.startsWith(".korvex") && !path.startsWith(".tempkorveximg") &&
            !path.startsWith("sim/") && !path.startsWith("stubs/") && !path.startsWith("sane/"))
            found << path;
    }
    QCOMPARE(found, written);
    QVERIFY(!QFileInfo::exists("/abs0001.jpg"));

    // A refused CSCAN changed nothing: the next one without settings scans as before.
    if (written.isEmpty()) {
        QVERIFY(client.waitUntilIdle());
        service.sim.setSheets(SimEnvironment::Dudiv, 1);
        const QList<Envelope> next = runJob(client, ScanService::scanLine(service.settings(3)));
        QCOMPARE(pageNames(next), QStringList{"img0001.jpg"});
    }
}

void TestScanBoundary::takenDocumentNames_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("planted");
    for (const auto &type :
         {std::make_pair(5, "pdf"), std::make_pair(6, "pdf"), std::make_pair(7, "tiff")}) {
        for (const char *planted : {"link", "fifo", "file"})
            QTest::addRow("%d %s", type.first, planted) << type.first << QString(planted);
    }
}

// A link, a FIFO or the user's own file at the next document name: left as it is, and the job
// completes with the next free number.
void TestScanBoundary::takenDocumentNames()
{
    QFETCH(int, fileType);
    QFETCH(QString, planted);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    QVERIFY(service.start());
    QVERIFY(QDir().mkpath(service.outDir()));
    const QString suffix = fileType == 7 ? "tiff" : "pdf";
    const QString taken = service.outDir() + "/img0001." + suffix;
    const QString victim = service.home.path() + "/victim.txt";
    QFile file(planted == "file" ? taken : victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the user's own");
    file.close();
    if (planted == "link")
        QCOMPARE(
            symlink(QFile::encodeName(victim).constData(), QFile::encodeName(taken).constData()),
            0);
    if (planted == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(taken).constData(), 0600), 0);

    WsClient client;
    QVERIFY(service.connectClient(client));
    const QList<Envelope> replies =
        runJob(client, ScanService::scanLine(service.settings(fileType)));
    QCOMPARE(pageNames(replies), QStringList{"img0002." + suffix});
    QCOMPARE(service.storedScanCount(), QString("3"));

    struct stat info {
    };
    QCOMPARE(lstat(QFile::encodeName(taken).constData(), &info), 0);
    if (planted == "link")
        QVERIFY(S_ISLNK(info.st_mode));
    if (planted == "fifo")
        QVERIFY(S_ISFIFO(info.st_mode));
    QFile kept(planted == "file" ? taken : victim);
    if (planted != "fifo") {
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the user's own"));
    }
    // No private folder of the job is left behind.
    QCOMPARE(QDir(service.outDir()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

QTEST_GUILESS_MAIN(TestScanBoundary)
#include "tst_scanboundary.moc"
