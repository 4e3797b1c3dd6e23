// Every kind of page the writer takes, judged by independent readers: qpdf --check,
// pdfinfo's page count and size, pdfimages' encoding, colour and depth, and the page
// rendered by pdftoppm compared with the source pixels.

#include "conversion.h"
#include "pdftools.h"
#include "tiff2pdf.h"
#include "tifffixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace
{

// A PSNR floor that only an infinite PSNR reaches, which is what a zero-error comparison gives, so
// cases using it demand a pixel-exact render.
const double kExact = std::numeric_limits<double>::infinity();
// pageKinds sends cases with this value to convert2pdf and every other value, cast to
// t2p_compress_t, to convertWith.
const int kConvert2pdf = -1; // compression column: the service's entry point

// Pixel data comes from bilevelPattern when bits is 1 and from gradient otherwise, sized for these
// bits and samples, so a caller that later changes samples, bits or length must also replace data,
// as the predictor and jpeg gray cases do.
TiffPage basePage(uint32_t width, uint32_t length, uint16_t bits, uint16_t samples,
                  uint16_t photometric)
{
    TiffPage p;
    p.width = width;
    p.length = length;
    p.bits = bits;
    p.samples = samples;
    p.photometric = photometric;
    p.data = bits == 1 ? bilevelPattern(width, length) : gradient(width, length, samples);
    return p;
}

TiffPage bilevel(uint16_t photometric, uint16_t compression, uint32_t rowsPerStrip)
{
    // Photometric is passed as a raw number by the cases: 0 is white-is-zero and 1 is
    // black-is-zero. A rowsPerStrip of 48 makes one strip of the 48 rows, and 16 makes three.
    TiffPage p = basePage(64, 48, 1, 1, photometric);
    p.compression = compression;
    p.rowsPerStrip = rowsPerStrip;
    return p;
}

// A palette of distinct colours over indices of the given size.
TiffPage palette(uint16_t bits)
{
    TiffPage p = basePage(40, 24, bits, 1, PHOTOMETRIC_PALETTE);
    std::vector<uint8_t> indices(40 * 24);
    // Indices change every 16 columns and every 16 rows, wrapped to the index range. For example,
    // x=20 and y=17 give 1 + 1*3 = 4, which is 4 at 4 or 8 bits and 0 at 1 bit.
    for (size_t i = 0; i < indices.size(); i++)
        indices[i] = uint8_t(((i % 40) / 16 + (i / 40) / 16 * 3) % (1u << bits));
    p.data = pack(indices, 40, 24, bits);
    p.extraTags = [bits](TIFF *tif) {
        // Static, so one set of tables is shared by every call of the lambda. Each call resizes
        // them to the current 2^bits entries before handing their pointers to TIFFSetField.
        static std::vector<uint16_t> map[3];
        for (int c = 0; c < 3; c++) {
            map[c].assign(size_t(1) << bits, 0);
            for (size_t i = 0; i < map[c].size(); i++)
                map[c][i] = uint16_t(((i * 37 + size_t(c) * 60) % 256) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    };
    return p;
}

TiffPage rgba(uint16_t kind)
{
    TiffPage p = basePage(40, 24, 8, 4, PHOTOMETRIC_RGB);
    // Alpha is set to opaque, so associated and unassociated alpha leave the same colour samples,
    // and expectedRaster can compare against the first three channels.
    for (size_t i = 3; i < p.data.size(); i += 4)
        p.data[i] = 255;
    // kind is captured by value, and the address of that copy is what TIFFSetField receives as the
    // one extra sample.
    p.extraTags = [kind](TIFF *tif) { TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind); };
    return p;
}

TiffPage jpegTiff(uint16_t photometric, uint32_t rowsPerStrip)
{
    TiffPage p = basePage(64, 48, 8, 3, photometric);
    p.compression = COMPRESSION_JPEG;
    p.rowsPerStrip = rowsPerStrip;
    p.extraTags = [photometric](TIFF *tif) {
        // With JPEGCOLORMODE_RGB, libtiff takes the RGB gradient and does the YCbCr conversion
        // itself while encoding.
        if (photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    };
    return p;
}

TiffPage tiled(uint16_t bits, uint16_t compression, uint32_t width, uint32_t length, uint32_t tile)
{
    // Edge tiles arise when width or length is not a multiple of tile: 70x50 with 16 gives 5 by 4
    // tiles.
    TiffPage p = basePage(width, length, bits, 1, PHOTOMETRIC_MINISBLACK);
    p.compression = compression;
    p.tileWidth = p.tileLength = tile;
    return p;
}

// What the page should look like: gray or RGB pixels in the orientation of the page.
Raster expectedRaster(const TiffPage &p)
{
    Raster r;
    r.width = int(p.width);
    r.height = int(p.length);
    // Four-sample pages (RGBA) also get three channels; the loop below copies only the first
    // r.channels samples of each pixel.
    bool color = p.samples >= 3 || p.photometric == PHOTOMETRIC_PALETTE;
    r.channels = color ? 3 : 1;
    // Bytes per packed row, used by the palette and bilevel paths. For 4-bit indices at width 40
    // this is (160+7)/8 = 20.
    size_t row = (size_t(p.width) * p.bits * p.samples + 7) / 8;
    const uint16_t *map[3] = {nullptr, nullptr, nullptr};
    TiffPage copy = p;
    std::vector<uint16_t> maps[3];
    // This rebuilds the same colour map that palette() writes, so both formulas must change
    // together.
    if (p.photometric == PHOTOMETRIC_PALETTE) {
        for (int c = 0; c < 3; c++) {
            maps[c].resize(size_t(1) << p.bits);
            for (size_t i = 0; i < maps[c].size(); i++)
                maps[c][i] = uint16_t(((i * 37 + size_t(c) * 60) % 256) * 257);
            map[c] = maps[c].data();
        }
    }
    for (uint32_t y = 0; y < p.length; y++) {
        for (uint32_t x = 0; x < p.width; x++) {
            if (p.photometric == PHOTOMETRIC_PALETTE) {
                size_t bit = size_t(x) * p.bits;
                unsigned index =
                    (p.data[y * row + bit / 8] >> (8 - p.bits - bit % 8)) & ((1u << p.bits) - 1);
                for (int c = 0; c < 3; c++)
                    r.pixels.push_back(uint8_t(map[c][index] >> 8));
            } else if (p.bits == 1) {
                bool one = (p.data[y * row + x / 8] >> (7 - x % 8)) & 1;
                // In white-is-zero data a set bit is black.
                bool white = p.photometric == PHOTOMETRIC_MINISWHITE ? !one : one;
                r.pixels.push_back(white ? 255 : 0);
            } else {
                const uint8_t *px = p.data.data() + (size_t(y) * p.width + x) * p.samples;
                for (int c = 0; c < r.channels; c++) {
                    uint8_t v = px[c];
                    // 8-bit white-is-zero samples are inverted, so dark stored values render
                    // light.
                    r.pixels.push_back(p.photometric == PHOTOMETRIC_MINISWHITE ? 255 - v : v);
                }
            }
        }
    }
    // Only orientation 6 is turned; any other orientation is compared as stored.
    if (p.orientation != ORIENTATION_RIGHTTOP)
        return r;
    // Orientation 6: the first row is the right side, the first column the top.
    Raster turned = r;
    turned.width = r.height;
    turned.height = r.width;
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++)
            for (int c = 0; c < r.channels; c++)
                turned.pixels[(size_t(x) * turned.width + (r.height - 1 - y)) * r.channels + c] =
                    r.pixels[(size_t(y) * r.width + x) * r.channels + c];
    return turned;
}

struct Case {
    TiffPage page;
    int compression;  // kConvert2pdf or a T2P_COMPRESS_ default for the writer
    QString encoding; // pdfimages "enc"
    QString color;    // pdfimages "color"
    int bpc;          // pdfimages "bpc"
    int images;       // image XObjects of the page (tiles)
    double psnr;      // rendered page against the source; 0: not rendered
    bool passthrough; // the stored data appears unchanged in the PDF
};

std::vector<std::pair<const char *, Case>> cases()
{
    // The case list is rebuilt on every call; pageKinds_data and pageKinds both call it and rely
    // on the order being the same, since rows carry only an index.
    TiffPage turned = basePage(40, 24, 8, 1, PHOTOMETRIC_MINISBLACK);
    turned.orientation = ORIENTATION_RIGHTTOP;
    TiffPage separate = basePage(40, 24, 8, 3, PHOTOMETRIC_RGB);
    separate.planar = PLANARCONFIG_SEPARATE;
    TiffPage cmyk = basePage(40, 24, 8, 4, PHOTOMETRIC_SEPARATED);
    TiffPage inverseCmyk = basePage(40, 24, 8, 4, PHOTOMETRIC_RGB);
    TiffPage lab = basePage(40, 24, 8, 3, PHOTOMETRIC_CIELAB);
    TiffPage deflate = basePage(40, 24, 8, 1, PHOTOMETRIC_MINISBLACK);
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    // 24 rows per strip puts the whole 24-row page in one strip, which the passthrough check of
    // this case depends on.
    deflate.rowsPerStrip = 24;
    TiffPage predictor = deflate;
    predictor.samples = 3;
    predictor.photometric = PHOTOMETRIC_RGB;
    // basePage made a one-sample gradient, so data is regenerated for the three samples set above.
    predictor.data = gradient(40, 24, 3);
    predictor.extraTags = [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, 2); };
    TiffPage lsb = bilevel(PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 48);
    lsb.extraTags = [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB); };
    TiffPage ycbcr = basePage(40, 24, 8, 3, PHOTOMETRIC_YCBCR);
    // Subsampling 1,1 means chroma is stored at full resolution.
    ycbcr.extraTags = [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1); };
    TiffPage gray = basePage(40, 24, 8, 1, PHOTOMETRIC_MINISBLACK);
    TiffPage rgb = basePage(40, 24, 8, 3, PHOTOMETRIC_RGB);
    TiffPage rgbPredictor = rgb;
    rgbPredictor.extraTags = [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, 2); };
    TiffPage rowStrips = rgb;
    rowStrips.rowsPerStrip = 1;
    const int J = kConvert2pdf;
    // Fields follow Case: page, compression, pdfimages enc, color, bpc, image count, PSNR floor,
    // passthrough. Rows with a PSNR of 0 skip rendering. Tile counts follow the geometry: 70x50/16
    // gives 20, 64x64/32 gives 4, 64x48/16 gives 12, 70x50/32 gives 6, and 40x24/16 gives 6.
    return {
        {"bilevel white-is-zero LZW",
         {bilevel(0, COMPRESSION_LZW, 16), J, "ccitt", "gray", 1, 1, kExact, false}},
        {"bilevel black-is-zero LZW",
         {bilevel(1, COMPRESSION_LZW, 16), J, "ccitt", "gray", 1, 1, kExact, false}},
        {"bilevel G4 one strip",
         {bilevel(0, COMPRESSION_CCITTFAX4, 48), J, "ccitt", "gray", 1, 1, kExact, true}},
        {"bilevel G4 black-is-zero",
         {bilevel(1, COMPRESSION_CCITTFAX4, 48), J, "ccitt", "gray", 1, 1, kExact, true}},
        {"bilevel G4 strips",
         {bilevel(0, COMPRESSION_CCITTFAX4, 16), J, "ccitt", "gray", 1, 1, kExact, false}},
        {"bilevel G4 LSB first", {lsb, J, "ccitt", "gray", 1, 1, kExact, false}},
        {"bilevel Deflate",
         {bilevel(0, COMPRESSION_ADOBE_DEFLATE, 48), J, "ccitt", "gray", 1, 1, kExact, false}},
        {"gray LZW", {gray, J, "jpeg", "gray", 8, 1, 38, false}},
        {"gray white-is-zero", {basePage(40, 24, 8, 1, 0), J, "jpeg", "gray", 8, 1, 38, false}},
        {"gray Deflate one strip", {deflate, J, "image", "gray", 8, 1, kExact, true}},
        {"rgb LZW", {rgb, J, "jpeg", "rgb", 8, 1, 30, false}},
        {"rgb LZW with predictor", {rgbPredictor, J, "jpeg", "rgb", 8, 1, 30, false}},
        {"rgb LZW one row per strip", {rowStrips, J, "jpeg", "rgb", 8, 1, 30, false}},
        {"rgb Deflate predictor", {predictor, J, "image", "rgb", 8, 1, kExact, true}},
        {"rgb separate planes", {separate, J, "jpeg", "rgb", 8, 1, 30, false}},
        {"rgba unassociated", {rgba(EXTRASAMPLE_UNASSALPHA), J, "jpeg", "rgb", 8, 1, 30, false}},
        {"rgba associated", {rgba(EXTRASAMPLE_ASSOCALPHA), J, "jpeg", "rgb", 8, 1, 30, false}},
        {"palette 8 bits", {palette(8), J, "jpeg", "rgb", 8, 1, 20, false}},
        {"palette 4 bits", {palette(4), J, "jpeg", "rgb", 8, 1, 20, false}},
        {"palette 1 bit", {palette(1), J, "jpeg", "rgb", 8, 1, 20, false}},
        {"jpeg ycbcr one strip",
         {jpegTiff(PHOTOMETRIC_YCBCR, 48), J, "jpeg", "rgb", 8, 1, 30, true}},
        {"jpeg rgb one strip", {jpegTiff(PHOTOMETRIC_RGB, 48), J, "jpeg", "rgb", 8, 1, 30, true}},
        {"jpeg ycbcr strips", {jpegTiff(PHOTOMETRIC_YCBCR, 16), J, "jpeg", "rgb", 8, 1, 30, true}},
        {"jpeg rgb strips", {jpegTiff(PHOTOMETRIC_RGB, 8), J, "jpeg", "rgb", 8, 1, 30, true}},
        {"jpeg gray strips",
         {[] {
              TiffPage p = jpegTiff(PHOTOMETRIC_MINISBLACK, 8);
              // With 8 rows per strip, a length of 44 leaves a last strip of only 4 rows.
              p.samples = 1;
              p.data = gradient(64, 44, 1);
              p.length = 44;
              return p;
          }(),
          J, "jpeg", "gray", 8, 1, 30, true}},
        {"ycbcr LZW", {ycbcr, J, "jpeg", "rgb", 8, 1, 0, false}},
        {"cmyk", {cmyk, J, "jpeg", "cmyk", 8, 1, 0, false}},
        {"inverse cmyk", {inverseCmyk, J, "jpeg", "cmyk", 8, 1, 0, false}},
        {"cielab", {lab, J, "jpeg", "lab", 8, 1, 0, false}},
        {"orientation 6", {turned, J, "jpeg", "gray", 8, 1, 38, false}},
        {"tiles with edges",
         {tiled(8, COMPRESSION_LZW, 70, 50, 16), J, "jpeg", "gray", 8, 20, 30, false}},
        {"G4 tiles",
         {tiled(1, COMPRESSION_CCITTFAX4, 64, 64, 32), J, "ccitt", "gray", 1, 4, kExact, true}},
        {"tiles turned",
         {[] {
              TiffPage p = tiled(8, COMPRESSION_LZW, 70, 50, 16);
              p.orientation = ORIENTATION_RIGHTTOP;
              return p;
          }(),
          J, "jpeg", "gray", 8, 20, 30, false}},
        {"jpeg tiles",
         {[] {
              TiffPage p = jpegTiff(PHOTOMETRIC_YCBCR, 48);
              // 64x48 in 16-pixel tiles gives 4 by 3, the 12 images expected.
              p.tileWidth = p.tileLength = 16;
              return p;
          }(),
          J, "jpeg", "rgb", 8, 12, 30, true}},
        {"Deflate tiles",
         {tiled(8, COMPRESSION_ADOBE_DEFLATE, 64, 48, 16), J, "image", "gray", 8, 12, kExact,
          true}},
        {"G4 tiles with edges",
         {tiled(1, COMPRESSION_CCITTFAX4, 70, 50, 32), J, "ccitt", "gray", 1, 6, kExact, false}},
        {"palette indexed", {palette(4), T2P_COMPRESS_NONE, "image", "index", 4, 1, kExact, false}},
        {"palette indexed Deflate",
         {palette(8), T2P_COMPRESS_ZIP, "image", "index", 8, 1, kExact, false}},
        {"rgb uncompressed", {rgb, T2P_COMPRESS_NONE, "image", "rgb", 8, 1, kExact, false}},
        {"rgb Deflate", {rgb, T2P_COMPRESS_ZIP, "image", "rgb", 8, 1, kExact, false}},
        {"ycbcr to rgb", {ycbcr, T2P_COMPRESS_NONE, "image", "rgb", 8, 1, 0, false}},
        {"tiled palette",
         {[] {
              TiffPage p = palette(8);
              p.tileWidth = p.tileLength = 16;
              return p;
          }(),
          T2P_COMPRESS_NONE, "image", "index", 8, 6, kExact, false}},
    };
}

