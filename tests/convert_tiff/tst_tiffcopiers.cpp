// Pixel data survives every copier of the engine: planar configurations, strips and tiles,
// bit depths, and the bias image.

#include "tiffcp.h"
#include "tifffixture.h"
#include "tiffhandle.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

// Registering TestPage as a metatype lets whole pages travel through the QTest data columns and
// QFETCH. The same holds for OutputChoice below.
Q_DECLARE_METATYPE(TestPage)

namespace
{

// Output settings of one copy.
struct OutputChoice {
    // copy() writes these initial values straight into the context. The rows show that leaving
    // planar at 0xffff keeps the input's layout: "separate to separate by row" uses strips, never
    // sets planar, and still expects PLANARCONFIG_SEPARATE.
    uint16_t planar = 0xffff;
    // The pixelsIdentical rows set 0 for strips and 1 for tiles, matching their outTiled column.
    // The refused and bias cases keep -1.
    int tiled = -1;
    // The sameRows choice sets 0 here, paired with an input written at 16 rows per strip, so whole
    // strips can be copied as they are.
    uint32_t rowsPerStrip = 16;
    uint32_t tile = UINT32_MAX;
    // A name for processCompressOptions. An unknown name makes copy() fail before any output is
    // opened.
    const char *compression = "lzw";
};

// Builds a 45x37 test page. Rows pass tile 0 for strip inputs and 16 for tiled ones; 16-pixel
// tiles give 3x3 tiles, because 45/16 and 37/16 both round up to 3, so the right and bottom tiles
// are partly padding.
TestPage page(uint16_t spp, uint16_t bits, uint16_t planar, uint32_t tile = 0, uint32_t rows = 1,
              uint16_t compression = COMPRESSION_ADOBE_DEFLATE)
{
    TestPage p;
    p.width = 45;
    p.length = 37;
    p.spp = spp;
    p.bits = bits;
    p.planar = planar;
    // Three or four samples are RGB or RGBA, and one or two are gray or gray with alpha.
    p.photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    p.tileWidth = p.tileLength = tile;
    p.rowsPerStrip = rows;
    p.compression = compression;
    // With two or four samples, one extra sample is declared as unassociated alpha. That makes the
    // sample count agree with the photometric interpretation.
    if (spp == 2 || spp == 4)
        p.setTags = [](TIFF *tif) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        };
    return p;
}

} // namespace

Q_DECLARE_METATYPE(OutputChoice)

class TestTiffCopiers : public QObject
{
    Q_OBJECT

private:
    // Every test slot writes its fixed file names into this one temporary directory and overwrites
    // the previous slot's files.
    QTemporaryDir dir;
    // Holds everything the context's sink printed during the most recent copy(). It is cleared at
    // the start of each copy, so checks only see that run.
    QString messages;

