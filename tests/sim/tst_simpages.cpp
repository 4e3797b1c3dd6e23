// Pages of the simulated scanners through the real libsane: announced parameters, content,
// feeder and flatbed behaviour, injected faults, cancelling and closing at awkward moments.

#include "pagereader.h"
#include "simfixture.h"

#include <thread>

namespace
{

const QString deviceOf[] = {"dudiv:DV6140-01", "vuvud:VU3100-01", "kzmss:QV210-01"};

// Small, fast pages: A6 gray at 75-100 dpi.
void smallPages(SaneDevice &dev)
{
    dev.setText("mode", "Gray");
    dev.setText("resolution", "100");
    dev.setText("paper-size", "A6");
}

} // namespace

class TestSimPages : public QObject
{
    Q_OBJECT

private slots:
    void pageMatchesParameters_data();
    void pageMatchesParameters();
    void feederDeliversSheets_data();
    void feederDeliversSheets();
    void flatbedOnePagePerStart();
    void feederReloadedByBehaviourFile();
    void faults_data();
    void faults();
    void lineartThreshold();
    void devicesKeepTheirOwnState();
    void readBeforeStart();
    void cancelAtAnyTime();
    void cancelFromAnotherThread();
    void closeDuringPage();
};

// Each row names a family as an index into deviceOf, the options to set as "name=value" strings,
// and the frame, depth and size the page must then announce.
void TestSimPages::pageMatchesParameters_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("frame");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("lines");

    const int D = SimEnvironment::Dudiv, V = SimEnvironment::Vuvud, K = SimEnvironment::Kzmss;
    const int gray = SANE_FRAME_GRAY, rgb = SANE_FRAME_RGB;
    // A6 is 105 x 148 mm: 413 x 583 pixels at 100 dpi.
    QTest::newRow("dudiv gray A6 100")
        << D << QStringList{"mode=Gray", "resolution=100", "paper-size=A6"} << gray << 8 << 413
        << 583;
    QTest::newRow("dudiv colour A6 100")
        << D << QStringList{"mode=Color", "resolution=100", "paper-size=A6"} << rgb << 8 << 413
        << 583;
    QTest::newRow("dudiv lineart A6 100")
        << D << QStringList{"mode=Lineart", "resolution=100", "paper-size=A6"} << gray << 1 << 413
        << 583;
    // 127 dpi is exactly 5 pixels per millimetre, so the 50 x 100 mm area from (10,20) to (60,120)
    // gives 250 pixels by 500 lines.
    QTest::newRow("dudiv flatbed area")
        << D << QStringList{"source=Flatbed", "mode=Gray", "resolution=127", "tl-x=10",
                            "tl-y=20",        "br-x=60",   "br-y=120"}
        << gray << 8 << 250 << 500;
    // 101.6 x 152.4 mm is 4 x 6 inches, so at 50 dpi the page is 200 x 300.
    QTest::newRow("dudiv custom size")
        << D
        << QStringList{"mode=Lineart", "resolution=50", "paper-size=Custom", "page-width=101.6",
                       "page-height=152.4"}
        << gray << 1 << 200 << 300;
    QTest::newRow("vuvud gray 16 bit")
        << V << QStringList{"mode=Gray", "depth=16", "resolution=100", "paper-size=A6"} << gray
        << 16 << 413 << 583;
    QTest::newRow("vuvud colour 16 bit")
        << V << QStringList{"mode=Color", "depth=16", "resolution=100", "paper-size=A6"} << rgb
        << 16 << 413 << 583;
    // Sizes round to the nearest pixel: A5 at 75 dpi is 148*75/25.4 = 437.007 -> 437 and
    // 210*75/25.4 = 620.08 -> 620, while A6 at 100 dpi gives 413.39 -> 413 and 582.68 -> 583.
    QTest::newRow("kzmss colour A5 75")
        << K << QStringList{"mode=Color", "resolution=75", "paper-size=A5"} << rgb << 8 << 437
        << 620;
    // 620 x 877 is what 210 x 297 mm gives at 75 dpi (876.97 rounds up to 877).
    QTest::newRow("kzmss page-auto")
        << K << QStringList{"mode=Gray", "resolution=75", "page-auto=yes"} << gray << 8 << 620
        << 877;
}

