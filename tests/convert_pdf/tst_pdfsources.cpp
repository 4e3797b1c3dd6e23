// Pages whose source layout needs more than decoding: tables of another size than the
// samples the PDF gets, colour maps over CMYK, YCbCr JPEG data and old-style JPEG. Each PDF
// is judged by qpdf --check, pdfimages -list and pdftoppm against the source pixels.

#include "conversion.h"
#include "pdftools.h"
#include "rawtiff.h"
#include "tifffixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <jpeglib.h>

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

// The page as libtiff's own RGBA reader sees it: an independent decoding of the source.
Raster libtiffRaster(const QString &tiff)
{
    Raster r;
    TIFF *tif = TIFFOpen(tiff.toLocal8Bit().constData(), "r");
    uint32_t width = 0, length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    std::vector<uint32_t> rgba(size_t(width) * length);
    if (TIFFReadRGBAImageOriented(tif, width, length, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        r.width = int(width);
        r.height = int(length);
        r.channels = 3;
        for (uint32_t p : rgba) {
            r.pixels.push_back(uint8_t(TIFFGetR(p)));
            r.pixels.push_back(uint8_t(TIFFGetG(p)));
            r.pixels.push_back(uint8_t(TIFFGetB(p)));
        }
    }
    TIFFClose(tif);
    return r;
}

// The first image of the PDF decoded by pdfimages, its samples as stored (CMYK stays CMYK).
Raster extractedImage(const QString &pdf)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath("image");
    runTool("pdfimages", {"-f", "1", "-l", "1", "-tiff", pdf, prefix});
    Raster r;
    TIFF *tif = TIFFOpen((prefix + "-000.tif").toLocal8Bit().constData(), "r");
    if (!tif)
        return r;
    uint32_t width = 0, length = 0;
    uint16_t samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < length; y++) {
        TIFFReadScanline(tif, row.data(), y, 0);
        r.pixels.insert(r.pixels.end(), row.begin(), row.begin() + long(width) * samples);
    }
    r.width = int(width);
    r.height = int(length);
    r.channels = samples;
    TIFFClose(tif);
    return r;
}

// YCbCr as stored in a TIFF: blocks of h x v luma samples followed by one Cb and one Cr.
struct YCbCrLayout {
    uint16_t h = 2, v = 2;
    bool headroom = false; // ReferenceBlackWhite with foot- and headroom instead of full range
    uint32_t tile = 0;     // tiled when non-zero, else strips of 16 rows
};

// Packs the region (x0, y0, w, l) of an RGB image; pixels outside repeat the edge.
std::vector<uint8_t> packYCbCr(const std::vector<uint8_t> &rgb, uint32_t width, uint32_t length,
                               uint32_t x0, uint32_t y0, uint32_t w, uint32_t l,
                               const YCbCrLayout &layout)
{
    std::vector<uint8_t> out;
    const auto code = [&](double value, double lo, double hi) {
        return uint8_t(std::lround(std::clamp(lo + value * (hi - lo) / 255.0, 0.0, 255.0)));
    };
    for (uint32_t by = 0; by < l; by += layout.v)
        for (uint32_t bx = 0; bx < w; bx += layout.h) {
            double cb = 0, cr = 0;
            std::vector<uint8_t> lumas;
            for (uint32_t y = 0; y < layout.v; y++)
                for (uint32_t x = 0; x < layout.h; x++) {
                    const uint32_t px = std::min(x0 + bx + x, width - 1);
                    const uint32_t py = std::min(y0 + by + y, length - 1);
                    const uint8_t *p = rgb.data() + (size_t(py) * width + px) * 3;
                    const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                    cb += (p[2] - luma) / 1.772;
                    cr += (p[0] - luma) / 1.402;
                    lumas.push_back(layout.headroom ? code(luma, 16, 235) : code(luma, 0, 255));
                }
            const double n = double(layout.h) * layout.v;
            out.insert(out.end(), lumas.begin(), lumas.end());
            for (double c : {cb / n, cr / n})
                out.push_back(layout.headroom ? code(c * 112.0 / 127.0 + 128.0, 0, 255)
                                              : code(c + 128.0, 0, 255));
        }
    return out;
}

