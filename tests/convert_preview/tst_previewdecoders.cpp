#include "preview.h"
#include "previewscaler.h"

#include <QFile>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(Preview::Status)

// The previewer's readers give the same pixels for the same page in every format, its scaler
// averages whole areas, and it refuses what it cannot or must not decode.
class TestPreviewDecoders : public QObject
{
    Q_OBJECT

private slots:
    void sameAsEveryFormat_data();
    void sameAsEveryFormat();
    void scalerAverages();
    void sizes();
    void refusals_data();
    void refusals();
};

namespace
{
// A page of the fuzz seeds: the file after the seed's first byte (the size it picks).
QByteArray page(const QString &name)
{
    QFile file(QStringLiteral(KORVEX_PREVIEW_PAGES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().mid(1) : QByteArray();
}

// Rows of width samples, each an 8-bit gray scanline, fed to a scaler of the given size.
std::vector<uint8_t> scaled(int size, int width, int height,
                            const std::function<uint8_t(int, int)> &pixel, int *outWidth = nullptr)
{
    PreviewScaler scaler(size);
    if (scaler.begin(width, height, 1) != Preview::Status::Done)
        return {};
    std::vector<uint8_t> row(size_t(width), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            row[size_t(x)] = pixel(x, y);
        scaler.addRow(row.data());
    }
    if (outWidth)
        *outWidth = scaler.width();
    return scaler.complete() ? scaler.pixels() : std::vector<uint8_t>();
}
} // namespace

void TestPreviewDecoders::sameAsEveryFormat_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("channels");
    QTest::newRow("1-bit: PBM, PNG, TIFF Group 4, PDF Group 4")
        << QStringList{"bilevel.pbm", "bilevel.png", "bilevel_g4.tif", "bilevel_g4.pdf"} << 1;
    QTest::newRow("gray: PGM, 16-bit PNG, 16-bit TIFF, LZW TIFF")
        << QStringList{"gray.pgm", "gray16.png", "gray16.tif", "gray_lzw.tif"} << 1;
    QTest::newRow("colour: PPM, PNG, Deflate TIFF")
        << QStringList{"colour.ppm", "colour.png", "colour_deflate.tif"} << 3;
}

// The JPEG encoder is deterministic: the same scaled pixels give the same bytes.
void TestPreviewDecoders::sameAsEveryFormat()
{
    QFETCH(QStringList, files);
    QFETCH(int, channels);
    QByteArray first;
    for (const QString &name : files) {
        Preview::Image image;
        QCOMPARE(Preview::make(page(name), 32, image), Preview::Status::Done);
        QCOMPARE(image.channels, channels);
        QCOMPARE(QSize(image.width, image.height), QSize(23, 32));
        if (first.isEmpty())
            first = image.jpeg;
        QVERIFY2(image.jpeg == first, qPrintable(name));
    }
}

// Every target pixel is the mean of the source pixels that fall in it.
void TestPreviewDecoders::scalerAverages()
{
    // A checkerboard of single pixels, 4 x 4 to one: the gray of half black.
    for (uint8_t value : scaled(16, 64, 64, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }))
        QCOMPARE(int(value), 128);
    // An even page stays even at a ratio that is no whole number.
    for (uint8_t value : scaled(37, 1000, 700, [](int, int) { return 77; }))
        QCOMPARE(int(value), 77);
    // A black left half: black then white columns, at most one column between.
    int width = 0;
    const std::vector<uint8_t> halves = scaled(
        20, 100, 50, [](int x, int) { return x < 50 ? 0 : 255; }, &width);
    QCOMPARE(width, 20);
    QCOMPARE(int(halves[0]), 0);
    QCOMPARE(int(halves[9]), 0);
    QCOMPARE(int(halves[10]), 255);
    QCOMPARE(int(halves[19]), 255);
}

void TestPreviewDecoders::sizes()
{
    Preview::Image image;
    // Never enlarged: the 40 x 56 page at 64 keeps its size.
    QCOMPARE(Preview::make(page("colour.png"), 64, image), Preview::Status::Done);
    QCOMPARE(QSize(image.width, image.height), QSize(40, 56));
    QCOMPARE(Preview::make(page("colour.jpg"), 16, image), Preview::Status::Done);
    QCOMPARE(QSize(image.width, image.height), QSize(11, 16));
    QCOMPARE(Preview::make(page("colour_dct.pdf"), 28, image), Preview::Status::Done);
    QCOMPARE(QSize(image.width, image.height), QSize(20, 28));
    QCOMPARE(image.channels, 3);
    // A line of one pixel keeps one.
    QCOMPARE(Preview::make("P5 5000 1 255\n" + QByteArray(5000, 'x'), 16, image),
             Preview::Status::Done);
    QCOMPARE(QSize(image.width, image.height), QSize(16, 1));
}

void TestPreviewDecoders::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("size");
    QTest::addColumn<Preview::Status>("status");
    const QByteArray jpeg = page("colour.jpg");
    const QByteArray tiff = page("colour_deflate.tif");
    QTest::newRow("size below 16") << jpeg << 15 << Preview::Status::Unsupported;
    QTest::newRow("size above 1024") << jpeg << 1025 << Preview::Status::Unsupported;
    const QByteArray pdf = page("colour_dct.pdf");
    QTest::newRow("PDF without an image")
        << QByteArray("%PDF-1.4\n%\xe2\xe3\n1 0 obj") << 64 << Preview::Status::Unsupported;
    QTest::newRow("PDF image cut short")
        << pdf.left(pdf.indexOf("stream", pdf.indexOf("/Subtype /Image")) + 100) << 64
        << Preview::Status::Malformed;
    QByteArray flate = pdf;
    flate.replace("/DCTDecode", "/LZWDecode");
    QTest::newRow("PDF image of another filter") << flate << 64 << Preview::Status::Unsupported;
    QByteArray indexed = pdf;
    indexed.replace("/DeviceRGB", "/DeviceN  ");
    QTest::newRow("PDF image of another colour space")
        << indexed << 64 << Preview::Status::Unsupported;
    QTest::newRow("empty") << QByteArray() << 64 << Preview::Status::Unsupported;
    QTest::newRow("JPEG cut short")
        << jpeg.left(jpeg.size() / 2) << 64 << Preview::Status::Malformed;
    QTest::newRow("JPEG header only") << jpeg.left(200) << 64 << Preview::Status::Malformed;
    QTest::newRow("PNG cut short")
        << page("colour.png").left(100) << 64 << Preview::Status::Malformed;
    QTest::newRow("TIFF cut at its directory") << tiff.left(16) << 64 << Preview::Status::Malformed;
    QTest::newRow("PNM without samples")
        << QByteArray("P6\n10 10\n255\n") << 64 << Preview::Status::Malformed;
    QTest::newRow("PNM maxval 0") << QByteArray("P5\n1 1\n0\n\0", 10) << 64
                                  << Preview::Status::Malformed;
    QTest::newRow("PNM wider than 2^20")
        << QByteArray("P5\n1048577 1\n255\n") << 64 << Preview::Status::TooLarge;
    QTest::newRow("PNM of 2^40 pixels")
        << QByteArray("P4\n1048576 1048576\n") << 64 << Preview::Status::TooLarge;
}

void TestPreviewDecoders::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(int, size);
    QFETCH(Preview::Status, status);
    Preview::Image image;
    QCOMPARE(Preview::make(file, size, image), status);
    QVERIFY(image.jpeg.isEmpty());
}

QTEST_GUILESS_MAIN(TestPreviewDecoders)
#include "tst_previewdecoders.moc"
