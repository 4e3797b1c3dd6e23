/*
 * Scans one page from the test backend for each combination of frame kind, depth and file format,
 * and checks the written file against the backend's raw page. Each format is decoded with its own
 * library. scanOne opens a Session with the row's settings and runs one Scan into a temporary
 * folder shared by all rows. It closes the device before reading the raw reference, because the
 * backend reports test:0 busy while it is open. Rows name their files after the data tag, so files
 * from different rows do not collide.
 */
#include "session.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <tiffio.h>

using Settings = QMap<QString, QString>;
Q_DECLARE_METATYPE(Settings)

// Pages of every frame kind and depth of the test backend written to every format and decoded
// back with that format's own library.
class TestSanePages : public QObject
{
    Q_OBJECT
private slots:
    void pictureRoundTrip_data();
    void pictureRoundTrip();
    void tiffTags_data();
    void tiffTags();
    void pictures_data();
    void pictures();

private:
    QString scanOne(const Settings &settings, const QString &ext, Pixels *raw);
    QTemporaryDir out;
};

// Scans one page with the given backend settings and returns the file written.
QString TestSanePages::scanOne(const Settings &settings, const QString &ext, Pixels *raw)
{
    // Any failure is returned as an empty string: a device that will not open, a nonzero status, a
    // page count other than one, or an unexpected file name.
    Session s(settings);
    if (!s.opened)
        return QString();
    QSignalSpy pages(&s.scan, &SaneScan::sglScanOneImageDone);
    const QString prefix = out.filePath(QString::fromLatin1(QTest::currentDataTag()) + "_");
    const int status = s.scan.Scan(prefix, ext, 1, 4, true, false);
    s.scan.CloseDevice();
    // readRawPage must come after CloseDevice, since it uses test:0 itself.
    if (raw)
        *raw = readRawPage("test:0");
    if (status != 0 || pages.count() != 1)
        return QString();
    const QString file = pages.at(0).at(0).toString();
    // The page file must be the prefix followed by the four-digit page number and the extension.
    // For the tag "hand-grid.png", that is "hand-grid.png_0001.png".
    return QFileInfo(file).fileName() == QFileInfo(prefix).fileName() + "0001." + ext ? file
                                                                                      : QString();
}

void TestSanePages::pictureRoundTrip_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<int>("channels");
    const Settings gray{{"mode", "Gray"}};
    const Settings color{{"mode", "Color"}};
    struct Kind {
        const char *name;
        Settings settings;
        int channels;
    };
    const Kind kinds[] = {
        {"gray1-grid", {{"depth", "1"}, {"test-picture", "Grid"}}, 1},
        {"gray8-pattern", {{"test-picture", "Color pattern"}}, 1},
        {"gray16-grid", {{"depth", "16"}, {"test-picture", "Grid"}}, 1},
        {"color8-pattern", {{"mode", "Color"}, {"test-picture", "Color pattern"}}, 3},
        {"color16-pattern",
         {{"mode", "Color"}, {"depth", "16"}, {"test-picture", "Color pattern"}},
         3},
        {"threepass-pattern",
         {{"mode", "Color"}, {"three-pass", "yes"}, {"test-picture", "Color pattern"}},
         3},
        {"threepass-bgr",
         {{"mode", "Color"},
          {"three-pass", "yes"},
          {"three-pass-order", "BGR"},
          {"test-picture", "Color pattern"}},
         3},
        {"hand-threepass",
         {{"mode", "Color"},
          {"three-pass", "yes"},
          {"hand-scanner", "yes"},
          {"test-picture", "Color pattern"}},
         3},
        {"hand-grid", {{"hand-scanner", "yes"}, {"test-picture", "Grid"}}, 1},
        {"oddreads16",
         {{"depth", "16"},
          {"read-limit", "yes"},
          {"read-limit-size", "7"},
          {"test-picture", "Color pattern"}},
         1},
        {"hand-color", {{"mode", "Color"}, {"hand-scanner", "yes"}, {"test-picture", "Grid"}}, 3},
        {"swapped16-pattern",
         {{"mode", "Color"},
          {"depth", "16"},
          {"invert-endianess", "yes"},
          {"test-picture", "Grid"}},
         3},
        {"gray1-white", {{"depth", "1"}, {"test-picture", "Solid white"}}, 1},
        {"gray1-black", {{"depth", "1"}}, 1},
    };
    for (const Kind &k : kinds) {
        for (const char *ext : {"pnm", "png", "jpg", "tiff"}) {
            Settings s = k.settings;
            s["ext"] = ext;
            // The extension travels inside the settings map under "ext" and is taken out again
            // before the settings reach the backend.
            QTest::addRow("%s.%s", k.name, ext) << s << k.channels;
        }
    }
}