    // Copies every image of input into a new output; true on success.
    bool copy(const QString &input, const QString &output, const OutputChoice &o,
              TIFF *bias = nullptr)
    {
        TiffcpContext ctx;
        messages.clear();
        // The lambda captures this, and ctx is local to copy(), so the sink never outlives the
        // test object.
        ctx.setSink([this](const std::string &text) { messages += QString::fromStdString(text); });
        if (processCompressOptions(ctx, o.compression) != CompressOk)
            return false;
        // The output settings go in after the compression is parsed and before the output file is
        // opened.
        ctx.defaults.config = o.planar;
        ctx.defaults.rowsperstrip = o.rowsPerStrip;
        ctx.defaults.tilewidth = ctx.defaults.tilelength = o.tile;
        ctx.outtiled = o.tiled;
        ctx.bias = bias;
        // The output is opened through the same context that holds the settings.
        TiffPtr out(ctx.open(output.toLocal8Bit().constData(), "w"));
        // Returns false when the output cannot be opened; otherwise returns whatever copySrcImages
        // reports for every image of the input.
        return out && copySrcImages(ctx, input.toLocal8Bit().constData(), out.get());
    }

private slots:
    // Each row pairs an input page and output settings with the planar configuration and tiling
    // that the output file must report.
    void pixelsIdentical_data()
    {
        QTest::addColumn<TestPage>("in");
        QTest::addColumn<OutputChoice>("out");
        QTest::addColumn<uint16_t>("outPlanar");
        QTest::addColumn<bool>("outTiled");
        const uint16_t C = PLANARCONFIG_CONTIG, S = PLANARCONFIG_SEPARATE;
        OutputChoice strips, tiles, sepStrips, sepTiles, contigStrips, contigTiles, sameRows;
        tiles.tiled = sepTiles.tiled = contigTiles.tiled = 1;
        tiles.tile = sepTiles.tile = contigTiles.tile = 32;
        strips.tiled = sepStrips.tiled = contigStrips.tiled = sameRows.tiled = 0;
        sepStrips.planar = sepTiles.planar = S;
        contigStrips.planar = contigTiles.planar = C;
        // Zero rows per strip, paired with the 16-row input of the first row.
        sameRows.rowsPerStrip = 0;
        // clang-format off
        QTest::newRow("contig strips, same rows: whole strips") << page(3, 8, C, 0, 16) << sameRows << C << false;
        QTest::newRow("contig strips by row") << page(3, 8, C) << strips << C << false;
        QTest::newRow("contig strips to contig tiles") << page(3, 8, C) << tiles << C << true;
        QTest::newRow("contig tiles to contig strips") << page(3, 8, C, 16) << strips << C << false;
        QTest::newRow("contig tiles to contig tiles") << page(3, 8, C, 16) << tiles << C << true;
        // 37 rows in strips of 4 gives 10 strips, the last one holding a single row. The rows of 5
        // below give 8 strips with a last strip of 2 rows.
        QTest::newRow("contig to separate by row") << page(3, 8, C, 0, 4) << sepStrips << S << false;
        QTest::newRow("contig strips to separate tiles") << page(3, 8, C) << sepTiles << S << true;
        QTest::newRow("contig tiles to separate strips") << page(3, 8, C, 16) << sepStrips << S << false;
        QTest::newRow("contig tiles to separate tiles") << page(3, 8, C, 16) << sepTiles << S << true;
        QTest::newRow("separate to contig by row") << page(3, 8, S, 0, 5) << contigStrips << C << false;
        QTest::newRow("separate strips to contig tiles") << page(3, 8, S, 0, 5) << contigTiles << C << true;
        QTest::newRow("separate tiles to contig strips") << page(3, 8, S, 16) << contigStrips << C << false;
        QTest::newRow("separate tiles to contig tiles") << page(3, 8, S, 16) << contigTiles << C << true;
        QTest::newRow("separate to separate by row") << page(3, 8, S, 0, 5) << strips << S << false;
        QTest::newRow("separate strips to separate tiles") << page(3, 8, S, 0, 5) << tiles << S << true;
        QTest::newRow("separate tiles to separate strips") << page(3, 8, S, 16) << strips << S << false;
        QTest::newRow("separate tiles to separate tiles") << page(3, 8, S, 16) << tiles << S << true;
        // CCITT G4 only takes one-bit data, so this row covers a bilevel codec next to deflate.
        QTest::newRow("1-bit G4 strips") << page(1, 1, C, 0, 1, COMPRESSION_CCITTFAX4) << strips << C << false;
        QTest::newRow("1-bit tiles to strips") << page(1, 1, C, 16) << strips << C << false;
        QTest::newRow("1-bit strips to tiles") << page(1, 1, C) << tiles << C << true;
        QTest::newRow("4-bit gray tiles to tiles") << page(1, 4, C, 16) << tiles << C << true;
        QTest::newRow("1-bit gray contig to separate") << page(1, 1, C) << sepStrips << S << false;
        QTest::newRow("16-bit RGB separate tiles to strips") << page(3, 16, S, 16) << strips << S << false;
        QTest::newRow("16-bit RGBA contig tiles") << page(4, 16, C, 16) << tiles << C << true;
        // 37 rows in strips of 3 gives 13 strips, the last one holding one row, at four bytes per
        // sample.
        QTest::newRow("32-bit gray by row") << page(1, 32, C, 0, 3) << strips << C << false;
        QTest::newRow("gray+alpha to separate tiles") << page(2, 8, C) << sepTiles << S << true;
        // clang-format on
    }

    // Copies a two-image file and compares each image's decoded pixels, planar configuration and
    // tiling against the row's expectations.
    void pixelsIdentical()
    {
        QFETCH(TestPage, in);
        QFETCH(OutputChoice, out);
        QFETCH(uint16_t, outPlanar);
        QFETCH(bool, outTiled);
        const QString src = dir.filePath("in.tif"), dst = dir.filePath("out.tif");
        TestPage second = in;
        // A different seed gives the second image different pixels, so a copier that repeated the
        // first image would fail.
        second.seed = 5;
        QVERIFY(writeTiff(src, {in, second}));
        QVERIFY2(copy(src, dst, out), qPrintable(messages));
        TiffPtr a(openQuiet(src)), b(openQuiet(dst));
        QVERIFY(a && b);
        for (int image = 0; image < 2; image++) {
            QVERIFY(TIFFSetDirectory(a.get(), tdir_t(image)) &&
                    TIFFSetDirectory(b.get(), tdir_t(image)));
            uint16_t planar = 0;
            // The defaulted read makes a file without a PlanarConfiguration tag report contiguous,
            // so it still compares against outPlanar.
            TIFFGetFieldDefaulted(b.get(), TIFFTAG_PLANARCONFIG, &planar);
            QCOMPARE(planar, outPlanar);
            QCOMPARE(bool(TIFFIsTiled(b.get())), outTiled);
            const QByteArray expected = readRaster(a.get());
            // A non-empty raster is required; otherwise two empty reads would compare equal and
            // pass.
            QVERIFY(!expected.isEmpty());
            QCOMPARE(readRaster(b.get()), expected);
        }
    }

