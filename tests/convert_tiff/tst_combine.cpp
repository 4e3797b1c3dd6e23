// Merging page files into one TIFF: order, byte order, compression and strips, tags,
// orientation and PageNumber rules, directory lists, refusals, and per-call settings.

#include "combine.h"
#include "conversion.h"
#include "tiffcp.h"
#include "tifffixture.h"
#include "tiffhandle.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <thread>
#include <vector>

namespace
{

// Base page for the fixtures: the TestPage defaults (30 rows, one 8-bit sample, one row per strip)
// with Deflate, and the width given. The width is what widths() and several checks later use to
// tell one directory from another, so callers pass a different width per page.
TestPage gray(uint32_t width, int seed = 0)
{
    TestPage p;
    p.width = width;
    p.seed = seed;
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    return p;
}

// Three 8-bit samples per pixel over the gray defaults, so an RGB page keeps the same length,
// strip layout and Deflate compression.
TestPage rgb(uint32_t width, int seed = 0)
{
    TestPage p = gray(width, seed);
    p.spp = 3;
    p.photometric = PHOTOMETRIC_RGB;
    return p;
}

// Group 4 takes only 1-bit samples, so bits, compression and photometric change together here;
// MinIsWhite matches how the scanner fixture writes bilevel pages.
TestPage bilevel(uint32_t width, int seed = 0)
{
    TestPage p = gray(width, seed);
    p.bits = 1;
    p.compression = COMPRESSION_CCITTFAX4;
    p.photometric = PHOTOMETRIC_MINISWHITE;
    return p;
}

// Reads one tag of the current directory into a value of type T. When TIFFGetField finds no tag it
// leaves value alone, so the fallback comes back. Tests use this by giving different fallbacks on
// each side of a compare, so a tag missing from one file cannot pass as equal.
template <typename T> T field(TIFF *tif, uint32_t tag, T fallback = T())
{
    T value = fallback;
    TIFFGetField(tif, tag, &value);
    return value;
}

} // namespace

// Each slot writes its inputs into the one temporary directory, then merges them and reads the
// result back with libtiff. File names are reused across data rows and slots, so every write
// replaces the file a previous case left behind.
class TestCombine : public QObject
{
    Q_OBJECT

private:
    // Created once per test object and removed with it; initTestCase refuses to run the slots when
    // it could not be made.
    QTemporaryDir dir;
    // Holds only the text of the latest merge() call, because merge() clears it first; slots that
    // call combine2multiff directly leave it unchanged.
    QString messages;

    QString path(const QString &name) const { return dir.filePath(name); }