void TestSimPages::pageMatchesParameters()
{
    QFETCH(int, family);
    QFETCH(QStringList, settings);
    QFETCH(int, frame);
    QFETCH(int, depth);
    QFETCH(int, pixels);
    QFETCH(int, lines);
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[family]);
    // section('=', 1) keeps everything after the first '=', so a value may itself contain '='.
    for (const QString &s : settings)
        QCOMPARE(dev.setText(s.section('=', 0, 0), s.section('=', 1)), SANE_STATUS_GOOD);
    // Parameters read before sane_start are an estimate; the checks below require it to equal the
    // real page size.
    const SANE_Parameters before = dev.parameters();
    QCOMPARE(dev.start(), SANE_STATUS_GOOD);
    const SANE_Parameters p = dev.parameters();
    QCOMPARE(int(p.format), frame);
    QCOMPARE(p.depth, depth);
    QCOMPARE(p.pixels_per_line, pixels);
    QCOMPARE(p.lines, lines);
    QCOMPARE(p.last_frame, SANE_TRUE);
    const int channels = frame == SANE_FRAME_RGB ? 3 : 1;
    // Rows pack tightly to whole bytes: lineart A6 at 100 dpi is (413 + 7) / 8 = 52 bytes, 16-bit
    // colour is 413 * 3 * 16 / 8 = 2478.
    QCOMPARE(p.bytes_per_line, (pixels * channels * depth + 7) / 8);
    QCOMPARE(before.bytes_per_line, p.bytes_per_line);
    QCOMPARE(before.lines, p.lines);

    QByteArray data;
    QCOMPARE(dev.readPage(data, 10007), SANE_STATUS_EOF);
    // The page is exactly the announced size, e.g. 413 * 583 = 240779 bytes for 8-bit gray A6,
    // with no extra or missing bytes before EOF.
    QCOMPARE(data.size(), p.bytes_per_line * p.lines);
    const PageReader page(data, p);
    QCOMPARE(page.pageNumber(), 1);
    // A document: white margin, a dark frame, more paper than ink.
    QVERIFY(page.luminance(0, 0) > 200);
    // The probe sits at mid-width and one twentieth of the shorter side down, e.g. (206, 20) for
    // A6 at 100 dpi, where the page must be dark.
    QVERIFY(page.luminance(pixels / 2, qMin(pixels, lines) / 20) < 100);
    int dark = 0;
    for (int y = 0; y < lines; y += 7)
        for (int x = 0; x < pixels; x += 7)
            dark += page.luminance(x, y) < 128;
    // Samples are every 7th pixel each way, rounded up: gray A6 gives 84 * 59 = 4956, so between
    // 99 and 2477 dark samples are accepted.
    const int samples = ((lines + 6) / 7) * ((pixels + 6) / 7);
    QVERIFY2(dark > samples / 50 && dark < samples / 2, qPrintable(QString::number(dark)));
}

void TestSimPages::feederDeliversSheets_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("sheets");
    QTest::addColumn<int>("images");

    // Duplex yields two images per sheet, so 3 sheets give 6 starts with data; the other sources
    // give one per sheet.
    QTest::newRow("dudiv front") << int(SimEnvironment::Dudiv) << "ADF Front" << 3 << 3;
    QTest::newRow("dudiv duplex") << int(SimEnvironment::Dudiv) << "ADF Duplex" << 3 << 6;
    QTest::newRow("vuvud back") << int(SimEnvironment::Vuvud) << "ADF Back" << 2 << 2;
    QTest::newRow("vuvud duplex") << int(SimEnvironment::Vuvud) << "ADF Duplex" << 1 << 2;
    // With no sheets the loop does not run and the very first start must report no documents.
    QTest::newRow("empty feeder") << int(SimEnvironment::Vuvud) << "ADF Front" << 0 << 0;
    QTest::newRow("kzmss feeder") << int(SimEnvironment::Kzmss) << "ADF Front" << 2 << 2;
}

