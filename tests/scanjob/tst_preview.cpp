#include "imagereader.h"
#include "scanservice.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <sys/stat.h>

// CPREVIEW: a small JPEG of a page korvexd wrote, for every page format and colour kind, read
// back by Qt's own JPEG reader; the refusals of CBASE64 and its own; damaged files placed in the
// index of written files are answered, never crash the service.
class TestPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pages_data();
    void pages();
    void refusals();
    void busyWhileScanning();
    void damagedFiles();

private:
    // Runs one job with the given file type and extra settings; the paths its replies name.
    QStringList scan(SimEnvironment::Family family, int fileType, const QString &more);

    ScanService service;
    WsClient client;
};

namespace
{
const QByteArray badSize = R"({"Cmd":"SPREVIEW","Code":1015,"Data":"","DataType":"",)"
                           R"("Msg":"预览尺寸无效"})";
const QByteArray refused = R"({"Cmd":"SPREVIEW","Code":1006,"Data":"","DataType":"",)"
                           R"("Msg":"图像保存路径无读写权限"})";
const QByteArray gone = R"({"Cmd":"SPREVIEW","Code":1005,"Data":"","DataType":"",)"
                        R"("Msg":"图像保存路径不存在"})";
const QByteArray noPreview = R"({"Cmd":"SPREVIEW","Code":1016,"Data":"","DataType":"",)"
                             R"("Msg":"无法生成该文件的预览"})";

Envelope preview(WsClient &client, const QString &line)
{
    client.sendText(line);
    return client.next();
}

// Mean of each of the three channels of an 8-bit RGB raster.
QVector<double> means(const QByteArray &rgb)
{
    QVector<double> sum(3, 0);
    for (int i = 0; i < rgb.size(); ++i)
        sum[i % 3] += uchar(rgb[i]);
    for (double &s : sum)
        s /= qMax(1, rgb.size() / 3);
    return sum;
}

QByteArray rgbOf(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    for (int y = 0; y < rgb.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 3);
    return bytes;
}

// The first page of a PDF as poppler renders it at the test resolution.
Raster renderedPdf(const QString &path, const QString &scratch)
{
    QProcess tool;
    tool.start("pdftoppm", {"-r", QString::number(testResolution), "-f", "1", "-l", "1",
                            "-singlefile", "-png", path, scratch + "/rendered"});
    tool.waitForFinished(60000);
    const QImage image = QImage(scratch + "/rendered.png").convertToFormat(QImage::Format_RGB888);
    Raster raster;
    raster.width = image.width();
    raster.height = image.height();
    raster.rgb = rgbOf(image);
    return raster;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// An index line of the written files as korvexd keeps them: the file now on disk is taken
// for one it wrote.
QByteArray indexLine(const QString &path)
{
    struct stat info {
    };
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return QByteArray();
    const qint64 modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return QByteArray::number(quint64(info.st_dev)) + ' ' +
           QByteArray::number(quint64(info.st_ino)) + ' ' +
           QByteArray::number(qint64(info.st_size)) + ' ' + QByteArray::number(modified) + ' ' +
           QFile::encodeName(path).toPercentEncoding("/") + '\n';
}
} // namespace

void TestPreview::initTestCase()
{
    service.sim.setSheets(SimEnvironment::Dudiv, 1);
    service.sim.setSheets(SimEnvironment::Vuvud, 1);
    QVERIFY(service.start());
    QVERIFY(service.connectClient(client));
}

QStringList TestPreview::scan(SimEnvironment::Family family, int fileType, const QString &more)
{
    const QString line =
        "CSCAN|" + SimEnvironment::defaultDevice(family) + "|" + service.settings(fileType, more);
    QStringList paths;
    for (const Envelope &reply : runJob(client, line)) {
        if (reply.Cmd == "SSCANONE" || reply.Cmd == "SSCANMUL")
            paths << reply.Data.section('|', 1);
    }
    client.waitUntilIdle();
    return paths;
}

void TestPreview::pages_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("gray");
    const auto dudiv = int(SimEnvironment::Dudiv);
    const auto vuvud = int(SimEnvironment::Vuvud);
    const QString colour = R"("mode":"Color")";
    const QString gray = R"("mode":"Gray")";
    const QString lineart = R"("mode":"Lineart")";
    const QString gray16 = R"("mode":"Gray","depth":"16")";
    const QString colour16 = R"("mode":"Color","depth":"16")";
    QTest::newRow("jpg colour, default size") << dudiv << 3 << colour << "" << false;
    QTest::newRow("jpg gray") << dudiv << 3 << gray << "100" << true;
    QTest::newRow("png colour") << dudiv << 4 << colour << "256" << false;
    QTest::newRow("png 1-bit") << dudiv << 4 << lineart << "300" << true;
    QTest::newRow("png gray 16-bit") << vuvud << 4 << gray16 << "16" << true;
    QTest::newRow("pnm colour") << dudiv << 2 << colour << "1024" << false;
    QTest::newRow("pnm 1-bit") << dudiv << 2 << lineart << "" << true;
    QTest::newRow("pnm colour 16-bit") << vuvud << 2 << colour16 << "200" << false;
    QTest::newRow("tiff colour") << dudiv << 1 << colour << "" << false;
    QTest::newRow("tiff gray") << dudiv << 1 << gray << "128" << true;
    QTest::newRow("tiff 1-bit G4") << dudiv << 1 << lineart << "" << true;
    QTest::newRow("tiff colour 16-bit") << vuvud << 1 << colour16 << "" << false;
    QTest::newRow("multi-page tiff") << dudiv << 7 << colour << "" << false;
    QTest::newRow("pdf colour") << dudiv << 5 << colour << "" << false;
    QTest::newRow("pdf gray") << dudiv << 5 << gray << "" << true;
    QTest::newRow("pdf 1-bit") << dudiv << 5 << lineart << "" << true;
    QTest::newRow("mulpdf") << dudiv << 6 << colour << "" << false;
}

