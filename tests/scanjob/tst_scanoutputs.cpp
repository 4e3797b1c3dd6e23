/*
 * Runs one scan job per file type and source and checks the exact raw replies, the written files
 * and the stored ScanCount. fileTypes_data crosses seven file types with feeder and flatbed; types
 * 6 and 7 make one document whose suffix is pdf or tiff. PDFs are checked with the external qpdf
 * and pdfinfo tools through runTool and rendered back with renderPdf; images are read with
 * readImage and TIFF layout with readTiffLayout. Page numbers read back must be 1 to count, in
 * order.
 */
#include "documentreader.h"
#include "imagereader.h"
#include "scanservice.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <tiffio.h>

// Every file type on a feeder of three sheets and on the flatbed: the replies in order, the files
// decoded by independent readers with the pages in order, and the running number stored after each
// job.
class TestScanOutputs : public QObject
{
    Q_OBJECT

private slots:
    void fileTypes_data();
    void fileTypes();
};

namespace
{
// Exact bytes of the end-of-job reply for per-page types, compared raw so key order and empty
// fields matter.
const QByteArray allDone = R"({"Cmd":"SSCANALL","Code":2004,"Data":"","DataType":"",)"
                           R"("Msg":"扫描完所有图像"})";

// Pages of a PDF and the size of its first page in points, as pdfinfo reports them.
void pdfInfo(const QString &path, int &pages, double &width, double &height)
{
    const QString info = runTool("pdfinfo", {path});
    // Without a match the capture is empty and toInt gives 0, which then fails the page-count
    // comparison.
    pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
    // Only the first page-size line is matched, so only the first page's size is checked.
    const auto size = QRegularExpression("Page size:\\s+([\\d.]+) x ([\\d.]+)").match(info);
    width = size.captured(1).toDouble();
    height = size.captured(2).toDouble();
}

// A sound PDF whose pages have the size of the given page images at the test resolution.
void checkPdf(const QString &path, const QList<Raster> &pages)
{
    int status = -1;
    // qpdf --check must exit with status 0.
    runTool("qpdf", {"--check", path}, &status);
    QCOMPARE(status, 0);
    int count = 0;
    double width = 0, height = 0;
    pdfInfo(path, count, width, height);
    QCOMPARE(count, pages.size());
    // Points are pixels times 72 over the resolution, e.g. 1700 pixels at 200 dpi give 612 points;
    // less than one point of difference is allowed for rounding.
    QVERIFY(qAbs(width - pages.first().width * 72.0 / testResolution) < 1);
    QVERIFY(qAbs(height - pages.first().height * 72.0 / testResolution) < 1);
}

QList<int> pageNumbers(const QList<Raster> &pages)
{
    QList<int> numbers;
    for (const Raster &page : pages)
        numbers.append(page.pageNumber());
    return numbers;
}
} // namespace

void TestScanOutputs::fileTypes_data()
{
    QTest::addColumn<int>("fileType");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("document");
    QTest::addColumn<bool>("flatbed");
    const struct {
        int fileType;
        const char *suffix;
        bool document;
    } types[] = {{1, "tiff", false}, {2, "pnm", false},   {3, "jpg", false},   {4, "png", false},
                 {5, "pdf", false},  {6, "mulpdf", true}, {7, "multiff", true}};
    for (const auto &type : types) {
        // Types 6 and 7 are named mulpdf and multiff in rows but write .pdf and .tiff files.
        const QString suffix = type.fileType == 6   ? "pdf"
                               : type.fileType == 7 ? "tiff"
                                                    : type.suffix;
        // Every type runs once per source, giving fourteen rows.
        for (bool flatbed : {false, true})
            QTest::addRow("%d %s %s", type.fileType, type.suffix, flatbed ? "flatbed" : "feeder")
                << type.fileType << suffix << type.document << flatbed;
    }
}