void TestSimPages::feederDeliversSheets()
{
    QFETCH(int, family);
    QFETCH(QString, source);
    QFETCH(int, sheets);
    QFETCH(int, images);
    SimFixture f;
    QVERIFY(f.start([&](SimEnvironment &env) { env.setSheets(Family(family), sheets); }));
    SaneDevice dev(*f.sane, deviceOf[family]);
    smallPages(dev);
    // Overrides the 100 dpi set by smallPages.
    dev.setText("resolution", "75");
    QCOMPARE(dev.setText("source", source), SANE_STATUS_GOOD);
    for (int i = 1; i <= images; ++i) {
        QCOMPARE(dev.start(), SANE_STATUS_GOOD);
        QByteArray data;
        QCOMPARE(dev.readPage(data), SANE_STATUS_EOF);
        QCOMPARE(PageReader(data, dev.parameters()).pageNumber(), i);
    }
    // Once the images are used up the next start reports an empty feeder rather than an error of
    // another kind.
    QCOMPARE(dev.start(), SANE_STATUS_NO_DOCS);
    dev.cancel();
}

void TestSimPages::flatbedOnePagePerStart()
{
    SimFixture f;
    // The feeder is emptied to show the flatbed delivers pages regardless of the sheet count.
    QVERIFY(f.start([](SimEnvironment &env) { env.setSheets(SimEnvironment::Dudiv, 0); }));
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Dudiv]);
    QCOMPARE(dev.setText("source", "Flatbed"), SANE_STATUS_GOOD);
    dev.setText("mode", "Gray");
    dev.setText("resolution", "50");
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(dev.start(), SANE_STATUS_GOOD);
        QByteArray data;
        QCOMPARE(dev.readPage(data), SANE_STATUS_EOF);
        // The second read must leave data empty, so readPage starts each call with an empty buffer
        // and this page has nothing left after its EOF.
        QCOMPARE(dev.readPage(data), SANE_STATUS_EOF); // one page per start, nothing more
        QCOMPARE(data.size(), 0);
        // The cancel ends the page so the next start begins a fresh one.
        dev.cancel();
    }
}

// Rewriting the number of sheets loads the feeder anew for the next start.
void TestSimPages::feederReloadedByBehaviourFile()
{
    SimFixture f;
    QVERIFY(f.start([](SimEnvironment &env) { env.setSheets(SimEnvironment::Vuvud, 1); }));
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Vuvud]);
    smallPages(dev);
    QByteArray data;
    QCOMPARE(dev.start(), SANE_STATUS_GOOD);
    QCOMPARE(dev.readPage(data), SANE_STATUS_EOF);
    QCOMPARE(dev.start(), SANE_STATUS_NO_DOCS);
    // Changed while the device is open; only the following starts see the two new sheets.
    f.env->setSheets(SimEnvironment::Vuvud, 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(dev.start(), SANE_STATUS_GOOD);
        QCOMPARE(dev.readPage(data), SANE_STATUS_EOF);
    }
    QCOMPARE(dev.start(), SANE_STATUS_NO_DOCS);
}

void TestSimPages::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("goodPages"); // pages read fully before the fault shows
    QTest::addColumn<bool>("atStart");  // the fault is the status of sane_start, else of a read
    QTest::addColumn<int>("status");

    QTest::newRow("jam after 2") << "jam" << 2 << true << int(SANE_STATUS_JAMMED);
    QTest::newRow("jam at once") << "jam0" << 0 << true << int(SANE_STATUS_JAMMED);
    QTest::newRow("cover open") << "cover" << 0 << true << int(SANE_STATUS_COVER_OPEN);
    QTest::newRow("no documents") << "nodocs" << 0 << true << int(SANE_STATUS_NO_DOCS);
    QTest::newRow("I/O error on page 2") << "io" << 1 << false << int(SANE_STATUS_IO_ERROR);
}

