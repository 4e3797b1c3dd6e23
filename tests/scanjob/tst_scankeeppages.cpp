#include "documentreader.h"
#include "imagereader.h"
#include "scanservice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

// Nothing scanned is lost: a one-document job that fails after complete pages still makes its
// document of them, named by the failure reply; and with "pagereplies" such a job shows every
// page as it comes.
class TestScanKeepPages : public QObject
{
    Q_OBJECT

private slots:
    void failedDocumentJob_data();
    void failedDocumentJob();
    void failedPdfPerPageJob();
    void pageReplies_data();
    void pageReplies();
};

namespace
{
using S = SimEnvironment;

// Sets the failure up before the job; or, for failures that come from outside the scanner's
// own count, while the job runs (called once the given page has begun; 0 never).
struct Failure {
    std::function<void(ScanService &, int kept)> before;
    std::function<void(ScanService &, WsClient &)> during;
    int duringPage = 0; // filled per row
};

QString document(const ScanService &service, int fileType)
{
    return service.outDir() + (fileType == 6 ? "/img0001.pdf" : "/img0001.tiff");
}

QByteArray failureReply(int code, const QString &msg, const QString &path)
{
    return QString(R"({"Cmd":"","Code":%1,"Data":"%2","DataType":"%3","Msg":"%4"})")
        .arg(code)
        .arg(path, path.isEmpty() ? QString() : QString("string"), msg)
        .toUtf8();
}

QString tiffPage(const ScanService &service, int page)
{
    return QString("%1/img%2.tiff").arg(service.imageDir()).arg(page, 4, 10, QChar('0'));
}

QList<int> oneTo(int count)
{
    QList<int> numbers;
    for (int page = 1; page <= count; ++page)
        numbers.append(page);
    return numbers;
}
} // namespace

Q_DECLARE_METATYPE(Failure)

void TestScanKeepPages::failedDocumentJob_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");

    const Failure jam{[](ScanService &s, int kept) { s.sim.setJamAfter(S::Dudiv, kept); }, {}};
    const Failure ioError{
        [](ScanService &s, int kept) { s.sim.setIoErrorPage(S::Dudiv, kept + 1); }, {}};
    // The cover is opened while the last kept page is read (or before the job without one).
    const Failure coverOpen{[](ScanService &s, int kept) {
                                if (kept == 0)
                                    s.sim.setCoverOpen(S::Dudiv, true);
                                else
                                    s.sim.setSpeed(S::Dudiv, 30);
                            },
                            [](ScanService &s, WsClient &) { s.sim.setCoverOpen(S::Dudiv, true); }};
    // The cancel comes while the page after the kept ones is read.
    const Failure cancel{[](ScanService &s, int) { s.sim.setSpeed(S::Dudiv, 30); },
                         [](ScanService &, WsClient &c) { c.sendText("CCANCEL"); }};
    const struct {
        const char *name;
        Failure failure;
        int code;
        const char *msg;
        int pageOffset; // the page during which `during` acts, counted from the kept ones
    } kinds[] = {
        {"jam", jam, 6, "文档获取器阻塞.请打开盖子，取出纸张.", 0},
        {"I/O error mid-page", ioError, 9, "装置I/O时错误.请重启电脑和扫描仪.", 0},
        {"cover open", coverOpen, 8, "扫描仪盖子已打开.请关闭盖子.", 0},
        {"cancel", cancel, 2, "平台已经取消.", 1},
    };
    for (int fileType : {6, 7}) {
        for (const auto &kind : kinds) {
            for (int kept : {0, 1, 3}) {
                Failure failure = kind.failure;
                failure.duringPage = failure.during && (kept > 0 || kind.pageOffset > 0)
                                         ? kept + kind.pageOffset
                                         : 0;
                QTest::addRow("%s %s after %d pages", fileType == 6 ? "mulpdf" : "multiff",
                              kind.name, kept)
                    << fileType << failure << kept << kind.code << QString(kind.msg);
            }
        }
    }
}

