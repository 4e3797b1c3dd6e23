/*
 * Qt Test cases that run the frontend's batch Scan through Session against the SANE test backend.
 * Each case judges the result by Scan's return status, the page and batch signals recorded by
 * QSignalSpy, and the files left in a temporary folder. The cases cover name numbering and format
 * choice by extension, the feeder's ten pages, single-page runs, cancellation from a page handler,
 * injected read failures, writes failing under a file-size limit, skipping names already taken,
 * progress output, multi-page TIFF files and a TIFF strip worker. Several cases restore shared
 * frontend state, such as page_number or the strip worker flag, so that later cases start from the
 * same point.
 */
#include "session.h"
#include "tiffwriter.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sane/sane.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>

using Settings = QMap<QString, QString>;
// Lets the option map serve as a QTest data column in tiffStripWorkerSameBytes_data.
Q_DECLARE_METATYPE(Settings)

namespace
{
// The source value the test backend offers for its feeder; with it selected, the cases below
// expect ten pages per run.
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
    void takenNamesAreSkipped_data();
    void takenNamesAreSkipped();
    void unwritableFolder();
    void tiffProgressLines_data();
    void tiffProgressLines();
    void noDeviceOpen();
    void multiPageTiff();
    void multiPageTiffWithoutPages();
    void tiffStripWorkerSameBytes_data();
    void tiffStripWorkerSameBytes();

private:
    // Every name in a folder (files, links, FIFOs, hidden ones), sorted.
    static QStringList files(const QString &dir)
    {
        // QDir::System brings in FIFOs and broken links, and Hidden brings in dot files, so a
        // leftover partial file of any kind shows up.
        return QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    }
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened reads as an empty byte array, so a missing file fails
        // comparisons against real contents.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Shared by the test functions that need a folder outside their own scope; unwritableFolder
    // scans into a missing subfolder of it.
    QTemporaryDir out;
};

// Each row gives an extension, a first number and a width, the expected name, and the leading
// bytes of the expected format. The number is zero-padded to the width but never cut, so 12345
// with width 4 stays whole. An unrecognised extension, including upper-case PNG, keeps its name
// but gets PNM content.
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
    // The fifth argument true asks for a single page, so exactly one signal and one file are
    // expected, and batch_number moves one past start.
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
    // With the feeder selected and no single-page limit, the run goes on until the backend runs
    // out. That gives ten pages named p01 to p10 at width 2, and batch_number ends at 1+10=11.
    QCOMPARE(s.scan.Scan(dir.filePath("p"), "png", 1, 2, false, false), 0);
    QCOMPARE(pages.count(), 10);
    QCOMPARE(done.count(), 1);
    // arg with field width 2 and fill '0' gives "01" for the first page.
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
    // DirectConnection runs the lambda inside the emission from Scan. The spy was connected first,
    // so its count already includes the page being announced, and the cancel is requested on the
    // second page. That page's file is expected to remain.
    const QMetaObject::Connection stop = connect(
        &s.scan, &SaneScan::sglScanOneImageDone, this,
        [&](const QString &) {
            if (pages.count() == 2)
                s.scan.CancelScan(true);
        },
        Qt::DirectConnection);
    const int status = s.scan.Scan(dir.filePath("p"), "jpg", 1, 1, false, false);
    // Disconnected right away because the lambda captures local references.
    disconnect(stop);
    QCOMPARE(status, 0);
    QCOMPARE(pages.count(), 2);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"p1.jpg", "p2.jpg"}));
}

// A cancel requested before Scan is recorded but must not stop the next batch; all ten feeder
// pages are still expected.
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
    // The codes are the numeric SANE_Status values of the names, compared with Scan's integer
    // return. JAMMED is also run for the other three formats.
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
    // The test backend's read-return-value option makes its reads return the named status, so the
    // first page fails. batch_number stays at the start value 5 because no page used up a number.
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
    for (const char *ext : {"pnm", "png", "jpg", "tiff"})
        QTest::newRow(ext) << ext;
}

// Pages whose writes fail (a file size limit stands in for a full disk) end with 11 and leave
// no file.
void TestSaneBatch::fullDiskLeavesNoFile()
{
    QFETCH(QString, extension);
    QTemporaryDir dir;
    Session s({{"mode", "Color"}, {"test-picture", "Color pattern"}});
    QVERIFY(s.opened);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    // Lowers the soft RLIMIT_FSIZE to 1024 bytes so writes past that point fail. SIGXFSZ is
    // ignored because its default action would end the test process. Both are restored right after
    // Scan, before any check that could return early.
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int status = s.scan.Scan(dir.filePath("p"), extension, 1, 1, true, false);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    QCOMPARE(status, int(SANE_STATUS_ACCESS_DENIED));
    QCOMPARE(pages.count(), 0);
    // files() includes hidden names, so a partial file left under a dot name would also fail this
    // check.
    QCOMPARE(files(dir.path()), QStringList());
}