    // Each row gives an input the engine refuses and a substring its message must contain.
    void refused_data()
    {
        QTest::addColumn<TestPage>("in");
        QTest::addColumn<OutputChoice>("out");
        QTest::addColumn<QString>("message");
        OutputChoice separate;
        separate.planar = PLANARCONFIG_SEPARATE;
        // Here a change of planar configuration at 16 bits per sample is refused, while the 8-bit
        // rows of pixelsIdentical succeed.
        QTest::newRow("16-bit contig to separate")
            << page(3, 16, PLANARCONFIG_CONTIG) << separate
            << "Cannot handle different planar configuration w/ bits/sample != 8";
        // Aggregate initialisation sets planar to separate and tiled to 1, and the remaining
        // fields keep their defaults. The expected text is only the start of the message, so any
        // suffix matches.
        QTest::newRow("4-bit separate planes")
            << page(3, 4, PLANARCONFIG_CONTIG, 16) << OutputChoice{PLANARCONFIG_SEPARATE, 1}
            << "Cannot handle different planar configuration";
    }

    void refused()
    {
        QFETCH(TestPage, in);
        QFETCH(OutputChoice, out);
        QFETCH(QString, message);
        const QString src = dir.filePath("bad.tif");
        QVERIFY(writeTiff(src, {in}));
        // The copy must fail. The output path is a separate file so that the earlier inputs are
        // not touched.
        QVERIFY(!copy(src, dir.filePath("bad-out.tif"), out));
        QVERIFY2(messages.contains(message), qPrintable(messages));
    }

    // An empty message means the copy must succeed and the pixels are then checked. A non-empty
    // one is a substring of the expected refusal.
    void bias_data()
    {
        QTest::addColumn<uint16_t>("bits");
        QTest::addColumn<uint16_t>("spp");
        QTest::addColumn<uint32_t>("biasWidth");
        QTest::addColumn<QString>("message");
        QTest::newRow("8-bit") << uint16_t(8) << uint16_t(1) << 45u << QString();
        QTest::newRow("16-bit") << uint16_t(16) << uint16_t(1) << 45u << QString();
        QTest::newRow("32-bit") << uint16_t(32) << uint16_t(1) << 45u << QString();
        // A bias one pixel narrower than the 45-pixel image.
        QTest::newRow("size differs")
            << uint16_t(8) << uint16_t(1) << 44u << "is not the same size as";
        QTest::newRow("RGB image")
            << uint16_t(8) << uint16_t(3) << 45u << "as it has >1 Sample/Pixel";
        QTest::newRow("4-bit") << uint16_t(4) << uint16_t(1) << 45u
                               << "No support for biasing 4 bit pixels";
    }

    // Each output sample is the input sample minus the bias sample, never below zero.
    void bias()
    {
        QFETCH(uint16_t, bits);
        QFETCH(uint16_t, spp);
        QFETCH(uint32_t, biasWidth);
        QFETCH(QString, message);
        // The input and the bias have the same geometry unless biasWidth differs. The bias always
        // has one sample.
        TestPage in = page(spp, bits, PLANARCONFIG_CONTIG);
        TestPage b = page(1, bits, PLANARCONFIG_CONTIG);
        b.width = biasWidth;
        // Seed 3 gives the bias a pattern that differs from the input's.
        b.seed = 3;
        const QString src = dir.filePath("bias-in.tif"), biasPath = dir.filePath("bias.tif");
        QVERIFY(writeTiff(src, {in}) && writeTiff(biasPath, {b}));
        TiffPtr biasTif(openQuiet(biasPath));
        // Default output settings, with the open bias file handed to the context.
        const bool ok = copy(src, dir.filePath("bias-out.tif"), OutputChoice{}, biasTif.get());
        if (!message.isEmpty()) {
            QVERIFY(!ok);
            QVERIFY2(messages.contains(message), qPrintable(messages));
            return;
        }
        QVERIFY2(ok, qPrintable(messages));
        TiffPtr result(openQuiet(dir.filePath("bias-out.tif")));
        const QByteArray got = readRaster(result.get());
        // The expected values are computed from pattern() for the same pages rather than read back
        // from the files.
        const QByteArray image = pattern(in), sub = pattern(b);
        QCOMPARE(got.size(), image.size());
        // 8-, 16- and 32-bit samples give 1, 2 or 4 bytes, and the loop steps one sample at a
        // time. For example, 200 minus 50 gives 150, and 10 minus 25 clamps to 0.
        const int bytes = bits / 8;
        for (int i = 0; i < image.size(); i += bytes) {
            uint32_t x = 0, y = 0, z = 0;
            std::memcpy(&x, image.constData() + i, size_t(bytes));
            std::memcpy(&y, sub.constData() + i, size_t(bytes));
            std::memcpy(&z, got.constData() + i, size_t(bytes));
            QCOMPARE(z, x > y ? x - y : 0u);
        }
    }

    // Every slot writes into dir, so a temporary directory that failed to be created ends the run
    // at once.
    void initTestCase() { QVERIFY(dir.isValid()); }
};

// Runs all the slots without creating a Qt application object.
QTEST_APPLESS_MAIN(TestTiffCopiers)
#include "tst_tiffcopiers.moc"