void TestScanKeepPages::failedDocumentJob()
{
    QFETCH(int, fileType);
    QFETCH(Failure, failure);
    QFETCH(int, kept);
    QFETCH(int, code);
    QFETCH(QString, msg);
    ScanService service;
    service.sim.setSheets(S::Dudiv, 5);
    failure.before(service, kept);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    client.sendText(ScanService::scanLine(service.settings(fileType)));
    if (failure.duringPage > 0) {
        QVERIFY(waitForEntry(service.imageDir(),
                             QFileInfo(tiffPage(service, failure.duringPage)).completeBaseName()));
        failure.during(service, client);
    }
    const Envelope reply = client.next(60000);
    const QString path = kept > 0 ? document(service, fileType) : QString();
    QCOMPARE(reply.raw, failureReply(code, msg, path));
    QVERIFY(client.waitForSilence(300));

    QCOMPARE(entries(service.outDir()),
             kept > 0 ? QStringList{QFileInfo(path).fileName()} : QStringList());
    QCOMPARE(service.storedScanCount(), QString::number(kept > 0 ? 2 : 1));
    if (kept == 0)
        return;
    if (fileType == 6) {
        QVERIFY(pdfIsSound(path));
        QCOMPARE(pdfPageCount(path), kept);
    }
    QCOMPARE(documentPageNumbers(path, service.home.path() + "/rendered"), oneTo(kept));
}

// One PDF per page: the pages replied before the failure stay, the failure names nothing.
void TestScanKeepPages::failedPdfPerPageJob()
{
    ScanService service;
    service.sim.setSheets(S::Dudiv, 5);
    service.sim.setJamAfter(S::Dudiv, 2);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    const QList<Envelope> replies = runJob(client, ScanService::scanLine(service.settings(5)));
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0].Data, "pdf|" + service.outDir() + "/img0001.pdf");
    QCOMPARE(replies[1].Data, "pdf|" + service.outDir() + "/img0002.pdf");
    QCOMPARE(replies[2].raw, failureReply(6, "文档获取器阻塞.请打开盖子，取出纸张.", QString()));
    QCOMPARE(entries(service.outDir()), (QStringList{"img0001.pdf", "img0002.pdf"}));
    for (const QString &name : entries(service.outDir()))
        QVERIFY(pdfIsSound(service.outDir() + "/" + name));
    QCOMPARE(service.storedScanCount(), QString("3"));
}

void TestScanKeepPages::pageReplies_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<bool>("base64");
    QTest::newRow("mulpdf") << 6 << false;
    QTest::newRow("multiff") << 7 << false;
    QTest::newRow("mulpdf with showbase64") << 6 << true;
}

// One reply per page, in order, before the end-of-job reply, exactly as a "tiff" job words it;
// the page files are served by CBASE64. Settings without the key turn the replies off again.
void TestScanKeepPages::pageReplies()
{
    QFETCH(int, fileType);
    QFETCH(bool, base64);
    ScanService service;
    service.sim.setSheets(S::Dudiv, 3);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    const QString more = QString(R"("pagereplies":"1","showbase64":"%1")").arg(base64 ? "1" : "0");
    const QList<Envelope> replies =
        runJob(client, ScanService::scanLine(service.settings(fileType, more)));
    QCOMPARE(replies.size(), 4);
    for (int page = 1; page <= 3; ++page) {
        const Envelope &reply = replies[page - 1];
        const QString path = tiffPage(service, page);
        QCOMPARE(reply.Cmd, QString("SSCANONE"));
        QCOMPARE(reply.Code, 2002);
        QCOMPARE(reply.Msg, QString("扫描完一张图像"));
        const Envelope served = [&] {
            client.sendText("CBASE64|" + path);
            return client.next();
        }();
        QCOMPARE(served.Code, 2007);
        QCOMPARE(readImage(path).value(0).pageNumber(), page);
        if (!base64) {
            QCOMPARE(reply.Data, "tiff|" + path);
            QCOMPARE(reply.DataType, QString("string"));
            continue;
        }
        QVERIFY(reply.Data.startsWith("tiff|"));
        QCOMPARE(reply.DataType, QString("base64"));
        const QJsonObject image =
            QJsonDocument::fromJson(QByteArray::fromBase64(reply.Data.mid(5).toLatin1())).object();
        QCOMPARE(image.value("ImagePath").toString(), path);
        QCOMPARE(image.value("Base64Data").toString(), served.Data);
    }
    QCOMPARE(replies[3].Cmd, QString("SSCANMUL"));
    QCOMPARE(replies[3].Data, (fileType == 6 ? "pdf|" : "tiff|") + document(service, fileType));
    QCOMPARE(documentPageNumbers(document(service, fileType), service.home.path() + "/rendered"),
             oneTo(3));

    const QList<Envelope> plain = runJob(client, ScanService::scanLine(service.settings(fileType)));
    QCOMPARE(plain.size(), 1);
    QCOMPARE(plain[0].Cmd, QString("SSCANMUL"));
}

QTEST_GUILESS_MAIN(TestScanKeepPages)
#include "tst_scankeeppages.moc"
