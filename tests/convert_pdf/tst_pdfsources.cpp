// Pages whose source layout needs more than decoding: tables of another size than the
// samples the PDF gets, colour maps over CMYK, YCbCr JPEG data and old-style JPEG. Each PDF
// is judged by qpdf --check, pdfimages -list and pdftoppm against the source pixels.

#include "conversion.h"
#include "pdftools.h"
#include "rawtiff.h"
#include "tifffixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace
{

// A palette page of distinct colours over indices of the given size.
struct PalettePage {
    TiffPage page;
    std::vector<uint16_t> map[3];
};

PalettePage palettePage(uint16_t bits, uint32_t width, uint32_t length)
{
    PalettePage p;
    p.page.width = width;
    p.page.length = length;
    p.page.bits = bits;
    p.page.samples = 1;
    p.page.photometric = PHOTOMETRIC_PALETTE;
    std::vector<uint8_t> indices(size_t(width) * length);
    for (size_t i = 0; i < indices.size(); i++)
        indices[i] = uint8_t(((i % width) / 8 + (i / width) / 8 * 3) % (1u << bits));
    p.page.data = pack(indices, width, length, bits);
    for (int c = 0; c < 3; c++) {
        p.map[c].assign(size_t(1) << bits, 0);
        for (size_t i = 0; i < p.map[c].size(); i++)
            p.map[c][i] = uint16_t(((i * 97 + size_t(c) * 80) % 256) * 257);
    }
    return p;
}

// The page as pdftoppm should render it: RGB from the colour map.
Raster paletteRaster(const PalettePage &p)
{
    Raster r;
    r.width = int(p.page.width);
    r.height = int(p.page.length);
    r.channels = 3;
    const uint16_t bits = p.page.bits;
    const size_t row = (size_t(p.page.width) * bits + 7) / 8;
    for (uint32_t y = 0; y < p.page.length; y++)
        for (uint32_t x = 0; x < p.page.width; x++) {
            const size_t bit = size_t(x) * bits;
            const unsigned index =
                (p.page.data[y * row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            for (int c = 0; c < 3; c++)
                r.pixels.push_back(uint8_t(p.map[c][index] >> 8));
        }
    return r;
}

// The data of the stream object whose dictionary contains the key.
QByteArray streamWith(const QByteArray &pdf, const QByteArray &key)
{
    const int at = pdf.indexOf(key);
    if (at < 0)
        return QByteArray();
    const int start = pdf.indexOf("stream\n", at) + 7;
    const int end = pdf.indexOf("\nendstream\n", start);
    return pdf.mid(start, end - start);
}

} // namespace

class PdfSourcesTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // Converts with the service's entry point; checks the file and its one image.
    QByteArray convertChecked(const QString &tiff, const QString &encoding, const QString &color)
    {
        const QString pdf = tiff + ".pdf";
        if (convert2pdf(tiff, pdf) != 0) {
            qWarning("convert2pdf failed for %s", qPrintable(tiff));
            return QByteArray();
        }
        const ToolRun check = runTool("qpdf", {"--check", pdf});
        if (check.exitCode != 0) {
            qWarning("%s", (check.out + check.err).constData());
            return QByteArray();
        }
        const std::vector<PdfImage> images = listImages(pdf);
        for (const PdfImage &image : images)
            if (image.encoding != encoding || image.color != color) {
                qWarning("image %s %s", qPrintable(image.encoding), qPrintable(image.color));
                return QByteArray();
            }
        return images.empty() ? QByteArray() : readAll(pdf);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // A palette page realized for JPEG has 8-bit samples, but its TransferFunction has one
    // entry per index: the PDF function carries exactly the stored table.
    void paletteTransferFunction_data()
    {
        QTest::addColumn<int>("bits");
        QTest::newRow("1 bit") << 1;
        QTest::newRow("2 bits") << 2;
        QTest::newRow("4 bits") << 4;
        QTest::newRow("8 bits") << 8;
    }

    void paletteTransferFunction()
    {
        QFETCH(int, bits);
        PalettePage p = palettePage(uint16_t(bits), 48, 32);
        const size_t entries = size_t(1) << bits;
        std::vector<uint16_t> table(entries);
        for (size_t i = 0; i < entries; i++)
            table[i] = uint16_t(i * 65535 / (entries - 1));
        p.page.extraTags = [&](TIFF *tif) {
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.map[0].data(), p.map[1].data(), p.map[2].data());
            TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, table.data(), table.data(), table.data());
        };
        const QString tiff = path(QString("palette-tr%1.tif").arg(bits));
        QVERIFY(writeTiff(tiff, {p.page}));
        const QByteArray pdf = convertChecked(tiff, "jpeg", "rgb");
        QVERIFY(!pdf.isEmpty());

        const QByteArray key = QString("/Size [%1] \n/BitsPerSample 16 \n/Length %2 \n")
                                   .arg(entries)
                                   .arg(entries * 2)
                                   .toLatin1();
        QVERIFY2(pdf.contains(key), key.constData());
        QByteArray expected;
        for (uint16_t v : table)
            expected.append(char(v >> 8)).append(char(v & 0xff));
        QCOMPARE(streamWith(pdf, key), expected);
        const double quality = psnr(renderPage(tiff + ".pdf", 1, 72, false), paletteRaster(p));
        QVERIFY2(quality >= 20, QByteArray::number(quality));
    }
};

QTEST_GUILESS_MAIN(PdfSourcesTest)
#include "tst_pdfsources.moc"