void TestSimPages::faults()
{
    QFETCH(QString, fault);
    QFETCH(int, goodPages);
    QFETCH(bool, atStart);
    QFETCH(int, status);
    SimFixture f;
    QVERIFY(f.start());
    // Every fault row uses the Dudiv scanner, so only its behaviour is altered.
    const Family fam = SimEnvironment::Dudiv;
    // The row's fault name picks which setting to inject; "jam" with 2 lets two pages through
    // before the third start jams.
    if (fault == "jam")
        f.env->setJamAfter(fam, 2);
    else if (fault == "jam0")
        f.env->setJamAfter(fam, 0);
    else if (fault == "cover")
        f.env->setCoverOpen(fam, true);
    else if (fault == "nodocs")
        f.env->setNoDocs(fam, true);
    else if (fault == "io")
        f.env->setIoErrorPage(fam, 2);
    SaneDevice dev(*f.sane, deviceOf[fam]);
    smallPages(dev);
    QByteArray data;
    for (int i = 0; i < goodPages; ++i) {
        QCOMPARE(dev.start(), SANE_STATUS_GOOD);
        QCOMPARE(dev.readPage(data), SANE_STATUS_EOF);
    }
    // Start-time faults fail sane_start itself; the I/O fault lets the start succeed and breaks
    // the read of page 2 partway.
    if (atStart) {
        QCOMPARE(int(dev.start()), status);
    } else {
        QCOMPARE(dev.start(), SANE_STATUS_GOOD);
        // Taken before the read so the partial data can be compared with a full page.
        const int expected = dev.parameters().bytes_per_line * dev.parameters().lines;
        QCOMPARE(int(dev.readPage(data)), status);
        QVERIFY(data.size() > 0 && data.size() < expected);
    }
    // Ends the failed page so the fixture can shut down from an idle device.
    dev.cancel();
}

void TestSimPages::lineartThreshold()
{
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Kzmss]);
    smallPages(dev);
    QCOMPARE(dev.setText("mode", "Lineart"), SANE_STATUS_GOOD);
    QByteArray data;
    // Threshold 128 must give some black, while at 0 no pixel falls below it; in SANE's 1-bit
    // format a set bit is black, so every byte must then be zero.
    for (int threshold : {128, 0}) {
        QCOMPARE(dev.setWord("threshold", threshold), SANE_STATUS_GOOD);
        QCOMPARE(dev.start(), SANE_STATUS_GOOD);
        QCOMPARE(dev.readPage(data), SANE_STATUS_EOF);
        const bool anyBlack = data.count('\0') != data.size();
        QCOMPARE(anyBlack, threshold > 0);
    }
}

// Two scanners of one family have their own feeder, options and page numbers.
void TestSimPages::devicesKeepTheirOwnState()
{
    SimFixture f;
    QVERIFY(f.start([](SimEnvironment &env) {
        // Two devices of one family, each loaded with a single sheet of its own.
        env.setDevices(SimEnvironment::Dudiv, {"one", "two"});
        env.setSheets(SimEnvironment::Dudiv, 1);
    }));
    SaneDevice one(*f.sane, "dudiv:one"), two(*f.sane, "dudiv:two");
    smallPages(one);
    smallPages(two);
    QCOMPARE(one.setText("mode", "Lineart"), SANE_STATUS_GOOD);
    // Changing one device's mode must leave the other at the Gray set by smallPages.
    QCOMPARE(two.text("mode"), QString("Gray"));
    QByteArray data;
    for (SaneDevice *dev : {&one, &two}) {
        QCOMPARE(dev->start(), SANE_STATUS_GOOD);
        QCOMPARE(dev->readPage(data), SANE_STATUS_EOF);
        // Each device numbers its own pages, so both first pages are 1.
        QCOMPARE(PageReader(data, dev->parameters()).pageNumber(), 1);
    }
    QCOMPARE(one.parameters().depth, 1);
    QCOMPARE(two.parameters().depth, 8);
    // Each feeder held one sheet, so both are now empty independently.
    QCOMPARE(one.start(), SANE_STATUS_NO_DOCS);
    QCOMPARE(two.start(), SANE_STATUS_NO_DOCS);
}

void TestSimPages::readBeforeStart()
{
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Kzmss]);
    SANE_Byte buf[64];
    // len starts at a non-zero value so the check below proves the failed read resets it to 0.
    SANE_Int len = 99;
    // Reading with no page started is invalid.
    QCOMPARE(f.sane->read_(dev.handle(), buf, sizeof buf, &len), SANE_STATUS_INVAL);
    QCOMPARE(len, 0);
}