// Names taken at the next page numbers (a user's file, a link, a FIFO at an aside name) are
// skipped: nothing planted is written to or through, and the pages take the next free numbers.
void TestSaneBatch::takenNamesAreSkipped_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QStringList>("written");
    for (const char *ext : {"pnm", "png", "jpg", "tiff"}) {
        const QString e = ext;
        QTest::newRow(ext) << e << false << QStringList{"p3." + e, "p5." + e, "p6." + e};
    }
    // A multi-page run writes a single file, at the first free number, 3.
    QTest::newRow("multi-page tiff") << "tiff" << true << QStringList{"p3.tiff"};
}

void TestSaneBatch::takenNamesAreSkipped()
{
    QFETCH(QString, extension);
    QFETCH(bool, multi);
    QFETCH(QStringList, written);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim");
    writeFile(victim, "victim");
    writeFile(dir.filePath("p1." + extension), "user's own file");
    QVERIFY(QFile::link(victim, dir.filePath("p2." + extension)));
    // Opening a FIFO for writing blocks until a reader appears, so the run can only finish if the
    // scan leaves this name alone.
    QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("p4." + extension + ".part")).constData(), 0600),
             0);

    Session s;
    QVERIFY(s.opened);
    s.scan.SetOption("source", kFeeder);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    // Cancels on the third page, the same way cancelStopsAfterCurrentPage stops on the second.
    const QMetaObject::Connection stop = connect(
        &s.scan, &SaneScan::sglScanOneImageDone, this,
        [&](const QString &) {
            if (pages.count() == 3)
                s.scan.CancelScan(true);
        },
        Qt::DirectConnection);
    QByteArray errors;
    int status;
    const int pageNumber = s.scan.page_number; // left as it was for the other tests
    {
        // Captures standard error only inside this scope, so descriptor 2 is restored before any
        // QCOMPARE prints.
        CaptureFd capture(2);
        status = s.scan.Scan(dir.filePath("p"), extension, 1, 1, false, multi);
        errors = capture.text();
    }
    s.scan.page_number = pageNumber;
    disconnect(stop);
    QCOMPARE(status, 0);
    QStringList announced;
    for (const QList<QVariant> &page : qAsConst(pages))
        announced << QFileInfo(page.at(0).toString()).fileName();
    QCOMPARE(announced, written);
    // The victim outside the folder must keep its contents, showing that the link at p2 was not
    // written through.
    QCOMPARE(readFile(victim), QByteArray("victim"));
    QCOMPARE(readFile(dir.filePath("p1." + extension)), QByteArray("user's own file"));
    QVERIFY(QFileInfo(dir.filePath("p2." + extension)).isSymLink());
    QStringList expected =
        written + QStringList{"p1." + extension, "p2." + extension, "p4." + extension + ".part"};
    expected.sort();
    QCOMPARE(files(dir.path()), expected);
    for (const QString &name : written) {
        const Pixels p = extension == "pnm"   ? decodePnm(dir.filePath(name))
                         : extension == "png" ? decodePng(dir.filePath(name))
                         : extension == "jpg" ? decodeJpeg(dir.filePath(name))
                                              : decodeTiff(dir.filePath(name));
        QVERIFY(p.height > 0);
    }
    // Only the warning about p1 is checked.
    QVERIFY(errors.contains("p1." + extension.toUtf8() + " is taken"));
    // Single pages end on p6, so the next number is 7; the multi-page run used 3 and ends at 4.
    QCOMPARE(s.scan.batch_number, multi ? 4 : 7);
}

void TestSaneBatch::unwritableFolder()
{
    Session s;
    QVERIFY(s.opened);
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    QSignalSpy done(&s.scan, &SaneScan::sglScanAllImageDone);
    // A missing folder fails with ACCESS_DENIED for both a PNM and a TIFF name, and each call
    // still emits the batch-done signal once.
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
    // With verbose 0 nothing is printed. With verbose 1 a single line goes to standard output, and
    // the hand-scanner option leaves the height unknown, so the line reports a variable height.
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
        // Captures standard output around the Scan call only.
        CaptureFd capture(1);
        QCOMPARE(s.scan.Scan(dir.filePath("p"), "tiff", 1, 1, true, false), 0);
        text = capture.text();
    }
    QCOMPARE(text, expected);
    QVERIFY(decodeTiff(dir.filePath("p1.tiff")).height > 0);
}

