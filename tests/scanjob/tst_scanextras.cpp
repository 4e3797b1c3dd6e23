/*
 * Drives a ScanService with a simulated scanner through a WebSocket client and checks three job
 * behaviours: a page reply carrying base64 JSON that matches the saved file, the
 * deletefilesbeforescan option, and a second client refused while a job runs. Each test starts its
 * own service, connects one WsClient, sends a line built by scanLine from settings, and reads
 * replies with runJob or next. The helpers touch, fileBytes and tree create files and capture
 * folder contents, so the disk before and after a job can be compared.
 */
#include "scanservice.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Base64 page replies, deleting earlier outputs before a scan, and a refused second client
// while a job runs.
class TestScanExtras : public QObject
{
    Q_OBJECT

private slots:
    void base64PageReply();
    void deleteFilesBeforeScan_data();
    void deleteFilesBeforeScan();
    void refusedClientLeavesJobAlone();
};

namespace
{
// Creates or truncates the file and writes one byte, so the entry exists with content for the
// deletion test.
void touch(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

// Reads the whole file so decoded base64 payloads can be compared byte for byte with what the
// service wrote.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Every entry below folder, relative, sorted; hidden ones included.
QStringList tree(const QString &folder)
{
    QStringList names;
    // Subdirectories makes nested names appear as sub/i.jpg, NoDotAndDotDot keeps . and .. out,
    // and Hidden lists dotfiles such as .hidden.jpg.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    // Sorting removes dependence on iteration order, so two listings compare equal only by
    // content.
    names.sort();
    return names;
}
} // namespace

void TestScanExtras::base64PageReply()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));

    // One sheet gives two replies: one page reply, then the end-of-job reply.
    const QList<Envelope> replies =
        runJob(client, ScanService::scanLine(service.settings(4, R"("showbase64":"1")")));
    QCOMPARE(replies.size(), 2);
    const Envelope &page = replies[0];
    QCOMPARE(page.Cmd, QString("SSCANONE"));
    QCOMPARE(page.DataType, QString("base64"));
    // Data is the suffix, a bar, then base64 of a JSON object; mid(4) skips the four characters of
    // png|.
    QVERIFY(page.Data.startsWith("png|"));
    // With AbortOnBase64DecodingErrors an invalid character gives an empty array, so a malformed
    // payload fails the comparisons below instead of decoding partly.
    const QByteArray json = QByteArray::fromBase64(page.Data.mid(4).toLatin1(),
                                                   QByteArray::AbortOnBase64DecodingErrors);
    const QJsonObject image = QJsonDocument::fromJson(json).object();
    const QString path = service.outDir() + "/img0001.png";
    QCOMPARE(image.value("ImagePath").toString(), path);
    QCOMPARE(QByteArray::fromBase64(image.value("Base64Data").toString().toLatin1()),
             fileBytes(path));
    QCOMPARE(replies[1].Cmd, QString("SSCANALL"));

    // The job's output folder is served to CBASE64 too.
    QVERIFY(client.waitUntilIdle());
    // The request names the page by its full path; the answer's Data is plain base64 of the file,
    // with no suffix prefix or JSON wrapper.
    client.sendText("CBASE64|" + path);
    const Envelope served = client.next();
    QCOMPARE(served.Code, 2007);
    QCOMPARE(QByteArray::fromBase64(served.Data.toLatin1()), fileBytes(path));
}

void TestScanExtras::deleteFilesBeforeScan_data()
{
    QTest::addColumn<bool>("busy");
    // With busy false the scanner opens and the deletion runs; with busy true opening fails, and
    // every file must stay.
    QTest::newRow("scanner opened") << false;
    QTest::newRow("scanner busy") << true;
}

// Only once the scanner is open, only the listed suffixes directly in the folder, and only for
// the job that asked.
void TestScanExtras::deleteFilesBeforeScan()
{
    QFETCH(bool, busy);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    service.sim.setBusy(SimEnvironment::Dudiv, busy);
    QVERIFY(service.start());
    const QString out = service.outDir();
    QVERIFY(QDir().mkpath(out + "/sub"));
    // Listed suffixes in mixed case, plus .tif and .txt, a hidden .jpg and a .jpg in a subfolder;
    // the else branch shows which of these survive.
    for (const char *name : {"a.jpg", "b.PNG", "c.pnm", "d.tiff", "e.Pdf", "f.tif", "g.txt",
                             ".hidden.jpg", "sub/i.jpg"})
        touch(out + "/" + name);
    touch(service.home.path() + "/target.jpg");
    // The link points outside the output folder; deleting it must remove only the link, which the
    // exists check after the job confirms.
    QVERIFY(QFile::link(service.home.path() + "/target.jpg", out + "/link.jpg"));
    // Taken after all setup, so the busy case can require the tree to be unchanged.
    const QStringList before = tree(out);
    WsClient client;
    QVERIFY(service.connectClient(client));

    const QString asked = service.settings(3, R"("deletefilesbeforescan":"1")");
    const QList<Envelope> replies = runJob(client, ScanService::scanLine(asked));
    QVERIFY(QFile::exists(service.home.path() + "/target.jpg"));
    if (busy) {
        // Code 3 is the reply the failures test expects for a busy device.
        QCOMPARE(replies.last().Code, 3);
        QCOMPARE(tree(out), before);
        // The request was this job's: the next job deletes nothing.
        service.sim.setBusy(SimEnvironment::Dudiv, false);
        QVERIFY(client.waitUntilIdle());
        // A plain job without the option adds img0001.jpg and deletes nothing; the number is 1
        // because the failed job scanned no page.
        QCOMPARE(runJob(client, ScanService::scanLine(service.settings(3))).last().Code, 2004);
        QStringList withPage = QStringList(before) << "img0001.jpg";
        withPage.sort();
        QCOMPARE(tree(out), withPage);
    } else {
        QCOMPARE(replies.last().Code, 2004);
        // Only the hidden file, the unlisted suffixes and the subfolder with its content survive;
        // the new page is written after the deletion.
        QCOMPARE(tree(out),
                 (QStringList{".hidden.jpg", "f.tif", "g.txt", "img0001.jpg", "sub", "sub/i.jpg"}));
    }
}

void TestScanExtras::refusedClientLeavesJobAlone()
{
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 2);
    // With two sheets and this speed the job is expected to be still running while the second
    // client connects.
    service.sim.setSpeed(SimEnvironment::Dudiv, 60);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    client.sendText(ScanService::scanLine(service.settings(3)));

    WsClient second;
    // Opened directly rather than through connectClient, since this connection is refused: its
    // first message carries code 1012 and the server then closes it.
    QVERIFY(second.open(WsClient::plainUrl(service.home.port())));
    QCOMPARE(second.next().Code, 1012);
    QVERIFY(second.waitForClosed());

    // The first client still gets both pages and the end reply, so the refusal did not touch its
    // job.
    QCOMPARE(client.next().Cmd, QString("SSCANONE"));
    QCOMPARE(client.next().Cmd, QString("SSCANONE"));
    QCOMPARE(client.next().Cmd, QString("SSCANALL"));
}

QTEST_GUILESS_MAIN(TestScanExtras)
#include "tst_scanextras.moc"
