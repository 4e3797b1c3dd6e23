/*
 * Checks how pages of odd shape end up on disk, one table row per case. Each row starts the scan
 * probe against the fake libsane in FAKE_SANE_DIR, with environment variables that set the bytes,
 * frame kind and depth it delivers. The checks run in order: the probe's exit code and printed
 * summary, then the folder's single page file or its absence, and then the decoded size and
 * samples. The announced page is 16 pixels by 10 rows of 16 bytes, so 160 bytes; FAKE_BYTES 210
 * delivers more and 80 delivers fewer.
 */
#include "testbackend.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using Env = QMap<QString, QString>;
Q_DECLARE_METATYPE(Env)

// Pages whose shape the test backend cannot produce (more or less data than announced, frame
// kinds and depths outside what a format holds), served by a small libsane of our own.
class TestSanePageShapes : public QObject
{
    Q_OBJECT
private slots:
    void shapes_data();
    void shapes();
};

void TestSanePageShapes::shapes_data()
{
    QTest::addColumn<Env>("env");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("rows");     // rows in the file; -1: no file
    QTest::addColumn<int>("dataRows"); // rows that carry delivered data, the rest are zero
    const QByteArray written = "scan=0 pages=1\n";
    const QByteArray refused = "scan=4 pages=0\n";
    const Env more{{"FAKE_BYTES", "210"}};
    const Env fewer{{"FAKE_BYTES", "80"}};
    for (const char *ext : {"pnm", "png", "jpg"}) {
        // PNM, PNG and JPEG keep the announced 10 rows: the 50 extra bytes are dropped, and the 5
        // rows that 80 bytes fill are followed by 5 zero rows.
        QTest::addRow("more data than announced.%s", ext) << more << ext << written << 10 << 10;
        QTest::addRow("less data than announced.%s", ext) << fewer << ext << written << 10 << 5;
    }
    // TIFF keeps what arrived: 210 bytes give 13 whole rows of 16 (208 bytes), with a warning
    // before the summary.
    QTest::newRow("more data than announced.tiff")
        << more << "tiff"
        << QByteArray("WARNING: read more data than announced by backend (210/160)\n") + written
        << 13 << 13;
    // With 80 bytes, TIFF holds just the 5 delivered rows rather than padding to 10.
    QTest::newRow("less data than announced.tiff") << fewer << "tiff" << written << 5 << 5;
    // Refused cases print scan=4 with no pages, and rows -1 means the folder must stay empty.
    QTest::newRow("infrared frame.pnm")
        << Env{{"FAKE_FORMAT", "15"}} << "pnm" << refused << -1 << 0;
    QTest::newRow("infrared frame.tiff")
        << Env{{"FAKE_FORMAT", "15"}} << "tiff" << written << 10 << 10;
    QTest::newRow("4-bit gray.png") << Env{{"FAKE_DEPTH", "4"}} << "png" << refused << -1 << 0;
    QTest::newRow("4-bit gray.tiff") << Env{{"FAKE_DEPTH", "4"}} << "tiff" << refused << -1 << 0;
    QTest::newRow("RGB at 1 bit.jpg")
        << Env{{"FAKE_FORMAT", "1"}, {"FAKE_DEPTH", "1"}} << "jpg" << refused << -1 << 0;
}

void TestSanePageShapes::shapes()
{
    QFETCH(Env, env);
    QFETCH(QString, extension);
    QFETCH(QByteArray, output);
    QFETCH(int, rows);
    QFETCH(int, dataRows);
    QTemporaryDir dir;
    QProcess probe;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Makes the loader find the fake libsane in FAKE_SANE_DIR before any other copy.
    e.insert("LD_LIBRARY_PATH", FAKE_SANE_DIR);
    // The row's variables go in after the system ones, so they replace any of the same name.
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    probe.setProcessEnvironment(e);
    // The probe takes the output folder, the device name and the extension.
    probe.start(QStringLiteral(SANE_PROBE_PATH), {dir.path(), "fake:0", extension});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput(), output);
    const QString file = dir.filePath("page-1." + extension);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
             rows < 0 ? QStringList() : QStringList{"page-1." + extension});
    if (rows < 0)
        return;
    const Pixels p = extension == "pnm"   ? decodePnm(file)
                     : extension == "png" ? decodePng(file)
                     : extension == "jpg" ? decodeJpeg(file)
                                          : decodeTiff(file);
    QCOMPARE(p.width, 16);
    QCOMPARE(p.height, rows);
    // The delivered bytes n carry n % 251; JPEG is only checked for its shape.
    if (extension == "jpg")
        return;
    // Example: with dataRows 5, samples 0 to 79 must equal i % 251 and samples 80 to 159 must be
    // zero.
    for (int i = 0; i < p.width * rows; ++i)
        QCOMPARE(int(p.samples[size_t(i)]), i < 16 * dataRows ? i % 251 : 0);
}

QTEST_GUILESS_MAIN(TestSanePageShapes)
#include "tst_sanepageshapes.moc"