// The writer driven as convert2pdf drives it, with another default compression.
int convertWith(const QString &tiff, const QString &pdf, t2p_compress_t compression)
{
    T2P *t2p = t2p_init();
    TIFF *input = TIFFOpen(tiff.toLocal8Bit().constData(), "r");
    t2p->outputfile = fopen(pdf.toLocal8Bit().constData(), "wb");
    // outputdisable is 1 only while TIFFClientOpen runs and is back to 0 before validation and
    // writing.
    t2p->outputdisable = 1;
    t2p->pdf_defaultcompression = compression;
    TIFF *output =
        TIFFClientOpen(pdf.toLocal8Bit().constData(), "wb", t2p, t2p_readproc, t2p_writeproc,
                       t2p_seekproc, t2p_closeproc, t2p_sizeproc, t2p_mapproc, t2p_unmapproc);
    t2p->outputdisable = 0;
    t2p_validate(t2p);
    t2p_write_pdf(t2p, input, output);
    // The error is read before t2p is freed.
    int result = t2p->t2p_error;
    TIFFClose(input);
    // The output TIFF's procs were given t2p as their handle, so it is closed before t2p_free
    // releases that handle.
    TIFFClose(output);
    t2p_free(t2p);
    return result;
}

// The stored bytes of the last strip or tile; of JPEG data its entropy-coded end.
QByteArray storedData(const QString &tiff, bool jpeg)
{
    TIFF *tif = TIFFOpen(tiff.toLocal8Bit().constData(), "r");
    std::vector<uint8_t> raw(1 << 20);
    tmsize_t n =
        TIFFIsTiled(tif)
            ? TIFFReadRawTile(tif, TIFFNumberOfTiles(tif) - 1, raw.data(), tmsize_t(raw.size()))
            : TIFFReadRawStrip(tif, TIFFNumberOfStrips(tif) - 1, raw.data(), tmsize_t(raw.size()));
    TIFFClose(tif);
    QByteArray data(reinterpret_cast<const char *>(raw.data()), int(std::max<tmsize_t>(n, 0)));
    // For JPEG, the final two bytes, where the stream's end marker sits, are dropped, and the 32
    // entropy-coded bytes before them are kept.
    return jpeg ? data.mid(data.size() - 34, 32) : data;
}

} // namespace