// Three sheets in the feeder; the flatbed scans exactly one page.
void TestScanOutputs::fileTypes()
{
    QFETCH(int, fileType);
    QFETCH(QString, suffix);
    QFETCH(bool, document);
    QFETCH(bool, flatbed);
    // Three sheets are loaded either way; the flatbed yields one page.
    const int count = flatbed ? 1 : 3;
    QList<int> numbers;
    for (int page = 1; page <= count; ++page)
        numbers.append(page);
    ScanService service;
    service.sim.setSheets(SimEnvironment::Dudiv, 3);
    QVERIFY(service.start());
    WsClient client;
    QVERIFY(service.connectClient(client));
    const QString out = service.outDir();

    const QString settings =
        service.settings(fileType, flatbed ? R"("source":"Flatbed")" : R"("source":"ADF Front")");
    const QList<Envelope> replies = runJob(client, ScanService::scanLine(settings));
    // One-document types reply once, with SSCANMUL, after all pages.
    if (document) {
        QCOMPARE(replies.size(), 1);
        const QString path = out + "/img0001." + suffix;
        const QByteArray expected = QString(R"({"Cmd":"SSCANMUL","Code":2003,"Data":"%1|%2",)"
                                            R"("DataType":"string","Msg":"%3"})")
                                        .arg(suffix, path, "扫描完所有图像，已生成多页文件")
                                        .toUtf8();
        QCOMPARE(replies[0].raw, expected);
        // Only the document lands in the output folder.
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"img0001." + suffix});
        // The scanned pages stay in the service folder; the document holds them in order.
        QList<Raster> pages;
        for (int page = 1; page <= count; ++page)
            pages += readImage(
                QString("%1/img%2.tiff").arg(service.imageDir()).arg(page, 4, 10, QChar('0')));
        QCOMPARE(pageNumbers(pages), numbers);
        if (suffix == "pdf") {
            checkPdf(path, pages);
            QCOMPARE(pageNumbers(renderPdf(path, service.home.path())), numbers);
            // Beside the pages, one intermediate TIFF named by date and time.
            QCOMPARE(QDir(service.imageDir()).entryList(QDir::Files).size(), count + 1);
            // Each ? matches one character, so exactly one TIFF with a seventeen-character base
            // name must exist.
            QCOMPARE(QDir(service.imageDir()).entryList({"?????????????????.tiff"}).size(), 1);
        } else {
            const QList<Raster> merged = readImage(path);
            QCOMPARE(merged.size(), count);
            for (int page = 0; page < count; ++page)
                QVERIFY(merged[page].rgb == pages[page].rgb);
            const TiffLayout layout = readTiffLayout(path);
            // The merged TIFF must be big-endian with every page LZW-compressed.
            QVERIFY(layout.bigEndian);
            QCOMPARE(layout.compressions, QVector<int>(count, COMPRESSION_LZW).toList());
        }
        // One document uses one number, so 2 is stored whatever the page count.
        QCOMPARE(service.storedScanCount(), QString("2"));
    } else {
        // One reply per page plus the end reply, e.g. four on the feeder.
        QCOMPARE(replies.size(), count + 1);
        for (int page = 1; page <= count; ++page) {
            const QString path =
                QString("%1/img%2.%3").arg(out).arg(page, 4, 10, QChar('0')).arg(suffix);
            const QByteArray expected = QString(R"({"Cmd":"SSCANONE","Code":2002,"Data":"%1|%2",)"
                                                R"("DataType":"string","Msg":"扫描完一张图像"})")
                                            .arg(suffix, path)
                                            .toUtf8();
            QCOMPARE(replies[page - 1].raw, expected);
            if (suffix == "pdf") {
                // A per-page PDF is made from that page's TIFF, which is checked for its page
                // number and used for the size check.
                const QString tiffPage =
                    QString("%1/img%2.tiff").arg(service.imageDir()).arg(page, 4, 10, QChar('0'));
                const QList<Raster> source = readImage(tiffPage);
                QCOMPARE(pageNumbers(source), QList<int>{page});
                checkPdf(path, source);
                QCOMPARE(pageNumbers(renderPdf(path, service.home.path())), QList<int>{page});
            } else {
                QCOMPARE(pageNumbers(readImage(path)), QList<int>{page});
            }
        }
        QCOMPARE(replies[count].raw, allDone);
        // The number after the last page is stored, e.g. 4 after three feeder pages.
        QCOMPARE(service.storedScanCount(), QString::number(count + 1));
    }
    // No further reply may follow the job's last expected one.
    QVERIFY(client.waitForSilence(200));
}

QTEST_GUILESS_MAIN(TestScanOutputs)
#include "tst_scanoutputs.moc"