void TestSimPages::cancelAtAnyTime()
{
    SimFixture f;
    QVERIFY(f.start());
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Dudiv]);
    smallPages(dev);
    // Cancelling an idle device, even twice in a row, must do nothing harmful.
    dev.cancel(); // idle
    dev.cancel();
    QByteArray data;
    QCOMPARE(dev.start(), SANE_STATUS_GOOD);
    SANE_Byte buf[100];
    SANE_Int len = 0;
    QCOMPARE(f.sane->read_(dev.handle(), buf, sizeof buf, &len), SANE_STATUS_GOOD);
    // A 100-byte read fills the whole buffer, so a page is really in progress when the cancel
    // comes.
    QCOMPARE(len, 100);
    dev.cancel(); // mid-page
    // After a mid-page cancel the read reports cancelled with no bytes.
    QCOMPARE(f.sane->read_(dev.handle(), buf, sizeof buf, &len), SANE_STATUS_CANCELLED);
    QCOMPARE(len, 0);
    // The next page is whole and numbered on.
    QCOMPARE(dev.start(), SANE_STATUS_GOOD);
    QCOMPARE(dev.readPage(data), SANE_STATUS_EOF);
    // The cancelled page used number 1, so the next whole page is number 2.
    QCOMPARE(PageReader(data, dev.parameters()).pageNumber(), 2);
    // Cancelling after EOF is allowed and does not stop the next start.
    dev.cancel(); // after the page
    QCOMPARE(dev.start(), SANE_STATUS_GOOD);
    QCOMPARE(dev.readPage(data), SANE_STATUS_EOF);
}

// A slow scanner (one page a minute) waits inside sane_read; a cancel from another thread ends
// that wait.
void TestSimPages::cancelFromAnotherThread()
{
    SimFixture f;
    // Speed 1 is the one-page-a-minute scanner, so the read blocks well past the 300 ms below.
    QVERIFY(f.start([](SimEnvironment &env) { env.setSpeed(SimEnvironment::Vuvud, 1); }));
    SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Vuvud]);
    smallPages(dev);
    QCOMPARE(dev.start(), SANE_STATUS_GOOD);
    std::thread canceller([&] {
        // The delay lets the main thread enter the blocking read before the cancel arrives.
        QThread::msleep(300);
        dev.cancel();
    });
    QByteArray data;
    const SANE_Status s = dev.readPage(data);
    // Joined before any QCOMPARE, since a failing compare returns early and destroying a joinable
    // std::thread calls std::terminate; dev, captured by reference, must also outlive the thread.
    canceller.join();
    QCOMPARE(s, SANE_STATUS_CANCELLED);
    // Only part of the page arrived before the cancel ended the read.
    QVERIFY(data.size() < dev.parameters().bytes_per_line * dev.parameters().lines);
}

void TestSimPages::closeDuringPage()
{
    SimFixture f;
    QVERIFY(f.start());
    {
        SaneDevice dev(*f.sane, deviceOf[SimEnvironment::Kzmss]);
        QCOMPARE(dev.start(), SANE_STATUS_GOOD);
        SANE_Byte buf[1000];
        SANE_Int len = 0;
        QCOMPARE(f.sane->read_(dev.handle(), buf, sizeof buf, &len), SANE_STATUS_GOOD);
    }
    SaneDevice again(*f.sane, deviceOf[SimEnvironment::Kzmss]);
    // The same scanner must open again after being left mid-page.
    QCOMPARE(again.openStatus(), SANE_STATUS_GOOD);
    smallPages(again);
    QCOMPARE(again.start(), SANE_STATUS_GOOD);
    QByteArray data;
    QCOMPARE(again.readPage(data), SANE_STATUS_EOF);
    // The new handle's first page is numbered 1 despite the page abandoned above.
    QCOMPARE(PageReader(data, again.parameters()).pageNumber(), 1);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSimPages)
#include "tst_simpages.moc"