void TestSanePages::pictureRoundTrip()
{
    QFETCH(Settings, settings);
    QFETCH(int, channels);
    const QString ext = settings.take("ext");
    Pixels raw;
    // raw is the backend's own page, read after the scan, and it serves as the exact reference for
    // the lossless formats.
    const QString file = scanOne(settings, ext, &raw);
    QVERIFY2(!file.isEmpty(), "the page was not written");
    // A leftover ".part" file would mean the written page was not completed under its final name.
    QVERIFY(!QFile::exists(file + ".part"));
    QCOMPARE(raw.channels, channels);
    QVERIFY(raw.height > 0);
    if (ext == "pnm") {
        QCOMPARE(decodePnm(file), raw);
    } else if (ext == "png") {
        int bitDepth = 0, ppm = 0;
        QCOMPARE(decodePng(file, &bitDepth, &ppm), raw);
        QCOMPARE(bitDepth, raw.depth);
        // PNG stores density in pixels per metre: 150 dpi * 39.37 = 5905.5, truncated to 5905.
        QCOMPARE(ppm, int(150 * 39.3700787401575));
    } else if (ext == "tiff") {
        QCOMPARE(decodeTiff(file), raw);
    } else {
        int density = 0;
        const Pixels jpeg = decodeJpeg(file, &density);
        // JPEG holds eight bits per sample, so the reference is first reduced to eight bits.
        const Pixels expected = toEightBit(raw);
        QCOMPARE(density, 150);
        QCOMPARE(jpeg.width, expected.width);
        QCOMPARE(jpeg.height, expected.height);
        QCOMPARE(jpeg.channels, expected.channels);
        // Close to the source, and as close as the library itself gets at the same settings.
        const double quality = psnr(jpeg, expected);
        QVERIFY2(quality > 15, qPrintable(QString("PSNR %1 dB").arg(quality)));
        // The reference encodes the same pixels with the JPEG library directly, so the written
        // page may be at most 0.5 dB worse than the library manages alone.
        const double reference = psnr(jpegRoundTrip(expected, file + ".ref.jpg"), expected);
        QVERIFY2(quality >= reference - 0.5,
                 qPrintable(QString("PSNR %1 dB, library %2 dB").arg(quality).arg(reference)));
    }
}

void TestSanePages::pictures_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("expected");
    QTest::newRow("black") << "Solid black" << 0;
    QTest::newRow("white") << "Solid white" << 255;
}

// Solid pictures come out as the colour they name, independently of the raw reference.
void TestSanePages::pictures()
{
    QFETCH(QString, picture);
    QFETCH(int, expected);
    // Only the decoded colours matter here, so no raw reference is read.
    const QString file = scanOne({{"mode", "Color"}, {"test-picture", picture}}, "png", nullptr);
    QVERIFY(!file.isEmpty());
    const Pixels p = decodePng(file);
    QCOMPARE(p.channels, 3);
    for (uint16_t s : p.samples)
        QCOMPARE(int(s), expected);
}

void TestSanePages::tiffTags_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("photometric");
    // The expected values are TIFF tag values. Compression 4 is CCITT Group 4 and 32946 is
    // Deflate; photometric 0, 1 and 2 are min-is-white, min-is-black and RGB.
    QTest::addColumn<int>("threshholding"); // 0: not set
    QTest::addColumn<int>("compression");
    QTest::newRow("lineart") << Settings{{"depth", "1"}} << 1 << 1 << 0 << 1 << 4;
    QTest::newRow("gray8") << Settings{} << 8 << 1 << 1 << 2 << 32946;
    QTest::newRow("gray16") << Settings{{"depth", "16"}} << 16 << 1 << 1 << 2 << 32946;
    QTest::newRow("color8") << Settings{{"mode", "Color"}} << 8 << 3 << 2 << 0 << 32946;
    QTest::newRow("color16") << Settings{{"mode", "Color"}, {"depth", "16"}} << 16 << 3 << 2 << 0
                             << 32946;
    QTest::newRow("threepass") << Settings{{"mode", "Color"}, {"three-pass", "yes"}} << 8 << 3 << 2
                               << 0 << 32946;
}

void TestSanePages::tiffTags()
{
    QFETCH(Settings, settings);
    QFETCH(int, bits);
    QFETCH(int, samples);
    QFETCH(int, photometric);
    QFETCH(int, threshholding);
    QFETCH(int, compression);
    // The extension "tif" is passed as is, so the file name checked in scanOne ends in ".tif".
    const QString file = scanOne(settings, "tif", nullptr);
    QVERIFY(!file.isEmpty());
    TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    QVERIFY(t);
    uint32_t width = 0, rowsPerStrip = 0;
    uint16_t v16 = 0;
    float xres = 0, yres = 0;
    char *date = nullptr;
    QVERIFY(TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width));
    QCOMPARE(int(width), 236); // 40 mm at 150 dpi
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &v16);
    QCOMPARE(int(v16), bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &v16);
    QCOMPARE(int(v16), samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &v16);
    QCOMPARE(int(v16), photometric);
    // TIFFGetField returns 0 when the tag is absent, which the colour rows expect.
    QCOMPARE(TIFFGetField(t, TIFFTAG_THRESHHOLDING, &v16) ? int(v16) : 0, threshholding);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &v16);
    QCOMPARE(int(v16), compression);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    QCOMPARE(int(rowsPerStrip), 1);
    TIFFGetField(t, TIFFTAG_FILLORDER, &v16);
    QCOMPARE(int(v16), 1);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &v16);
    QCOMPARE(int(v16), 1);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &v16);
    // Unit 2 is inches, so both resolutions must be the scan's 150 dpi.
    QCOMPARE(int(v16), 2);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    QCOMPARE(xres, 150.0f);
    QCOMPARE(yres, 150.0f);
    QVERIFY(TIFFGetField(t, TIFFTAG_DATETIME, &date));
    // The TIFF DateTime tag uses the form "YYYY:MM:DD HH:MM:SS".
    QVERIFY2(QRegularExpression("^\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                 .match(QString::fromLatin1(date))
                 .hasMatch(),
             date);
    // A single-page file carries no PageNumber tag.
    QVERIFY(!TIFFGetField(t, TIFFTAG_PAGENUMBER, &v16, &v16));
    TIFFClose(t);
}

QTEST_GUILESS_MAIN(TestSanePages)
#include "tst_sanepages.moc"