// An LZW YCbCr page written through libtiff from packed strips or tiles.
bool writeYCbCr(const QString &path, uint32_t width, uint32_t length, const YCbCrLayout &layout)
{
    const std::vector<uint8_t> rgb = gradient(width, length, 3);
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, layout.h, layout.v);
    float full[6] = {0, 255, 128, 255, 128, 255}, head[6] = {16, 235, 128, 240, 128, 240};
    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, layout.headroom ? head : full);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
    bool ok = true;
    if (layout.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
        for (uint32_t y = 0; ok && y < length; y += layout.tile)
            for (uint32_t x = 0; ok && x < width; x += layout.tile) {
                std::vector<uint8_t> tile =
                    packYCbCr(rgb, width, length, x, y, layout.tile, layout.tile, layout);
                ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(),
                                          tmsize_t(tile.size())) >= 0;
            }
    } else {
        const uint32_t rows = 16;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        for (uint32_t y = 0; ok && y < length; y += rows) {
            std::vector<uint8_t> strip =
                packYCbCr(rgb, width, length, 0, y, width, std::min(rows, length - y), layout);
            ok = TIFFWriteEncodedStrip(tif, y / rows, strip.data(), tmsize_t(strip.size())) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

// Sampling factors of the first component in the first JPEG frame header of the PDF.
int firstSamplingFactors(const QByteArray &pdf)
{
    const int sof = pdf.indexOf(QByteArray("\xff\xc0", 2));
    return sof < 0 ? -1 : uchar(pdf[sof + 11]);
}

// One baseline JPEG made by libjpeg, taken apart as an old-style JPEG TIFF stores it.
struct JpegParts {
    std::vector<QByteArray> qtables, dctables, actables; // per component, as the tags hold them
    QByteArray entropy;                                  // the scan's entropy-coded data
};

// Compresses the rows [top, top + rows) of an 8-bit image of 1 or 3 components.
JpegParts jpegParts(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t top, uint32_t rows,
                    int components)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = rows;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    for (uint32_t y = 0; y < rows; y++) {
        JSAMPROW row = const_cast<uint8_t *>(pixels.data()) + size_t(top + y) * width * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    const QByteArray jpeg(reinterpret_cast<const char *>(buffer), int(size));
    free(buffer);
    jpeg_destroy_compress(&cinfo);

    // Marker segments by table id, then each component's ids from the frame and scan.
    std::map<int, QByteArray> q, dc, ac;
    std::vector<int> qid, dcid, acid;
    JpegParts parts;
    int at = 2;
    while (at + 4 <= jpeg.size()) {
        const uchar marker = uchar(jpeg[at + 1]);
        const int length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
        const QByteArray body = jpeg.mid(at + 4, length - 2);
        if (marker == 0xdb) {
            for (int i = 0; i < body.size(); i += 65)
                q[body[i] & 15] = body.mid(i + 1, 64);
        } else if (marker == 0xc4) {
            for (int i = 0; i < body.size();) {
                int values = 0;
                for (int n = 0; n < 16; n++)
                    values += uchar(body[i + 1 + n]);
                ((body[i] >> 4) ? ac : dc)[body[i] & 15] = body.mid(i + 1, 16 + values);
                i += 17 + values;
            }
        } else if (marker == 0xc0) {
            for (int c = 0; c < components; c++)
                qid.push_back(body[6 + 3 * c + 2]);
        } else if (marker == 0xda) {
            for (int c = 0; c < components; c++) {
                dcid.push_back(uchar(body[2 + 2 * c]) >> 4);
                acid.push_back(body[2 + 2 * c] & 15);
            }
            parts.entropy = jpeg.mid(at + 2 + length, jpeg.size() - 2 - (at + 2 + length));
            break;
        }
        at += 2 + length;
    }
    for (int c = 0; c < components; c++) {
        parts.qtables.push_back(q[qid[size_t(c)]]);
        parts.dctables.push_back(dc[dcid[size_t(c)]]);
        parts.actables.push_back(ac[acid[size_t(c)]]);
    }
    return parts;
}

// An old-style JPEG TIFF: tables in JPEGQTables, JPEGDCTables and JPEGACTables, strips of
// entropy-coded data (each compressed on its own). With badTables the quantization tables
// point past the end of the file.
QByteArray ojpegTiff(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t length,
                     int components, uint32_t rowsPerStrip, bool badTables)
{
    RawTiff raw;
    std::vector<uint32_t> offsets, counts, q, dc, ac;
    JpegParts first;
    for (uint32_t top = 0; top < length; top += rowsPerStrip) {
        JpegParts parts =
            jpegParts(pixels, width, top, std::min(rowsPerStrip, length - top), components);
        offsets.push_back(raw.append(parts.entropy));
        counts.push_back(uint32_t(parts.entropy.size()));
        if (top == 0)
            first = parts;
    }
    for (int c = 0; c < components; c++) {
        q.push_back(badTables ? 0x7fffff00u : raw.append(first.qtables[size_t(c)]));
        dc.push_back(raw.append(first.dctables[size_t(c)]));
        ac.push_back(raw.append(first.actables[size_t(c)]));
    }
    raw.longs(TIFFTAG_IMAGEWIDTH, {width});
    raw.longs(TIFFTAG_IMAGELENGTH, {length});
    raw.shorts(TIFFTAG_BITSPERSAMPLE, std::vector<uint16_t>(size_t(components), 8));
    raw.shorts(TIFFTAG_COMPRESSION, {COMPRESSION_OJPEG});
    raw.shorts(TIFFTAG_PHOTOMETRIC,
               {uint16_t(components == 3 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK)});
    raw.longs(TIFFTAG_STRIPOFFSETS, offsets);
    raw.shorts(TIFFTAG_SAMPLESPERPIXEL, {uint16_t(components)});
    raw.longs(TIFFTAG_ROWSPERSTRIP, {rowsPerStrip});
    raw.longs(TIFFTAG_STRIPBYTECOUNTS, counts);
    raw.rational(TIFFTAG_XRESOLUTION, 72, 1);
    raw.rational(TIFFTAG_YRESOLUTION, 72, 1);
    raw.shorts(TIFFTAG_PLANARCONFIG, {PLANARCONFIG_CONTIG});
    raw.shorts(TIFFTAG_JPEGPROC, {JPEGPROC_BASELINE});
    raw.longs(TIFFTAG_JPEGQTABLES, q);
    raw.longs(TIFFTAG_JPEGDCTABLES, dc);
    raw.longs(TIFFTAG_JPEGACTABLES, ac);
    if (components == 3)
        raw.shorts(TIFFTAG_YCBCRSUBSAMPLING, {2, 2});
    return raw.bytes();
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

    // YCbCr goes to the JPEG encoder as it is stored, with its subsampling; samples with
    // foot- and headroom are converted to RGB first. Edge tiles are cut to the image.
    void ycbcrToJpeg_data()
    {
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("v");
        QTest::addColumn<bool>("headroom");
        QTest::addColumn<int>("tile");
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("sampling"); // of the first component in the PDF's JPEG
        QTest::newRow("strips 2x2") << 2 << 2 << false << 0 << 1 << 0x22;
        QTest::newRow("strips 2x1") << 2 << 1 << false << 0 << 1 << 0x21;
        QTest::newRow("strips 1x1") << 1 << 1 << false << 0 << 1 << 0x11;
        QTest::newRow("tiles 2x2 with edges") << 2 << 2 << false << 16 << 20 << 0x22;
        QTest::newRow("tiles 1x1 with edges") << 1 << 1 << false << 16 << 20 << 0x11;
        QTest::newRow("headroom: as RGB") << 2 << 2 << true << 0 << 1 << 0x22;
    }

    void ycbcrToJpeg()
    {
        QFETCH(int, h);
        QFETCH(int, v);
        QFETCH(bool, headroom);
        QFETCH(int, tile);
        QFETCH(int, images);
        QFETCH(int, sampling);
        YCbCrLayout layout{uint16_t(h), uint16_t(v), headroom, uint32_t(tile)};
        const QString tiff =
            path(QString("ycbcr-%1%2-%3-%4.tif").arg(h).arg(v).arg(headroom).arg(tile));
        QVERIFY(writeYCbCr(tiff, 70, 50, layout));
        const QByteArray pdf = convertChecked(tiff, "jpeg", "rgb");
        QVERIFY(!pdf.isEmpty());
        QCOMPARE(int(listImages(tiff + ".pdf").size()), images);
        QCOMPARE(firstSamplingFactors(pdf), sampling);
        // Stored YCbCr is marked as such: no colour transform is asked for; RGB made from
        // it is transformed by the encoder and back by the reader.
        QCOMPARE(pdf.contains("/DecodeParms << /ColorTransform 1 >>"), headroom);
        const double quality = psnr(renderPage(tiff + ".pdf", 1, 72, false), libtiffRaster(tiff));
        QVERIFY2(quality >= 30, QByteArray::number(quality));
    }

    // JPEG-compressed YCbCr tiles: whole tiles pass through, edge tiles are decoded as
    // stored and encoded again.
    void jpegTilesWithEdges()
    {
        TiffPage p;
        p.width = 70;
        p.length = 50;
        p.samples = 3;
        p.photometric = PHOTOMETRIC_YCBCR;
        p.compression = COMPRESSION_JPEG;
        p.tileWidth = p.tileLength = 16;
        p.data = gradient(70, 50, 3);
        p.extraTags = [](TIFF *tif) {
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        };
        const QString tiff = path("jpeg-tiles.tif");
        QVERIFY(writeTiff(tiff, {p}));
        const QByteArray pdf = convertChecked(tiff, "jpeg", "rgb");
        QVERIFY(!pdf.isEmpty());
        const std::vector<PdfImage> images = listImages(tiff + ".pdf");
        QCOMPARE(int(images.size()), 20);
        QCOMPARE(images.back().width, 70 % 16);
        QCOMPARE(images.back().height, 50 % 16);
        const double quality = psnr(renderPage(tiff + ".pdf", 1, 72, false), libtiffRaster(tiff));
        QVERIFY2(quality >= 30, QByteArray::number(quality));
    }

    // Old-style JPEG data is copied into one JPEG stream whose tables are rebuilt from the
    // table tags; several strips become restart intervals of one scan.
    void oldStyleJpeg_data()
    {
        QTest::addColumn<int>("components");
        QTest::addColumn<int>("rowsPerStrip");
        QTest::addColumn<bool>("badTables");
        QTest::newRow("YCbCr one strip") << 3 << 48 << false;
        QTest::newRow("YCbCr strips") << 3 << 16 << false;
        QTest::newRow("gray strips") << 1 << 8 << false;
        QTest::newRow("bad tables") << 3 << 48 << true;
    }

    void oldStyleJpeg()
    {
        QFETCH(int, components);
        QFETCH(int, rowsPerStrip);
        QFETCH(bool, badTables);
        const uint32_t width = 72, length = 48;
        const std::vector<uint8_t> pixels = gradient(width, length, uint16_t(components));
        const QByteArray bytes =
            ojpegTiff(pixels, width, length, components, uint32_t(rowsPerStrip), badTables);
        const QString tiff =
            path(QString("ojpeg-%1-%2-%3.tif").arg(components).arg(rowsPerStrip).arg(badTables));
        QFile file(tiff);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        if (badTables) {
            StderrCapture capture;
            QCOMPARE(convert2pdf(tiff, tiff + ".pdf"), 1);
            const QByteArray err = capture.text();
            QVERIFY2(err.contains(QString("No support for OJPEG image %1 with bad tables")
                                      .arg(tiff)
                                      .toLocal8Bit()),
                     err.constData());
            return;
        }
        const QByteArray pdf = convertChecked(tiff, "jpeg", components == 3 ? "rgb" : "gray");
        QVERIFY(!pdf.isEmpty());
        // Passed through: the last strip's entropy-coded data is in the PDF unchanged.
        const QByteArray last = jpegParts(pixels, width, length - uint32_t(rowsPerStrip),
                                          uint32_t(rowsPerStrip), components)
                                    .entropy;
        QVERIFY(pdf.contains(last));
        Raster expected;
        expected.width = int(width);
        expected.height = int(length);
        expected.channels = components;
        expected.pixels = pixels;
        const double quality = psnr(renderPage(tiff + ".pdf", 1, 72, components == 1), expected);
        QVERIFY2(quality >= 30, QByteArray::number(quality));
    }

    // CMYK samples from the JPEG encoder come back as they went in: the PDF asks for no
    // colour transform of them.
    void cmykJpeg()
    {
        TiffPage p;
        p.width = 40;
        p.length = 24;
        p.samples = 4;
        p.photometric = PHOTOMETRIC_SEPARATED;
        p.data = gradient(40, 24, 4);
        const QString tiff = path("cmyk.tif");
        QVERIFY(writeTiff(tiff, {p}));
        const QByteArray pdf = convertChecked(tiff, "jpeg", "cmyk");
        QVERIFY(pdf.contains("/DecodeParms << /ColorTransform 0 >>"));
        Raster expected;
        expected.width = 40;
        expected.height = 24;
        expected.channels = 4;
        expected.pixels = p.data;
        const double quality = psnr(extractedImage(tiff + ".pdf"), expected);
        QVERIFY2(quality >= 30, QByteArray::number(quality));
    }

    // A colour map over CMYK (Indexed) holds four components per entry; libtiff does not
    // keep such a map, so the file is assembled byte by byte. The PDF's samples, decoded by
    // pdfimages, are the map's colours.
    void cmykPalette_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("mapComponents");
        QTest::addColumn<bool>("ok");
        QTest::newRow("8 bits") << 8 << 4 << true;
        QTest::newRow("4 bits") << 4 << 4 << true;
        QTest::newRow("map of three components") << 8 << 3 << false;
    }

    void cmykPalette()
    {
        QFETCH(int, bits);
        QFETCH(int, mapComponents);
        QFETCH(bool, ok);
        const uint32_t width = 40, length = 24;
        const size_t entries = size_t(1) << bits;
        std::vector<uint8_t> indices(size_t(width) * length);
        for (size_t i = 0; i < indices.size(); i++)
            indices[i] = uint8_t(((i % width) / 8 + (i / width) / 8 * 5) % entries);
        std::vector<uint16_t> map(entries * size_t(mapComponents));
        for (size_t c = 0; c < size_t(mapComponents); c++)
            for (size_t i = 0; i < entries; i++)
                map[c * entries + i] = uint16_t(((i * 53 + c * 70) % 256) * 257);
        const std::vector<uint8_t> packed = pack(indices, width, length, uint16_t(bits));
        RawTiff raw;
        const uint32_t data = raw.append(
            QByteArray(reinterpret_cast<const char *>(packed.data()), int(packed.size())));
        raw.longs(TIFFTAG_IMAGEWIDTH, {width});
        raw.longs(TIFFTAG_IMAGELENGTH, {length});
        raw.shorts(TIFFTAG_BITSPERSAMPLE, {uint16_t(bits)});
        raw.shorts(TIFFTAG_COMPRESSION, {COMPRESSION_NONE});
        raw.shorts(TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_SEPARATED});
        raw.longs(TIFFTAG_STRIPOFFSETS, {data});
        raw.shorts(TIFFTAG_SAMPLESPERPIXEL, {1});
        raw.longs(TIFFTAG_ROWSPERSTRIP, {length});
        raw.longs(TIFFTAG_STRIPBYTECOUNTS, {uint32_t(packed.size())});
        raw.rational(TIFFTAG_XRESOLUTION, 72, 1);
        raw.rational(TIFFTAG_YRESOLUTION, 72, 1);
        raw.shorts(TIFFTAG_COLORMAP, map);
        raw.shorts(TIFFTAG_INKSET, {INKSET_CMYK});
        raw.shorts(TIFFTAG_INDEXED, {1});
        const QString tiff = path(QString("cmyk-palette-%1-%2.tif").arg(bits).arg(mapComponents));
        QFile file(tiff);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(raw.bytes());
        file.close();

        if (!ok) {
            StderrCapture capture;
            QCOMPARE(convert2pdf(tiff, tiff + ".pdf"), 1);
            QVERIFY(capture.text().contains("Error getting 4 components from color map"));
            return;
        }
        const QByteArray pdf = convertChecked(tiff, "jpeg", "cmyk");
        QVERIFY(!pdf.isEmpty());
        Raster expected;
        expected.width = int(width);
        expected.height = int(length);
        expected.channels = 4;
        for (uint8_t index : indices)
            for (size_t c = 0; c < 4; c++)
                expected.pixels.push_back(uint8_t(map[c * entries + index] >> 8));
        const double quality = psnr(extractedImage(tiff + ".pdf"), expected);
        QVERIFY2(quality >= 30, QByteArray::number(quality));
    }
};

QTEST_GUILESS_MAIN(PdfSourcesTest)
#include "tst_pdfsources.moc"