    static QByteArray readFile(const QString &name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // combine2multiff with the engine's messages collected.
    int merge(const QStringList &pages, const QString &output, const QString &scheme = "lzw")
    {
        // A fresh context per call, so the sink and the options parsed for this merge belong to it
        // alone.
        TiffcpContext ctx;
        messages.clear();
        ctx.setSink([this](const std::string &text) { messages += QString::fromStdString(text); });
        return combineImages(ctx, pages, output, scheme);
    }

    // Widths of every directory of a file, which the fixtures use to tell images apart.
    QList<uint32_t> widths(const QString &file)
    {
        // A file that cannot be opened gives an empty list, which compares unequal to any expected
        // non-empty list.
        QList<uint32_t> result;
        TiffPtr tif(openQuiet(file));
        // The do-while reads the width of the directory libtiff opened on first, then moves on
        // until TIFFReadDirectory reports no further directory.
        if (tif)
            do
                result << field<uint32_t>(tif.get(), TIFFTAG_IMAGEWIDTH);
            while (TIFFReadDirectory(tif.get()));
        return result;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Three one-page files give three directories in list order, big-endian, LZW, 16 rows
    // per strip, pixels unchanged.
    void mergesInListOrder()
    {
        // Widths 41, 43 and 42 differ, so each output directory can be matched to its page; the
        // seeds give each page different pixels too.
        const QList<TestPage> pages{rgb(41, 1), bilevel(43, 2), gray(42, 3)};
        QStringList files;
        for (int i = 0; i < pages.size(); i++) {
            files << path(QString("page%1.tif").arg(i));
            // The first page is written little-endian ("wl") and the others in the default order,
            // so the big-endian header checked below comes from the merge itself and is not copied
            // from the first input.
            QVERIFY(writeTiff(files.last(), {pages[i]}, i == 0 ? "wl" : "w"));
        }
        const QString out = path("merged.tif");
        QCOMPARE(combine2multiff(files, out, "lzw"), 0);
        QFile raw(out);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // A TIFF header starts with its byte-order mark; "MM" means big-endian, followed by the
        // 16-bit magic number 42, which is "\0*" in that order.
        QCOMPARE(raw.read(4), QByteArray("MM\0*", 4));
        TiffPtr tif(openQuiet(out));
        QVERIFY(tif);
        QCOMPARE(int(TIFFNumberOfDirectories(tif.get())), 3);
        for (int i = 0; i < pages.size(); i++) {
            QVERIFY(TIFFSetDirectory(tif.get(), tdir_t(i)));
            QCOMPARE(field<uint32_t>(tif.get(), TIFFTAG_IMAGEWIDTH), pages[i].width);
            QCOMPARE(field<uint16_t>(tif.get(), TIFFTAG_COMPRESSION), uint16_t(COMPRESSION_LZW));
            // The inputs have one row per strip, so 16 here shows the merge picks its own strip
            // height rather than copying the input's.
            QCOMPARE(field<uint32_t>(tif.get(), TIFFTAG_ROWSPERSTRIP), 16u);
            QCOMPARE(field<uint16_t>(tif.get(), TIFFTAG_PHOTOMETRIC), pages[i].photometric);
            // pattern() rebuilds the raster the page was written from, so an equal readRaster
            // shows that recompressing to LZW and re-stripping changed no pixel.
            QCOMPARE(readRaster(tif.get()), pattern(pages[i]));
        }
    }

    void directoryLists_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<uint32_t>>("expected");
        QTest::addColumn<QString>("message");
        // Each suffix is appended to the path of a three-page file whose pages are 40, 41 and 42
        // wide. For example ",2,0" selects directory 2 and then directory 0, giving widths 42 and
        // 40.
        const QList<uint32_t> all{40, 41, 42};
        QTest::newRow("no list") << "" << 0 << all << "";
        QTest::newRow("lone separator") << "," << 0 << all << "";
        QTest::newRow("reordered") << ",2,0" << 0 << QList<uint32_t>{42, 40} << "";
        QTest::newRow("trailing separator") << ",1," << 0 << QList<uint32_t>{41} << "";
        QTest::newRow("hexadecimal") << ",0x2" << 0 << QList<uint32_t>{42} << "";
        // An empty entry stands for the current directory, which is 0 at the start: ",,2"
        // therefore yields directory 0 and then directory 2, widths 40 and 42.
        QTest::newRow("empty entry is current") << ",,2" << 0 << QList<uint32_t>{40, 42} << "";
        // When the very first listed directory is missing the merge returns 1, and the expected
        // widths are never compared, because the check below runs only for result 0.
        QTest::newRow("missing first")
            << ",5" << 1 << QList<uint32_t>{} << "multi.tif,5 not found!";
        // The directory 1 that was found before the failure is still listed in the expected
        // widths; it is only compared if the result were 0.
        QTest::newRow("missing later")
            << ",1,7" << 1 << QList<uint32_t>{41} << "multi.tif,7 not found!";
        QTest::newRow("malformed")
            << ",1;2" << 1 << QList<uint32_t>{} << "Expected a , separated image # list after ,1;2";
    }

    void directoryLists()
    {
        QFETCH(QString, suffix);
        QFETCH(int, result);
        QFETCH(QList<uint32_t>, expected);
        QFETCH(QString, message);
        const QString src = path("multi.tif"), out = path("listed.tif");
        QVERIFY(writeTiff(src, {gray(40), gray(41), gray(42)}));
        // The file name and its directory list travel together as one page entry, for example
        // "multi.tif,2,0".
        QCOMPARE(merge({src + suffix}, out), result);
        QVERIFY2(messages.contains(message), qPrintable(messages));
        if (result == 0)
            QCOMPARE(widths(out), expected);
    }

    // Every descriptive tag reaches the output unchanged.
    void copiesTags()
    {
        // Only the first four entries are non-zero; the rest of the 256 are zero, and the whole
        // array is compared byte for byte later.
        static const uint16_t curve[256] = {0, 1, 2, 3};
        static const char icc[] = "not really an ICC profile";
        // The embedded NULs separate the names; sizeof also counts the final NUL, so the length
        // handed to libtiff and the bytes compared both include it.
        static const char inks[] = "cyan\0magenta\0yellow\0black";
        // Four samples per pixel: the EXTRASAMPLES tag below marks the fourth as associated alpha,
        // which the merge must keep.
        TestPage p = rgb(40);
        p.spp = 4;
        p.setTags = [](TIFF *tif) {
            const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
            const float white[2] = {0.3125f, 0.25f};
            const float prim[6] = {0.5f, 0.25f, 0.125f, 0.75f, 0.0625f, 0.5f};
            const float coeff[3] = {0.25f, 0.5f, 0.125f};
            const float refbw[6] = {0, 255, 128, 255, 128, 255};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE);
            TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "document");
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "description");
            TIFFSetField(tif, TIFFTAG_MAKE, "make");
            TIFFSetField(tif, TIFFTAG_MODEL, "model");
            TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, 3);
            TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, 250);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.5);
            TIFFSetField(tif, TIFFTAG_PAGENAME, "page name");
            TIFFSetField(tif, TIFFTAG_XPOSITION, 1.5);
            TIFFSetField(tif, TIFFTAG_YPOSITION, 2.25);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
            TIFFSetField(tif, TIFFTAG_SOFTWARE, "software");
            TIFFSetField(tif, TIFFTAG_DATETIME, "2026:12:12 10:20:30");
            TIFFSetField(tif, TIFFTAG_ARTIST, "artist");
            TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "host");
            TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
            TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, prim);
            TIFFSetField(tif, TIFFTAG_HALFTONEHINTS, 10, 200);
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
            TIFFSetField(tif, TIFFTAG_DOTRANGE, 5, 250);
            TIFFSetField(tif, TIFFTAG_TARGETPRINTER, "printer");
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
            TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, coeff);
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
            TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
            TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, refbw);
            TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 1.0);
            TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 250.0);
            TIFFSetField(tif, TIFFTAG_STONITS, 80.5);
            TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
            TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, curve, curve, curve);
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(sizeof icc), icc);
            TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, 4);
            TIFFSetField(tif, TIFFTAG_INKNAMES, int(sizeof inks), inks);
        };
        // A second directory in the same file, 41 wide, so a palette page is checked after the
        // RGBA one.
        TestPage palette = gray(41);
        palette.photometric = PHOTOMETRIC_PALETTE;
        palette.setTags = [](TIFF *tif) {
            // Static because the arrays must still hold their values after the lambda returns,
            // when libtiff has only been handed pointers to them.
            static uint16_t r[256], g[256], b[256];
            for (int i = 0; i < 256; i++) {
                // Multiplying by 257 spreads 0..255 over the whole 16-bit range: 255 * 257 =
                // 65535.
                r[i] = uint16_t(i * 257);
                g[i] = uint16_t(65535 - i * 257);
                b[i] = uint16_t(i * 100);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
        };
        const QString src = path("tags.tif"), out = path("tags-out.tif");
        QVERIFY(writeTiff(src, {p, palette}));
        QCOMPARE(merge({src}, out), 0);
        TiffPtr in(openQuiet(src)), tif(openQuiet(out));
        QVERIFY(in && tif);
        TIFF *t = tif.get();
        // Both readers are on their first directory, so this compares the RGBA page's pixels.
        QCOMPARE(readRaster(t), readRaster(in.get()));
        for (uint32_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,
                             TIFFTAG_MODEL, TIFFTAG_PAGENAME, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME,
                             TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_TARGETPRINTER})
            QCOMPARE(QString(field<const char *>(t, tag, "")),
                     QString(field<const char *>(in.get(), tag, "-")));
        for (uint32_t tag : {TIFFTAG_THRESHHOLDING, TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE,
                             TIFFTAG_RESOLUTIONUNIT, TIFFTAG_INKSET, TIFFTAG_SAMPLEFORMAT,
                             TIFFTAG_YCBCRPOSITIONING, TIFFTAG_FILLORDER, TIFFTAG_NUMBEROFINKS})
            QCOMPARE(field<uint16_t>(t, tag, 0xffff), field<uint16_t>(in.get(), tag, 0));
        QCOMPARE(field<uint32_t>(t, TIFFTAG_SUBFILETYPE), uint32_t(FILETYPE_PAGE));
        QCOMPARE(field<float>(t, TIFFTAG_XRESOLUTION), 300.0f);
        QCOMPARE(field<float>(t, TIFFTAG_YRESOLUTION), 150.5f);
        QCOMPARE(field<float>(t, TIFFTAG_XPOSITION), 1.5f);
        QCOMPARE(field<float>(t, TIFFTAG_YPOSITION), 2.25f);
        // Fallbacks -1 and -2 make a missing double tag fail the compare.
        for (uint32_t tag : {TIFFTAG_SMINSAMPLEVALUE, TIFFTAG_SMAXSAMPLEVALUE, TIFFTAG_STONITS})
            QCOMPARE(field<double>(t, tag, -1), field<double>(in.get(), tag, -2));
        for (uint32_t tag : {TIFFTAG_HALFTONEHINTS, TIFFTAG_DOTRANGE, TIFFTAG_YCBCRSUBSAMPLING}) {
            uint16_t a = 0, b = 0, c = 1, d = 1;
            // Each of these tags holds two 16-bit values; the outputs start at 0 and the inputs at
            // 1, so a value that is never written also shows up as a mismatch.
            QVERIFY(TIFFGetField(t, tag, &a, &b) && TIFFGetField(in.get(), tag, &c, &d));
            QCOMPARE(a, c);
            QCOMPARE(b, d);
        }
        for (auto [tag, count] : {std::pair<uint32_t, int>{TIFFTAG_WHITEPOINT, 2},
                                  {TIFFTAG_PRIMARYCHROMATICITIES, 6},
                                  {TIFFTAG_YCBCRCOEFFICIENTS, 3},
                                  {TIFFTAG_REFERENCEBLACKWHITE, 6}}) {
            // Null when the tag is absent, which QVERIFY2 then reports by the tag's name.
            const float *a = field<float *>(t, tag), *b = field<float *>(in.get(), tag);
            QVERIFY2(a && b, TIFFFieldName(TIFFFieldWithTag(t, tag)));
            for (int i = 0; i < count; i++)
                QCOMPARE(a[i], b[i]);
        }
        uint16_t n = 0, *extra = nullptr;
        QVERIFY(TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &extra));
        QCOMPARE(n, uint16_t(1));
        QCOMPARE(extra[0], uint16_t(EXTRASAMPLE_ASSOCALPHA));
        uint16_t *fr = nullptr, *fg = nullptr, *fb = nullptr;
        QVERIFY(TIFFGetField(t, TIFFTAG_TRANSFERFUNCTION, &fr, &fg, &fb));
        // Only the third channel is compared; since the same curve was given for all three
        // channels on input, each one must equal curve.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(fb), sizeof curve),
                 QByteArray(reinterpret_cast<const char *>(curve), sizeof curve));
        uint32_t iccLength = 0;
        const char *iccData = nullptr;
        QVERIFY(TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &iccData));
        // sizeof icc includes the trailing NUL, so the profile length must survive exactly, not
        // just its visible text.
        QCOMPARE(QByteArray(iccData, int(iccLength)), QByteArray(icc, sizeof icc));
        QCOMPARE(QByteArray(field<const char *>(t, TIFFTAG_INKNAMES), sizeof inks),
                 QByteArray(inks, sizeof inks));

        // Both files move together to their second directory, the palette page.
        QVERIFY(TIFFReadDirectory(t) && TIFFReadDirectory(in.get()));
        uint16_t *r1, *g1, *b1, *r2, *g2, *b2;
        QVERIFY(TIFFGetField(t, TIFFTAG_COLORMAP, &r1, &g1, &b1));
        QVERIFY(TIFFGetField(in.get(), TIFFTAG_COLORMAP, &r2, &g2, &b2));
        // Each colormap channel holds 256 entries of 2 bytes, which makes 512 bytes. The ternary
        // picks the input channel that matches each output pointer.
        for (uint16_t *a : {r1, g1, b1})
            QCOMPARE(QByteArray(reinterpret_cast<char *>(a), 512),
                     QByteArray(reinterpret_cast<char *>(a == r1   ? r2
                                                         : a == g1 ? g2
                                                                   : b2),
                                512));
        QCOMPARE(field<uint16_t>(t, TIFFTAG_PHOTOMETRIC), uint16_t(PHOTOMETRIC_PALETTE));
    }

    void orientation_data()
    {
        QTest::addColumn<uint16_t>("in");
        QTest::addColumn<uint16_t>("out");
        QTest::addColumn<QString>("warning");
        const QString topLeft = "using top-left orientation";
        const QString bottomLeft = "using bottom-left orientation";
        // The merge maps orientations 2 and 6 to 1, and 3 and 7 to 4, each time with a warning.
        // Orientations 1, 4, 5 and 8 pass through without any message.
        QTest::newRow("1 top-left") << uint16_t(1) << uint16_t(1) << QString();
        QTest::newRow("2 top-right") << uint16_t(2) << uint16_t(1) << topLeft;
        QTest::newRow("3 bottom-right") << uint16_t(3) << uint16_t(4) << bottomLeft;
        QTest::newRow("4 bottom-left") << uint16_t(4) << uint16_t(4) << QString();
        QTest::newRow("5 left-top") << uint16_t(5) << uint16_t(5) << QString();
        QTest::newRow("6 right-top") << uint16_t(6) << uint16_t(1) << topLeft;
        QTest::newRow("7 right-bottom") << uint16_t(7) << uint16_t(4) << bottomLeft;
        QTest::newRow("8 left-bottom") << uint16_t(8) << uint16_t(8) << QString();
    }

    void orientation()
    {
        QFETCH(uint16_t, in);
        QFETCH(uint16_t, out);
        QFETCH(QString, warning);
        TestPage p = gray(40);
        // Captured by value: the lambda runs later, inside writeTiff.
        p.setTags = [in](TIFF *tif) { TIFFSetField(tif, TIFFTAG_ORIENTATION, in); };
        QVERIFY(writeTiff(path("orient.tif"), {p}));
        QCOMPARE(merge({path("orient.tif")}, path("orient-out.tif")), 0);
        TiffPtr tif(openQuiet(path("orient-out.tif")));
        QCOMPARE(field<uint16_t>(tif.get(), TIFFTAG_ORIENTATION), out);
        if (warning.isEmpty())
            QVERIFY2(!messages.contains("orientation"), qPrintable(messages));
        else
            QVERIFY2(messages.contains("orient.tif: Warning, " + warning), qPrintable(messages));
    }

    // Pages that carry PageNumber are renumbered from 0 in merge order; others get none.
    // Each merge counts from 0 again.
    void pageNumbers()
    {
        const auto numbered = [](uint16_t page, uint16_t pages) {
            TestPage p = gray(40);
            p.setTags = [=](TIFF *tif) { TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages); };
            return p;
        };
        // Three pages in one file: numbered 3 of 5, unnumbered, and numbered 7 of 9. The expected
        // output is {0,0}, then none, then {1,0}. Only numbered pages count, and the total is
        // written as 0.
        QVERIFY(writeTiff(path("pn.tif"), {numbered(3, 5), gray(41), numbered(7, 9)}));
        // Running the same merge twice and expecting the same numbers shows that a counter left
        // over from the first call does not carry into the second.
        for (int round = 0; round < 2; round++) {
            QCOMPARE(combine2multiff({path("pn.tif")}, path("pn-out.tif"), "lzw"), 0);
            TiffPtr tif(openQuiet(path("pn-out.tif")));
            QList<QPair<int, int>> found;
            do {
                uint16_t a = 0, b = 0;
                found << (TIFFGetField(tif.get(), TIFFTAG_PAGENUMBER, &a, &b)
                              ? qMakePair(int(a), int(b))
                              : qMakePair(-1, -1));
            } while (TIFFReadDirectory(tif.get()));
            QCOMPARE(found, (QList<QPair<int, int>>{{0, 0}, {-1, -1}, {1, 0}}));
        }
    }

    // A buffer above the 256 MiB default is refused before any pixel is read.
    void memoryLimit()
    {
        // A small page whose ImageWidth is then raised to 100000000 RGB pixels in place.
        TestPage p = rgb(70000);
        // Two rows of 70000 RGB pixels, 420000 bytes, write without trouble. 70000 is above 65535,
        // so the width is stored as a 32-bit value that can take the patched number.
        p.length = 2;
        QVERIFY(writeTiff(path("huge.tif"), {p}, "wl"));
        QFile file(path("huge.tif"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
        // In a little-endian TIFF the offset of the first directory is the 32-bit value at byte 4.
        const int ifd = int(u32(4));
        // A directory starts with a 16-bit entry count. Each entry is 12 bytes: tag (2), type (2),
        // count (4) and value (4), so the inline value sits at entry offset + 8.
        const int entries = qFromLittleEndian<quint16>(bytes.constData() + ifd);
        int patched = 0;
        for (int i = 0; i < entries; i++) {
            const int at = ifd + 2 + 12 * i;
            // Matching both the tag and the old value 70000 ensures only the width entry's inline
            // value is rewritten.
            if (qFromLittleEndian<quint16>(bytes.constData() + at) == TIFFTAG_IMAGEWIDTH &&
                u32(at + 8) == 70000u) {
                qToLittleEndian<quint32>(100000000u, bytes.data() + at + 8);
                patched++;
            }
        }
        // Exactly one entry must have matched; otherwise the merge would read an unpatched file.
        QCOMPARE(patched, 1);
        file.seek(0);
        file.write(bytes);
        file.close();
        // 100000000 pixels times 3 bytes asks for a 300000000-byte buffer, above the
        // 268435456-byte (256 MiB) limit, so the merge fails with 1.
        QCOMPARE(merge({path("huge.tif")}, path("huge-out.tif")), 1);
        QVERIFY2(messages.contains("MemoryLimitError: allocation of 300000000 bytes is forbidden. "
                                   "Limit is 268435456.\n                  use -m option to "
                                   "change limit.\n"),
                 qPrintable(messages));
    }

    void ycbcrSubsampling_data()
    {
        QTest::addColumn<uint16_t>("h");
        QTest::addColumn<uint16_t>("v");
        QTest::addColumn<int>("result");
        QTest::newRow("1x1 copies") << uint16_t(1) << uint16_t(1) << 0;
        QTest::newRow("2x2 refused") << uint16_t(2) << uint16_t(2) << 1;
        QTest::newRow("2x1 refused") << uint16_t(2) << uint16_t(1) << 1;
    }

    void ycbcrSubsampling()
    {
        QFETCH(uint16_t, h);
        QFETCH(uint16_t, v);
        QFETCH(int, result);
        const QString src = path("ycbcr.tif");
        // Written with libtiff directly, because TestPage has no field for YCbCr subsampling.
        TIFF *tif = TIFFOpen(src.toLocal8Bit().constData(), "w");
        QVERIFY(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16u);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
        // TIFFStripSize takes the subsampling into account, so the buffer fits each row's layout;
        // every byte is set to the same value.
        QByteArray strip(int(TIFFStripSize(tif)), '\x40');
        QVERIFY(TIFFWriteEncodedStrip(tif, 0, strip.data(), strip.size()) >= 0);
        TIFFClose(tif);
        // Only 1x1 copies, because with 1x1 no chroma sample covers more than one pixel; any other
        // subsampling is refused with 1.
        QCOMPARE(merge({src}, path("ycbcr-out.tif")), result);
        if (result)
            QVERIFY2(
                messages.contains("tiffcp: " + src + ": Can't copy/convert subsampled image.\n"),
                qPrintable(messages));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("outputCreated");
        const QString good = "good.tif";
        // The few bytes written below are not a TIFF, so libtiff rejects the page with the message
        // named in this row.
        QTest::newRow("PNG page") << QStringList{"page.png"} << "lzw"
                                  << "Not a TIFF" << true;
        QTest::newRow("missing page") << QStringList{good, "absent.tif"} << "lzw"
                                      << "absent.tif" << true;
        QTest::newRow("unknown scheme") << QStringList{good} << "lzx"
                                        << "unknown compression scheme \"lzx\"" << true;
        QTest::newRow("bad JPEG sub-option") << QStringList{good} << "jpeg:zz"
                                             << "\"zz\"" << true;
        QTest::newRow("bad LZW predictor") << QStringList{good} << "lzw:x"
                                           << "\"x\"" << true;
        QTest::newRow("bad Deflate sub-option") << QStringList{good} << "zip:q9"
                                                << "zip:q9" << true;
        QTest::newRow("bad Group 3 sub-option") << QStringList{good} << "g3:3d"
                                                << "\"3d\"" << true;
        // With no pages the merge fails before any output exists, so this is the one row whose
        // output file is never created.
        QTest::newRow("no pages") << QStringList{} << "lzw"
                                  << "no input pages" << false;
        // The output path also appears as an input, with directory list ",0". failures() first
        // copies good.tif there, so a refusal must leave those bytes as they were.
        QTest::newRow("output is a page") << QStringList{good, "failed.tif,0"} << "lzw"
                                          << "is also an input page" << true;
    }

    // Every failure returns 1 with a message, and the test process lives on.
    void failures()
    {
        QFETCH(QStringList, pages);
        QFETCH(QString, scheme);
        QFETCH(QString, message);
        QFETCH(bool, outputCreated);
        QVERIFY(writeTiff(path("good.tif"), {gray(40)}));
        QFile png(path("page.png"));
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        png.close();
        // Rows name files relative to the temporary directory; this turns them into full paths,
        // including the ",0" suffix of the output-as-page row.
        for (QString &page : pages)
            page = path(page);
        const QString out = path("failed.tif");
        // Removed first so that an output left by an earlier row cannot make QFile::exists pass
        // below.
        QFile::remove(out);
        if (pages.contains(out + ",0"))
            QVERIFY(QFile::copy(path("good.tif"), out));
        // directoryCount is -1 when the file cannot be opened, so before stays empty unless the
        // output is a readable TIFF, which here happens only in the output-as-page row.
        const QByteArray before = directoryCount(out) > 0 ? readFile(out) : QByteArray();
        QCOMPARE(merge(pages, out, scheme), 1);
        if (!before.isEmpty()) // a page named as the output stays untouched
            QCOMPARE(readFile(out), before);
        QVERIFY2(messages.contains(message), qPrintable(messages));
        QCOMPARE(QFile::exists(out), outputCreated);
    }

    void compression_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<uint16_t>("compression");
        QTest::addColumn<uint16_t>("predictor");
        QTest::addColumn<uint16_t>("photometric");
        // The numbers follow the TIFF codes. For compression: 1 none, 32773 PackBits, 5 LZW, 8
        // Deflate, 7 JPEG, 4 Group 4, 3 Group 3. For photometric: 0 MinIsWhite, 1 MinIsBlack, 2
        // RGB, 6 YCbCr. A predictor of 0 means the tag is absent.
        const uint16_t none = 0;
        QTest::newRow("none") << "none"
                              << "rgb" << uint16_t(1) << none << uint16_t(2);
        QTest::newRow("packbits") << "packbits"
                                  << "rgb" << uint16_t(32773) << none << uint16_t(2);
        QTest::newRow("lzw") << "lzw"
                             << "rgb" << uint16_t(5) << none << uint16_t(2);
        QTest::newRow("lzw predictor") << "lzw:2"
                                       << "rgb" << uint16_t(5) << uint16_t(2) << uint16_t(2);
        QTest::newRow("lzw predictor 16-bit")
            << "lzw:2"
            << "gray16" << uint16_t(5) << uint16_t(2) << uint16_t(1);
        QTest::newRow("lzw, page-sized") << "lzw:2"
                                         << "large" << uint16_t(5) << uint16_t(2) << uint16_t(2);
        QTest::newRow("zip, page-sized") << "zip:p1"
                                         << "large" << uint16_t(8) << none << uint16_t(2);
        QTest::newRow("zip") << "zip"
                             << "rgb" << uint16_t(8) << none << uint16_t(2);
        QTest::newRow("zip options") << "zip:2:p9:s0"
                                     << "rgb" << uint16_t(8) << uint16_t(2) << uint16_t(2);
        // Plain "jpeg" writes YCbCr (photometric 6); the raw ":r" option in the next row keeps RGB
        // (2).
        QTest::newRow("jpeg") << "jpeg"
                              << "rgb" << uint16_t(7) << none << uint16_t(6);
        QTest::newRow("jpeg raw quality") << "jpeg:90:r"
                                          << "rgb" << uint16_t(7) << none << uint16_t(2);
        QTest::newRow("g4") << "g4"
                            << "bilevel" << uint16_t(4) << none << uint16_t(0);
        QTest::newRow("g3 2d fill") << "g3:2d:fill"
                                    << "bilevel" << uint16_t(3) << none << uint16_t(0);
    }

    // Lossless schemes keep the pixels exactly, JPEG within a PSNR bound.
    void compression()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, kind);
        QFETCH(uint16_t, compression);
        QFETCH(uint16_t, predictor);
        QFETCH(uint16_t, photometric);
        // Page-sized images have their strips compressed on worker threads.
        TestPage p = kind == "bilevel" ? bilevel(64)
                     : kind == "rgb"   ? rgb(64)
                     : kind == "large" ? rgb(1200)
                                       : gray(64);
        if (kind == "gray16")
            p.bits = 16;
        // A page-sized image is 1200 by 400 RGB, which makes 1440000 bytes; the small cases are 64
        // by 48.
        p.length = kind == "large" ? 400 : 48;
        p.smooth = true; // JPEG is meant for pictures, not noise
        QVERIFY(writeTiff(path("c.tif"), {p}));
        QCOMPARE(merge({path("c.tif")}, path("c-out.tif"), scheme), 0);
        TiffPtr tif(openQuiet(path("c-out.tif")));
        TIFF *t = tif.get();
        QCOMPARE(field<uint16_t>(t, TIFFTAG_COMPRESSION), compression);
        QCOMPARE(field<uint16_t>(t, TIFFTAG_PREDICTOR), predictor);
        QCOMPARE(field<uint16_t>(t, TIFFTAG_PHOTOMETRIC), photometric);
        // Group 3 options are bit flags: 2-D coding is 1 and fill bits is 4, so "g3:2d:fill" gives
        // 5.
        if (scheme.startsWith("g3"))
            QCOMPARE(field<uint32_t>(t, TIFFTAG_GROUP3OPTIONS), 5u);
        if (compression == COMPRESSION_JPEG) {
            // This asks libtiff to return RGB when it decodes, so a YCbCr JPEG page can be
            // compared with the RGB pattern.
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            const double quality = psnr(readRaster(t), pattern(p));
            // JPEG is lossy, so only a lower bound of 20 dB on the PSNR is required, not equal
            // bytes.
            QVERIFY2(quality > 20, qPrintable(QString::number(quality)));
        } else {
            QCOMPARE(readRaster(t), pattern(p));
        }
    }

    void compressOptions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("compression");
        // Results as the table shows them: 1 means the text was accepted, 0 that it named no
        // scheme (compression stays 65535), and -1 that a sub-option was refused. Unset settings
        // read 65535 for the predictor and -1 for preset, subcodec and Group 3 options. Quality
        // defaults to 75 and colour mode to 1.
        QTest::addColumn<QString>("settings"); // predictor preset subcodec g3 quality colour
        QTest::newRow("none") << "none" << 1 << 1 << "65535 -1 -1 -1 75 1";
        // "nones" is not taken as "none", while "jpegx" in a later row is taken as "jpeg"; the two
        // rows pin down both behaviours.
        QTest::newRow("none, exactly") << "nones" << 0 << 65535 << "65535 -1 -1 -1 75 1";
        QTest::newRow("jpeg quality, raw") << "jpeg:90:r" << 1 << 7 << "65535 -1 -1 -1 90 0";
        QTest::newRow("jpeg prefix") << "jpegx" << 1 << 7 << "65535 -1 -1 -1 75 1";
        QTest::newRow("jpeg quality above 100") << "jpeg:101" << -1 << 7 << "65535 -1 -1 -1 75 1";
        // Only the fill flag (4) is set, because 1-D coding adds no bit to the Group 3 options.
        QTest::newRow("g3 1d fill") << "g3:1d:fill" << 1 << 3 << "65535 -1 -1 4 75 1";
        QTest::newRow("g3 plain") << "g3" << 1 << 3 << "65535 -1 -1 -1 75 1";
        QTest::newRow("g4 exactly") << "g4:x" << 0 << 65535 << "65535 -1 -1 -1 75 1";
        QTest::newRow("lzw predictor") << "lzw:3" << 1 << 5 << "3 -1 -1 -1 75 1";
        // A second predictor is refused and leaves the predictor unset, as the settings column of
        // this row records.
        QTest::newRow("lzw two sub-options") << "lzw:2:3" << -1 << 5 << "65535 -1 -1 -1 75 1";
        QTest::newRow("zip all") << "zip:2:p6:s1" << 1 << 8 << "2 6 1 -1 75 1";
        QTest::newRow("zip empty preset") << "zip:p" << -1 << 8 << "65535 -1 -1 -1 75 1";
        QTest::newRow("zstd level") << "zstd:p19" << 1 << 50000 << "65535 19 -1 -1 75 1";
        QTest::newRow("lzma") << "lzma:p9" << 1 << 34925 << "65535 9 -1 -1 75 1";
        QTest::newRow("webp lossless") << "webp:p100" << 1 << 50001 << "65535 100 -1 -1 75 1";
        QTest::newRow("sgilog") << "sgilog" << 1 << 34676 << "65535 -1 -1 -1 75 1";
        QTest::newRow("jbig") << "jbig" << 1 << 34661 << "65535 -1 -1 -1 75 1";
        QTest::newRow("unknown") << "lzx" << 0 << 65535 << "65535 -1 -1 -1 75 1";
    }

    // The compression grammar: result, scheme and every setting a text can change.
    void compressOptions()
    {
        QFETCH(QString, text);
        QFETCH(int, result);
        QFETCH(int, compression);
        QFETCH(QString, settings);
        TiffcpContext ctx;
        // Messages go to a sink that drops them; only the return value and the context fields
        // matter here.
        ctx.setSink([](const std::string &) {});
        const int got = processCompressOptions(ctx, text.toLatin1().constData());
        QCOMPARE(got, result);
        if (result != 1)
            return; // a refused text promises nothing about the settings
        QCOMPARE(int(ctx.defcompression), compression);
        QCOMPARE(QString("%1 %2 %3 %4 %5 %6")
                     .arg(ctx.defpredictor)
                     .arg(ctx.defpreset)
                     .arg(ctx.subcodec)
                     .arg(ctx.defg3opts)
                     .arg(ctx.quality)
                     .arg(ctx.jpegcolormode),
                 settings);
    }

    void entryPoints()
    {
        // One RGB page serves as input to both entry points, which write Deflate (8) and JPEG (7)
        // outputs.
        QVERIFY(writeTiff(path("e.tif"), {rgb(64)}));
        QCOMPARE(compresstiff(path("e.tif"), path("e-zip.tif"), "zip"), 0);
        QCOMPARE(compressjpegtiff(path("e.tif"), path("e-jpeg.tif")), 0);
        TiffPtr zip(openQuiet(path("e-zip.tif"))), jpeg(openQuiet(path("e-jpeg.tif")));
        QCOMPARE(field<uint16_t>(zip.get(), TIFFTAG_COMPRESSION), uint16_t(8));
        QCOMPARE(field<uint16_t>(jpeg.get(), TIFFTAG_COMPRESSION), uint16_t(7));
        // A missing input makes the single-file entry return 1 as well.
        QCOMPARE(compresstiff(path("absent.tif"), path("e-x.tif"), "zip"), 1);
    }

    // One merge's options and decisions never reach the next one.
    void settingsStayWithTheirMerge()
    {
        TestPage tiled = gray(40);
        // A tiled input in the first merge, and plain strips in the second.
        tiled.tileWidth = tiled.tileLength = 16;
        QVERIFY(writeTiff(path("tiled.tif"), {tiled}) && writeTiff(path("strips.tif"), {gray(41)}));
        QCOMPARE(combine2multiff({path("tiled.tif")}, path("s1.tif"), "lzw:2"), 0);
        QCOMPARE(combine2multiff({path("strips.tif")}, path("s2.tif"), "lzw"), 0);
        TiffPtr first(openQuiet(path("s1.tif"))), second(openQuiet(path("s2.tif")));
        QVERIFY(TIFFIsTiled(first.get()));
        QCOMPARE(field<uint16_t>(first.get(), TIFFTAG_PREDICTOR), uint16_t(2));
        QVERIFY(!TIFFIsTiled(second.get()));
        // The fallback 1 counts an absent predictor as none, so the lzw:2 of the earlier merge
        // must not show up here.
        QCOMPARE(field<uint16_t>(second.get(), TIFFTAG_PREDICTOR, 1), uint16_t(1));
        // The second merge strips to 16 rows, so the tiled layout of the first merge has not
        // stayed on.
        QCOMPARE(field<uint32_t>(second.get(), TIFFTAG_ROWSPERSTRIP), 16u);
    }

    // Merges with different options running at once each get their own result.
    void concurrentMerges()
    {
        const QStringList schemes{"lzw:2", "zip", "packbits", "none"};
        QVERIFY(writeTiff(path("cc.tif"), {rgb(200, 1), rgb(201, 2)}));
        std::vector<std::thread> threads;
        // Four schemes, three merges each, 12 threads in all. The -1 start value makes any thread
        // that never stored its result fail the check.
        std::vector<int> results(size_t(schemes.size()) * 3, -1);
        for (int i = 0; i < int(results.size()); i++)
            threads.emplace_back([&, i] {
                results[size_t(i)] =
                    combine2multiff({path("cc.tif")}, path(QString("cc%1.tif").arg(i)),
                                    schemes[i % schemes.size()]);
            });
        for (std::thread &t : threads)
            t.join();
        // Indexed by i % 4 in the same order as schemes: lzw:2 gives 5, zip 8, packbits 32773,
        // none 1. Only the lzw:2 merges, where i % 4 == 0, carry predictor 2.
        const uint16_t codes[] = {5, 8, 32773, 1};
        for (int i = 0; i < int(results.size()); i++) {
            QCOMPARE(results[size_t(i)], 0);
            TiffPtr tif(openQuiet(path(QString("cc%1.tif").arg(i))));
            QCOMPARE(int(TIFFNumberOfDirectories(tif.get())), 2);
            QCOMPARE(field<uint16_t>(tif.get(), TIFFTAG_COMPRESSION), codes[i % 4]);
            QCOMPARE(field<uint16_t>(tif.get(), TIFFTAG_PREDICTOR, 1), uint16_t(i % 4 ? 1 : 2));
            // Compares only the first directory, the 200-wide page with seed 1.
            QCOMPARE(readRaster(tif.get()), pattern(rgb(200, 1)));
        }
    }
};

// Makes a main with no application object, because these slots need no event loop.
QTEST_APPLESS_MAIN(TestCombine)
#include "tst_combine.moc"