// The preview is a JPEG whose longer side is the size asked for, of the page's colour kind,
// proportions and average colour; the page itself is still served as written.
void TestPreview::pages()
{
    QFETCH(int, family);
    QFETCH(int, fileType);
    QFETCH(QString, settings);
    QFETCH(QString, size);
    QFETCH(bool, gray);
    const QStringList paths = scan(SimEnvironment::Family(family), fileType, settings);
    QCOMPARE(paths.size(), 1);
    const QList<Raster> page = paths.first().endsWith(".pdf")
                                   ? QList<Raster>{renderedPdf(paths.first(), service.outDir())}
                                   : readImage(paths.first());
    QVERIFY(!page.isEmpty() && page.first().isValid());

    const Envelope reply =
        preview(client, "CPREVIEW|" + paths.first() + (size.isEmpty() ? "" : "|" + size));
    QCOMPARE(reply.Cmd, QString("SPREVIEW"));
    QCOMPARE(reply.Code, 2007);
    QCOMPARE(reply.DataType, QString("base64"));
    QCOMPARE(reply.Msg, QString("转换base64字符串成功"));
    for (const QString &line : reply.Data.split('\n'))
        QVERIFY(line.size() <= 76);
    QByteArray jpeg = QByteArray::fromBase64(reply.Data.toLatin1());
    QBuffer buffer(&jpeg);
    QImageReader reader(&buffer, "jpeg");
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));

    const int longer = size.isEmpty() ? 256 : size.toInt();
    QCOMPARE(qMax(image.width(), image.height()), longer);
    const double pageRatio = double(page.first().width) / page.first().height;
    QVERIFY(qAbs(image.width() - image.height() * pageRatio) <= 1.5);
    QCOMPARE(image.format() == QImage::Format_Grayscale8, gray);
    const QVector<double> expected = means(page.first().rgb);
    const QVector<double> got = means(rgbOf(image));
    for (int c = 0; c < 3; ++c)
        QVERIFY2(
            qAbs(expected[c] - got[c]) < 6,
            qPrintable(
                QString("channel %1: page %2, preview %3").arg(c).arg(expected[c]).arg(got[c])));

    client.sendText("CBASE64|" + paths.first());
    const Envelope whole = client.next();
    QCOMPARE(whole.Code, 2007);
    QFile file(paths.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QByteArray::fromBase64(whole.Data.toLatin1()), file.readAll());
}

// CBASE64's refusals with the same codes, and a bad size before anything else.
void TestPreview::refusals()
{
    const QStringList pages = scan(SimEnvironment::Dudiv, 3, QString());
    QCOMPARE(pages.size(), 1);
    const QString page = pages.first();
    for (const char *size : {"abc", "15", "1025", "-1", "2.5", "0x20", "99999999999", " "})
        QCOMPARE(preview(client, "CPREVIEW|" + page + "|" + QString(size)).raw, badSize);
    QCOMPARE(preview(client, "CPREVIEW|/etc/passwd|100").raw, refused);
    for (const QString &line :
         {QString("CPREVIEW"), QString("CPREVIEW|"), QString("CPREVIEW|/etc/hostname"),
          "CPREVIEW|" + service.outDir() + "/../out/none.jpg", QString("CPREVIEW|relative.jpg")})
        QCOMPARE(preview(client, line).raw, refused);
    // A page of the folder that the service did not write.
    QFile::copy(page, service.outDir() + "/placed.jpg");
    QCOMPARE(preview(client, "CPREVIEW|" + service.outDir() + "/placed.jpg").raw, refused);

    QVERIFY(QFile::remove(page));
    QCOMPARE(preview(client, "CPREVIEW|" + page).raw, gone);
}