class PdfColorTest : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void pageKinds_data()
    {
        QTest::addColumn<int>("index");
        const auto all = cases();
        // Each row carries only the index into cases(); pageKinds looks the case up again from a
        // fresh list.
        for (size_t i = 0; i < all.size(); i++)
            QTest::newRow(all[i].first) << int(i);
    }

    void pageKinds()
    {
        QFETCH(int, index);
        const Case c = cases()[size_t(index)].second;
        // Files are named by row index, so rows never overwrite each other's TIFF or PDF.
        const QString tiff = dir.filePath(QString("kind%1.tif").arg(index));
        const QString pdf = dir.filePath(QString("kind%1.pdf").arg(index));
        QVERIFY(writeTiff(tiff, {c.page}));
        int result = c.compression == kConvert2pdf
                         ? convert2pdf(tiff, pdf)
                         : convertWith(tiff, pdf, t2p_compress_t(c.compression));
        QCOMPARE(result, 0);

        ToolRun check = runTool("qpdf", {"--check", pdf});
        QVERIFY2(check.exitCode == 0, check.out + check.err);
        QByteArray info = runTool("pdfinfo", {pdf}).out;
        // pdfinfo pads its labels with spaces, so the exact spacing matters here.
        QVERIFY(info.contains("Pages:           1\n"));
        bool turned = c.page.orientation == ORIENTATION_RIGHTTOP;
        // A turned page swaps its dimensions: a 40x24 orientation-6 page must report 24 x 40 pts.
        QByteArray size = QString("Page size:       %1 x %2 pts")
                              .arg(turned ? c.page.length : c.page.width)
                              .arg(turned ? c.page.width : c.page.length)
                              .toLatin1();
        QVERIFY2(info.contains(size), info.constData());

        std::vector<PdfImage> images = listImages(pdf);
        QCOMPARE(int(images.size()), c.images);
        // Every image is checked, including each tile of a tiled page.
        for (const PdfImage &image : images) {
            QCOMPARE(image.encoding, c.encoding);
            QCOMPARE(image.color, c.color);
            QCOMPARE(image.bpc, c.bpc);
        }
        // Width and height are checked only for single-image pages, because tiles are smaller than
        // the page.
        if (c.images == 1) {
            QCOMPARE(uint32_t(images[0].width), c.page.width);
            QCOMPARE(uint32_t(images[0].height), c.page.length);
        }
        if (c.passthrough) {
            QByteArray stored = storedData(tiff, c.encoding == "jpeg");
            QVERIFY(!stored.isEmpty() && readAll(pdf).contains(stored));
        }
        if (c.psnr > 0) {
            Raster expected = expectedRaster(c.page);
            // A one-channel expectation asks for a gray render, so both rasters have the same
            // channel count.
            Raster rendered = renderPage(pdf, 1, 72, expected.channels == 1);
            double quality = psnr(rendered, expected);
            QVERIFY2(quality >= c.psnr, QByteArray::number(quality));
        }
    }

    void multiPageDocument()
    {
        // Pages are bilevel, black-is-zero gray, 8-bit palette and 30x20 RGB, which gives the
        // encodings listed below in page order.
        std::vector<TiffPage> pages = {bilevel(0, COMPRESSION_LZW, 16), basePage(40, 24, 8, 1, 1),
                                       palette(8), basePage(30, 20, 8, 3, PHOTOMETRIC_RGB)};
        const QString tiff = dir.filePath("multi.tif"), pdf = dir.filePath("multi.pdf");
        QVERIFY(writeTiff(tiff, pages));
        QCOMPARE(convert2pdf(tiff, pdf), 0);
        QCOMPARE(runTool("qpdf", {"--check", pdf}).exitCode, 0);
        // -f and -l make pdfinfo print a size line for each of the four pages.
        QByteArray info = runTool("pdfinfo", {"-f", "1", "-l", "4", pdf}).out;
        QVERIFY(info.contains("Pages:           4\n"));
        QVERIFY(info.contains("Page    4 size:  30 x 20 pts"));
        std::vector<PdfImage> images = listImages(pdf);
        QCOMPARE(int(images.size()), 4);
        const char *encodings[] = {"ccitt", "jpeg", "jpeg", "jpeg"};
        for (int i = 0; i < 4; i++) {
            QCOMPARE(images[size_t(i)].page, i + 1);
            QCOMPARE(images[size_t(i)].encoding, QString(encodings[i]));
        }
        Raster first = renderPage(pdf, 1, 72, true);
        // Only the bilevel first page is lossless, so only it is required to render exactly.
        QCOMPARE(psnr(first, expectedRaster(pages[0])), kExact);
    }

    // Conversions share nothing: run side by side they give what each gives alone.
    void concurrentConversions()
    {
        std::vector<TiffPage> kinds = {bilevel(0, COMPRESSION_LZW, 16), palette(4),
                                       basePage(64, 48, 8, 3, PHOTOMETRIC_RGB),
                                       tiled(8, COMPRESSION_LZW, 70, 50, 16)};
        // There are two conversions of each source; -1 marks a slot that was never written.
        std::vector<int> results(kinds.size() * 2, -1);
        for (size_t i = 0; i < kinds.size(); i++)
            QVERIFY(writeTiff(dir.filePath(QString("c%1.tif").arg(i)), {kinds[i]}));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); i++)
            threads.emplace_back([&, i] {
                // Threads i and i+4 convert the same TIFF into different PDFs. Each thread writes
                // only its own result slot, and all checks wait until after the joins.
                size_t k = i % kinds.size();
                results[i] = convert2pdf(dir.filePath(QString("c%1.tif").arg(k)),
                                         dir.filePath(QString("c%1.pdf").arg(i)));
            });
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < results.size(); i++) {
            QCOMPARE(results[i], 0);
            const QString pdf = dir.filePath(QString("c%1.pdf").arg(i));
            QCOMPARE(runTool("qpdf", {"--check", pdf}).exitCode, 0);
            // The second conversion of a source must render pixel for pixel like the first.
            if (i >= kinds.size()) {
                const QString twin = dir.filePath(QString("c%1.pdf").arg(i - kinds.size()));
                QCOMPARE(renderPage(pdf, 1, 72, false).pixels,
                         renderPage(twin, 1, 72, false).pixels);
            }
        }
    }
};

QTEST_GUILESS_MAIN(PdfColorTest)
#include "tst_pdfcolor.moc"