void TestSaneBatch::noDeviceOpen()
{
    // testFrontend returns a SaneScan reference. After CloseDevice, Scan is expected to return 12
    // without emitting the batch-done signal, and start_scan to return SANE_STATUS_UNSUPPORTED.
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
    // The extension given is pnm, yet with the multi-page flag the single file is expected as
    // all004.tiff: start 4 padded to width 3.
    QCOMPARE(s.scan.Scan(dir.filePath("all"), "pnm", 4, 3, false, true), 0);
    QCOMPARE(pages.count(), 1);
    QCOMPARE(pages.at(0).at(0).toString(), dir.filePath("all004.tiff"));
    QCOMPARE(s.scan.batch_number, 5);
    TIFF *t = TIFFOpen(QFile::encodeName(dir.filePath("all004.tiff")).constData(), "r");
    QVERIFY(t);
    // Ten feeder pages become ten directories, each with PAGENUMBER holding its one-based page and
    // a total of 0. total starts at 1, so a field left unwritten would fail the check.
    QCOMPARE(int(TIFFNumberOfDirectories(t)), 10);
    for (int i = 0; i < 10; ++i) {
        QVERIFY(TIFFSetDirectory(t, tdir_t(i)));
        uint16_t page = 0, total = 1;
        QVERIFY(TIFFGetField(t, TIFFTAG_PAGENUMBER, &page, &total));
        QCOMPARE(int(page), i + 1);
        QCOMPARE(int(total), 0);
    }
    TIFFClose(t);
    // Grid pages are expected to be identical, so the last directory decodes to the same pixels as
    // the first.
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
    // A jam on the first read returns 6 and must leave no TIFF file behind, not even an empty one.
    QCOMPARE(s.scan.Scan(dir.filePath("all"), "tiff", 1, 1, false, true), 6);
    QCOMPARE(pages.count(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void TestSaneBatch::tiffStripWorkerSameBytes_data()
{
    // The rows cover 8-bit colour, 16-bit grey and an unknown height on single pages, plus 8-bit
    // colour, 16-bit colour and lineart as multi-page files.
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<bool>("multi");
    const Settings color{{"mode", "Color"}, {"test-picture", "Color pattern"}};
    const Settings gray16{{"mode", "Gray"}, {"depth", "16"}, {"test-picture", "Color pattern"}};
    Settings color16 = color;
    color16.insert("depth", "16");
    const Settings lineart{{"depth", "1"}, {"test-picture", "Grid"}};
    Settings hand = color;
    hand.insert("hand-scanner", "yes");
    QTest::newRow("colour page") << color << false;
    QTest::newRow("gray 16-bit page") << gray16 << false;
    QTest::newRow("page of unknown height") << hand << false;
    QTest::newRow("colour multi-page") << color << true;
    QTest::newRow("colour 16-bit multi-page") << color16 << true;
    QTest::newRow("lineart multi-page") << lineart << true;
}

// TIFF files scanned with the strips compressed on a worker thread are those libtiff writes
// alone, but for the creation date.
void TestSaneBatch::tiffStripWorkerSameBytes()
{
    QFETCH(Settings, settings);
    QFETCH(bool, multi);
    QByteArray files[2];
    // Run 0 writes with the strip worker off and run 1 with it on; each run gets a fresh folder
    // and Session.
    for (int worker = 0; worker < 2; ++worker) {
        QTemporaryDir dir;
        Session s(settings);
        QVERIFY(s.opened);
        if (multi)
            s.scan.SetOption("source", kFeeder);
        s.scan.page_number = 1; // the shared frontend counts on from the run before
        TiffWriter::setStripWorker(worker == 1);
        // Plain rows scan a single page and multi rows scan the feeder into one file; both end up
        // as p1.tiff.
        const int status = s.scan.Scan(dir.filePath("p"), "tiff", 1, 1, !multi, multi);
        // Switched back on after each run so that later tests see the worker enabled.
        TiffWriter::setStripWorker(true);
        QCOMPARE(status, 0);
        files[worker] = readFile(dir.filePath("p1.tiff"));
        // Masks each date-time of the form YYYY:MM:DD HH:MM:SS, 19 bytes long, with '#'. Latin-1
        // maps each byte to exactly one character, so match offsets are byte offsets in the file.
        static const QRegularExpression date("\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d");
        const QString text = QString::fromLatin1(files[worker].constData(), files[worker].size());
        for (auto m = date.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            files[worker].replace(match.capturedStart(), 19, QByteArray(19, '#'));
        }
    }
    // The size check keeps two empty reads from passing as equal.
    QVERIFY(files[0].size() > 1000);
    QVERIFY(files[0] == files[1]);
}

QTEST_GUILESS_MAIN(TestSaneBatch)
#include "tst_sanebatch.moc"