// Like CBASE64, a preview is refused as busy while a scan runs, and the scan goes on.
void TestPreview::busyWhileScanning()
{
    const QStringList pages = scan(SimEnvironment::Dudiv, 3, QString());
    QCOMPARE(pages.size(), 1);
    service.sim.setSpeed(SimEnvironment::Dudiv, 30);
    client.sendText(ScanService::scanLine(service.settings(3)));
    client.sendText("CPREVIEW|" + pages.first());
    QList<Envelope> replies;
    for (Envelope reply = client.next(30000); reply.valid; reply = client.next(30000)) {
        replies << reply;
        if (reply.Cmd == "SSCANALL")
            break;
    }
    service.sim.setSpeed(SimEnvironment::Dudiv, 0);
    QVERIFY(replies.size() >= 2);
    QCOMPARE(replies.first().raw, QByteArray(R"({"Cmd":"","Code":1010,"Data":"","DataType":"",)"
                                             R"("Msg":"正在进行处理，无法进行其他操作"})"));
    QCOMPARE(replies.last().Code, 2004);
    QVERIFY(client.waitUntilIdle());
    QCOMPARE(preview(client, "CPREVIEW|" + pages.first()).Code, 2007);
}

// Page files cut short, with garbage after their header, wholly garbage, empty, or claiming
// more pixels than allowed, taken into the index as if written: each gets "no preview", and the
// service goes on serving.
void TestPreview::damagedFiles()
{
    QStringList pages;
    for (int fileType : {1, 2, 3, 4})
        pages << scan(SimEnvironment::Dudiv, fileType, R"("mode":"Color")");
    pages << scan(SimEnvironment::Dudiv, 1, R"("mode":"Lineart")");
    pages << scan(SimEnvironment::Dudiv, 5, R"("mode":"Lineart")");
    QCOMPARE(pages.size(), 6);
    QRandomGenerator random(18);
    QByteArray index;
    QStringList damaged;
    auto place = [&](const QString &name, const QByteArray &bytes) {
        const QString path = service.outDir() + "/damaged-" + name;
        writeFile(path, bytes);
        index += indexLine(path);
        damaged << path;
    };
    for (const QString &page : pages) {
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QString suffix = QFileInfo(page).fileName();
        QList<int> cuts{8, 40, 200, int(bytes.size() / 2)};
        // A TIFF page ends in its date and a PDF in its trailer, which a preview does without.
        if (!suffix.endsWith(".tiff") && !suffix.endsWith(".pdf"))
            cuts << int(bytes.size() - 4);
        for (int keep : cuts)
            place(QString("cut%1-%2").arg(keep).arg(suffix), bytes.left(keep));
        // Any bytes after a PNM header are samples: only the compressed kinds can be noisy.
        if (suffix.endsWith(".pnm"))
            continue;
        QByteArray noisy = bytes;
        for (int i = 64; i < noisy.size(); ++i)
            noisy[i] = char(random.bounded(256));
        place("noisy-" + suffix, noisy);
    }
    QByteArray garbage(4096, 0);
    for (char &c : garbage)
        c = char(random.bounded(256));
    place("garbage.jpg", garbage);
    place("empty.png", QByteArray());
    place("huge.pnm", "P5\n1048576 1048576\n255\n" + QByteArray(1024, '\x80'));
    place("wide.pnm", "P6\n99999999 1\n255\n" + QByteArray(1024, '\x80'));
    place("short.pnm", "P6\n100 100\n255\n" + QByteArray(1024, '\x80'));

    client.close();
    QFile indexFile(service.home.configDir() + "/writtenfiles.idx");
    QVERIFY(indexFile.open(QIODevice::Append));
    indexFile.write(index);
    indexFile.close();
    QVERIFY(service.restart());
    WsClient again;
    QVERIFY(service.connectClient(again));
    for (const QString &path : damaged)
        QVERIFY2(preview(again, "CPREVIEW|" + path + "|64").raw == noPreview, qPrintable(path));
    QCOMPARE(preview(again, "CPREVIEW|" + pages.first()).Code, 2007);
    again.sendText("CDEV");
    QCOMPARE(again.next().Cmd, QString("SDEV"));
}

QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"
