#include "session.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sane/sane.h>
#include <tiffio.h>

namespace
{
const QString kFeeder = QStringLiteral("Automatic Document Feeder");
}

// Batches: file names, the feeder, single pages, cancellation, failed pages and failed writes.
class TestSaneBatch : public QObject
{
    Q_OBJECT
private slots:
    void fileNames_data();
    void fileNames();
    void feederRunsUntilEmpty();
    void singlePageStopsAfterOne_data();
    void singlePageStopsAfterOne();
    void cancelStopsAfterCurrentPage();
    void cancelWhileIdleIsCleared();
    void failedReadEndsBatch_data();
    void failedReadEndsBatch();
    void fullDiskLeavesNoFile_data();
    void fullDiskLeavesNoFile();
    void unwritableFolder();
    void tiffProgressLines_data();
    void tiffProgressLines();
    void noDeviceOpen();
    void multiPageTiff();
    void multiPageTiffWithoutPages();

private:
    QStringList files() const { return QDir(out.path()).entryList(QDir::Files, QDir::Name); }
    QTemporaryDir out;
};

void TestSaneBatch::fileNames_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("jpg padded") << "jpg" << 7 << 4 << "img0007.jpg" << QByteArray("\xff\xd8");
    QTest::newRow("wider than width")
        << "png" << 12345 << 4 << "img12345.png" << QByteArray("\x89PNG");
    QTest::newRow("unknown extension is PNM")
        << "bmp" << 1 << 2 << "img01.bmp" << QByteArray("P5\n");
    QTest::newRow("jpeg") << "jpeg" << 3 << 1 << "img3.jpeg" << QByteArray("\xff\xd8");
    QTest::newRow("tif") << "tif" << 1 << 3 << "img001.tif" << QByteArray("II*");
    QTest::newRow("upper case is PNM") << "PNG" << 1 << 1 << "img1.PNG" << QByteArray("P5\n");
}

void TestSaneBatch::fileNames()
{
    QFETCH(QString, extension);
    QFETCH(int, start);
    QFETCH(int, width);
    QFETCH(QString, expected);
    QFETCH(QByteArray, magic);
    QTemporaryDir dir;
    Session s;
    QVERIFY(s.opened);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("img"), extension, start, width, true, false), 0);
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).toString(), dir.filePath(expected));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{expected});
    QFile f(dir.filePath(expected));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.read(magic.size()) == magic);
    QCOMPARE(s.scan.batch_number, start + 1);
}

void TestSaneBatch::feederRunsUntilEmpty()
{
    QTemporaryDir dir;
    Session s;
    QVERIFY(s.opened);
    s.scan.SetOption("source", kFeeder);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QSignalSpy done(&s.scan, &SaneScan::sglScanAllImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("p"), "png", 1, 2, false, false), 0);
    QCOMPARE(pages.count(), 10);
    QCOMPARE(done.count(), 1);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(pages.at(i).at(0).toString(),
                 dir.filePath(QString("p%1.png").arg(i + 1, 2, 10, QChar('0'))));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 10);
    QCOMPARE(s.scan.batch_number, 11);
}

void TestSaneBatch::singlePageStopsAfterOne_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("flatbed") << "Flatbed";
    QTest::newRow("feeder") << kFeeder;
}

void TestSaneBatch::singlePageStopsAfterOne()
{
    QFETCH(QString, source);
    QTemporaryDir dir;
    Session s;
    QVERIFY(s.opened);
    s.scan.SetOption("source", source);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("p"), "pnm", 1, 1, true, false), 0);
    QCOMPARE(pages.count(), 1);
}

// A stop request from the page handler ends the batch once the current page is written.
void TestSaneBatch::cancelStopsAfterCurrentPage()
{
    QTemporaryDir dir;
    Session s;
    QVERIFY(s.opened);
    s.scan.SetOption("source", kFeeder);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    const QMetaObject::Connection stop = connect(
        &s.scan, &SaneScan::sglScanOneImageDone, this,
        [&](const QString &) {
            if (pages.count() == 2)
                s.scan.CancelScan(true);
        },
        Qt::DirectConnection);
    const int status = s.scan.Scan(dir.filePath("p"), "jpg", 1, 1, false, false);
    disconnect(stop);
    QCOMPARE(status, 0);
    QCOMPARE(pages.count(), 2);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"p1.jpg", "p2.jpg"}));
}

void TestSaneBatch::cancelWhileIdleIsCleared()
{
    QTemporaryDir dir;
    Session s;
    QVERIFY(s.opened);
    s.scan.SetOption("source", kFeeder);
    s.scan.CancelScan(true);
    QVERIFY(s.scan.cancel_requested);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("p"), "pnm", 1, 1, false, false), 0);
    QCOMPARE(pages.count(), 10);
}

void TestSaneBatch::failedReadEndsBatch_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("expected");
    const struct {
        const char *name;
        int code;
    } statuses[] = {{"SANE_STATUS_JAMMED", 6},      {"SANE_STATUS_IO_ERROR", 9},
                    {"SANE_STATUS_NO_MEM", 10},     {"SANE_STATUS_COVER_OPEN", 8},
                    {"SANE_STATUS_DEVICE_BUSY", 3}, {"SANE_STATUS_ACCESS_DENIED", 11},
                    {"SANE_STATUS_CANCELLED", 2}};
    for (const auto &st : statuses)
        QTest::addRow("%s.pnm", st.name) << st.name << "pnm" << st.code;
    for (const char *ext : {"png", "jpg", "tiff"})
        QTest::addRow("SANE_STATUS_JAMMED.%s", ext) << "SANE_STATUS_JAMMED" << ext << 6;
}

// An injected read status ends the batch with that status; the page leaves no file and no signal.
void TestSaneBatch::failedReadEndsBatch()
{
    QFETCH(QString, status);
    QFETCH(QString, extension);
    QFETCH(int, expected);
    QTemporaryDir dir;
    Session s;
    QVERIFY(s.opened);
    s.scan.SetOption("source", kFeeder);
    s.scan.SetOption("read-return-value", status);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QSignalSpy done(&s.scan, &SaneScan::sglScanAllImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("p"), extension, 5, 1, false, false), expected);
    QCOMPARE(pages.count(), 0);
    QCOMPARE(done.count(), 1);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(s.scan.batch_number, 5);
}

void TestSaneBatch::fullDiskLeavesNoFile_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("linkName");
    QTest::newRow("pnm") << "pnm"
                         << "p1.pnm.part";
    QTest::newRow("png") << "png"
                         << "p1.png.part";
    QTest::newRow("jpg") << "jpg"
                         << "p1.jpg.part";
    QTest::newRow("tiff") << "tiff"
                          << "p1.tiff";
}

// Pages written to a full disk end with 11 and leave nothing under the final name.
void TestSaneBatch::fullDiskLeavesNoFile()
{
    QFETCH(QString, extension);
    QFETCH(QString, linkName);
    QTemporaryDir dir;
    QVERIFY(QFile::link("/dev/full", dir.filePath(linkName)));
    Session s({{"mode", "Color"}, {"test-picture", "Color pattern"}});
    QVERIFY(s.opened);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("p"), extension, 1, 1, true, false),
             int(SANE_STATUS_ACCESS_DENIED));
    QCOMPARE(pages.count(), 0);
    QVERIFY(!QFileInfo::exists(dir.filePath("p1." + extension)) ||
            QFileInfo(dir.filePath("p1." + extension)).isSymLink());
    QVERIFY(!QFileInfo::exists(dir.filePath("p1." + extension + ".part")));
}

void TestSaneBatch::unwritableFolder()
{
    Session s;
    QVERIFY(s.opened);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QSignalSpy done(&s.scan, &SaneScan::sglScanAllImageDone);
    for (const char *ext : {"pnm", "tif"}) {
        QCOMPARE(s.scan.Scan(out.filePath("missing/p"), ext, 1, 1, false, false),
                 int(SANE_STATUS_ACCESS_DENIED));
    }
    QCOMPARE(pages.count(), 0);
    QCOMPARE(done.count(), 2);
}

void TestSaneBatch::tiffProgressLines_data()
{
    QTest::addColumn<bool>("hand");
    QTest::addColumn<int>("verbose");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("quiet") << false << 0 << QByteArray();
    QTest::newRow("known height")
        << false << 1 << QByteArray("scanning RGB image of size 236x177 pixels at 24 bits/pixel\n");
    QTest::newRow("unknown height")
        << true << 1
        << QByteArray("scanning RGB image 649 pixels wide and variable height at 24 bits/pixel\n");
}

void TestSaneBatch::tiffProgressLines()
{
    QFETCH(bool, hand);
    QFETCH(int, verbose);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    Session s({{"mode", "Color"}, {"hand-scanner", hand ? "yes" : "no"}});
    QVERIFY(s.opened);
    s.scan.verbose = verbose;
    QByteArray text;
    {
        CaptureFd capture(1);
        QCOMPARE(s.scan.Scan(dir.filePath("p"), "tiff", 1, 1, true, false), 0);
        text = capture.text();
    }
    QCOMPARE(text, expected);
    QVERIFY(decodeTiff(dir.filePath("p1.tiff")).height > 0);
}

void TestSaneBatch::noDeviceOpen()
{
    SaneScan &scan = testFrontend();
    scan.CloseDevice();
    QSignalSpy done(&scan, &SaneScan::sglScanAllImageDone);
    QCOMPARE(scan.Scan(out.filePath("p"), "pnm", 1, 1, true, false), 12);
    QCOMPARE(done.count(), 0);
    QCOMPARE(scan.start_scan(), int(SANE_STATUS_UNSUPPORTED));
}

void TestSaneBatch::multiPageTiff()
{
    QTemporaryDir dir;
    Session s({{"depth", "1"}, {"test-picture", "Grid"}});
    QVERIFY(s.opened);
    s.scan.SetOption("source", kFeeder);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("all"), "pnm", 4, 3, false, true), 0);
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).toString(), dir.filePath("all004.tiff"));
    QCOMPARE(s.scan.batch_number, 5);
    TIFF *t = TIFFOpen(QFile::encodeName(dir.filePath("all004.tiff")).constData(), "r");
    QVERIFY(t);
    QCOMPARE(int(TIFFNumberOfDirectories(t)), 10);
    for (int i = 0; i < 10; ++i) {
        QVERIFY(TIFFSetDirectory(t, tdir_t(i)));
        uint16_t page = 0, total = 1;
        QVERIFY(TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &total));
        QCOMPARE(int(page), i + 1);
        QCOMPARE(int(total), 0);
    }
    TIFFClose(t);
    QCOMPARE(decodeTiff(dir.filePath("all004.tiff"), 9), decodeTiff(dir.filePath("all004.tiff")));
    QCOMPARE(s.scan.page_number, 11);
}

void TestSaneBatch::multiPageTiffWithoutPages()
{
    QTemporaryDir dir;
    Session s;
    QVERIFY(s.opened);
    s.scan.SetOption("read-return-value", "SANE_STATUS_JAMMED");
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QCOMPARE(s.scan.Scan(dir.filePath("all"), "tiff", 1, 1, false, true), 6);
    QCOMPARE(pages.count(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(TestSaneBatch)
#include "tst_sanebatch.moc"
