// The command-line front end as a user runs it: every option, its errors and exit statuses.

#include "tifffixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// A deflate-compressed strip page of the given width. Three samples make it RGB; anything else is
// gray.
TestPage page(uint32_t width, uint16_t spp = 1)
{
    TestPage p;
    p.width = width;
    p.spp = spp;
    p.photometric = spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    return p;
}

// Takes the page by value and returns a copy with square tiles of the given size.
TestPage tiled(TestPage p, uint32_t tile)
{
    p.tileWidth = p.tileLength = tile;
    return p;
}

} // namespace

class TestTiffcpCli : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Maps the placeholder names used in the rows (IN, RGB, TILED, BIG, MULTI, CORRUPT, OUT) to
    // file paths inside dir.
    QMap<QString, QString> files;

    // Corrupts the compressed data of one strip so that it cannot be decoded.
    bool corruptStrip(const QString &path, uint32_t strip)
    {
        TIFF *tif = openQuiet(path);
        if (!tif)
            return false;
        // The offset and byte count are read before closing, and the file is then patched directly
        // on disk.
        const uint64_t offset = TIFFGetStrileOffset(tif, strip);
        const uint64_t size = TIFFGetStrileByteCount(tif, strip);
        TIFFClose(tif);
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(offset)))
            return false;
        // Every byte of the strip becomes 0xff. The call fails if fewer bytes than the strip's
        // count were written.
        return f.write(QByteArray(int(size), '\xff')) == qint64(size);
    }

    // Checks one "key=value" expectation against the output file.
    void expect(const QString &key, const QString &value, const QString &out)
    {
        // Each check opens the output anew, so it starts at the first directory.
        TIFF *tif = openQuiet(out);
        QVERIFY2(tif, qPrintable(out));
        uint16_t u16 = 0, u16b = 0;
        uint32_t u32 = 0;
        QStringList list;
        if (key == "compression") {
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &u16);
            QCOMPARE(QString::number(u16), value);
        } else if (key == "rps") {
            TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &u32);
            QCOMPARE(QString::number(u32), value);
        } else if (key == "tiled") {
            QCOMPARE(QString::number(TIFFIsTiled(tif) ? 1 : 0), value);
        } else if (key == "tile") {
            uint32_t tl = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &u32);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
            // Compared as "WxH", for example "256x256".
            QCOMPARE(QString("%1x%2").arg(u32).arg(tl), value);
        } else if (key == "planar") {
            // A missing tag reads as the default, so an output without the tag still compares as
            // 1.
            TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &u16);
            QCOMPARE(QString::number(u16), value);
        } else if (key == "fill") {
            TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &u16);
            QCOMPARE(QString::number(u16), value);
        } else if (key == "endian") {
            QCOMPARE(QString(TIFFIsBigEndian(tif) ? "big" : "little"), value);
        } else if (key == "bigtiff") {
            QCOMPARE(QString::number(TIFFIsBigTIFF(tif) ? 1 : 0), value);
        } else if (key == "widths" || key == "pages") {
            // The first directory is read before advancing, so every directory of the file
            // contributes one entry. A directory without a PageNumber gives "none", as in
            // "0/0,none,1/0".
            do {
                if (key == "widths") {
                    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &u32);
                    list << QString::number(u32);
                } else {
                    list << (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &u16, &u16b)
                                 ? QString("%1/%2").arg(u16).arg(u16b)
                                 : QString("none"));
                }
            } while (TIFFReadDirectory(tif));
            QCOMPARE(list.join(','), value);
        } else if (key == "same") {
            // The value names a fixture. Its first image is decoded and compared with the output's
            // first image.
            TIFF *in = openQuiet(files[value]);
            const QByteArray expected = readRaster(in);
            TIFFClose(in);
            QCOMPARE(readRaster(tif), expected);
        } else {
            // An unknown key fails the test, so a misspelt check cannot pass silently.
            QFAIL(qPrintable("unknown expectation " + key));
        }
        TIFFClose(tif);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        TestPage numbered = page(40);
        // IN carries PageNumber 3 of 5, so it shows whether a copy keeps or renumbers pages.
        numbered.setTags = [](TIFF *tif) { TIFFSetField(tif, TIFFTAG_PAGENUMBER, 3, 5); };
        // BIG is 800x600 RGB in 64-pixel tiles: 800*600*3 is 1440000 bytes, above the 1048576 that
        // "-m 1" allows.
        TestPage big = tiled(page(800, 3), 64);
        big.length = 600;
        const QList<QPair<QString, QList<TestPage>>> fixtures{
            {"IN", {numbered}},
            {"RGB", {page(41, 3)}},
            {"TILED", {tiled(page(40), 16)}},
            {"BIG", {big}},
            {"MULTI", {page(40), page(41), page(42)}},
            {"CORRUPT", {page(40)}},
        };
        for (const auto &f : fixtures) {
            // A name becomes its lowercase file, such as multi.tif, which is the name the "missing
            // directory" message quotes.
            files[f.first] = dir.filePath(f.first.toLower() + ".tif");
            QVERIFY(writeTiff(files[f.first], f.second));
        }
        // Strip 3 is corrupted, matching the "can't read strip 3" row.
        QVERIFY(corruptStrip(files["CORRUPT"], 3));
        // OUT is only a path. options() removes it before each run.
        files["OUT"] = dir.filePath("out.tif");
    }

    void options_data()
    {
        // args uses the placeholder names, status is the exit code, text must appear in the
        // output, and checks holds space-separated key=value pairs for expect().
        QTest::addColumn<QString>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("checks");
        const QString usage = "usage: tiffcp [options] input... output";
        // clang-format off
        QTest::newRow("help") << "-h" << 0 << usage << "";
        QTest::newRow("no output") << "IN" << 1 << usage << "";
        QTest::newRow("unknown option") << "-q IN OUT" << 1 << usage << "";
        // In the TIFF numbering, compression 8 is Adobe deflate, which page() writes, and 5 is
        // LZW.
        QTest::newRow("plain copy keeps compression") << "IN OUT" << 0 << "" << "compression=8 rps=1 same=IN";
        QTest::newRow("lzw") << "-c lzw IN OUT" << 0 << "" << "compression=5 same=IN";
        QTest::newRow("unknown scheme") << "-c lzx IN OUT" << 1 << usage << "";
        QTest::newRow("bad sub-option") << "-c jpeg:zz IN OUT" << 1 << "\"zz\"" << "";
        // FillOrder 2 is LSB-to-MSB and 1 is MSB-to-LSB.
        QTest::newRow("fill lsb2msb") << "-f lsb2msb IN OUT" << 0 << "" << "fill=2 same=IN";
        QTest::newRow("fill msb2lsb") << "-f msb2lsb IN OUT" << 0 << "" << "fill=1";
        QTest::newRow("bad fill") << "-f other IN OUT" << 1 << usage << "";
        // PlanarConfiguration 2 is separate and 1 is contiguous.
        QTest::newRow("separate") << "-p separate RGB OUT" << 0 << "" << "planar=2 same=RGB";
        QTest::newRow("contig") << "-p contig RGB OUT" << 0 << "" << "planar=1 same=RGB";
        QTest::newRow("bad planar") << "-p mixed RGB OUT" << 1 << usage << "";
        QTest::newRow("rows per strip") << "-r 8 IN OUT" << 0 << "" << "rps=8 same=IN";
        QTest::newRow("whole image strip") << "-r -1 IN OUT" << 0 << "" << "rps=30 same=IN";
        QTest::newRow("bad rows") << "-r x IN OUT" << 1 << usage << "";
        QTest::newRow("tiles") << "-t IN OUT" << 0 << "" << "tiled=1 tile=256x256 same=IN";
        QTest::newRow("tile size") << "-w 32 -l 48 IN OUT" << 0 << "" << "tile=32x48 same=IN";
        QTest::newRow("strips from tiles") << "-s TILED OUT" << 0 << "" << "tiled=0 same=TILED";
        QTest::newRow("tiles kept") << "TILED OUT" << 0 << "" << "tiled=1 tile=16x16";
        QTest::newRow("big-endian") << "-B IN OUT" << 0 << "" << "endian=big same=IN";
        QTest::newRow("little-endian") << "-L IN OUT" << 0 << "" << "endian=little";
        QTest::newRow("BigTIFF") << "-8 IN OUT" << 0 << "" << "bigtiff=1 same=IN";
        QTest::newRow("no mapping, no chopping") << "-M -C IN OUT" << 0 << "" << "same=IN";
        // The output is a fresh copy of IN, so appending RGB gives widths 40 and 41.
        QTest::newRow("append") << "-a RGB APPEND" << 0 << "" << "widths=40,41";
        QTest::newRow("memory limit") << "-m 1 BIG OUT" << 1 << "MemoryLimitError: allocation of 1440000 bytes is forbidden. Limit is 1048576." << "";
        QTest::newRow("no memory limit") << "-m 0 -s BIG OUT" << 0 << "" << "same=BIG";
        // MULTI holds images 0 to 2 with widths 40, 41 and 42. Picking 2 and then 0 gives 42,40.
        QTest::newRow("image list") << "MULTI,2,0 OUT" << 0 << "" << "widths=42,40";
        // "-,=;" makes ';' the list separator, so "MULTI;1" picks the 41-pixel image.
        QTest::newRow("own separator") << "-,=; MULTI;1 OUT" << 0 << "" << "widths=41";
        QTest::newRow("bad separator") << "-,; MULTI OUT" << 1 << usage << "";
        QTest::newRow("missing directory") << "MULTI,4 OUT" << 1 << "multi.tif,4 not found!" << "";
        QTest::newRow("malformed list") << "MULTI,1x OUT" << 1 << "Expected a , separated image # list after ,1x" << "";
        QTest::newRow("one input keeps PageNumber") << "IN OUT" << 0 << "" << "pages=3/5";
        // Without -x, only the two IN pages get a PageNumber, counted among themselves as 0 and 1.
        // RGB, which had none, stays without one. With -x below, every page gets its place in the
        // sequence.
        QTest::newRow("inputs renumbered") << "IN RGB IN OUT" << 0 << "" << "pages=0/0,none,1/0";
        QTest::newRow("page-in-sequence") << "-x IN RGB OUT" << 0 << "" << "pages=0/0,1/0";
        QTest::newRow("bias") << "-b IN IN OUT" << 0 << "" << "widths=40";
        QTest::newRow("bias not monochrome") << "-b RGB IN OUT" << 1 << "Bias image must be monochrome" << "";
        QTest::newRow("bias in tiles") << "-b TILED IN OUT" << 1 << "Bias image must be organized in strips" << "";
        QTest::newRow("two bias images") << "-b IN -b IN IN OUT" << 1 << "Only 1 bias image may be specified" << "";
        QTest::newRow("bias with tiles") << "-b IN -t IN OUT" << 1 << "Cannot handle tiled configuration w/bias image" << "";
        QTest::newRow("unreadable strip") << "-c lzw CORRUPT OUT" << 1 << "Error, can't read strip 3" << "";
        QTest::newRow("ignore read errors") << "-i -c lzw CORRUPT OUT" << 0 << "" << "widths=40";
        QTest::newRow("sub-directory offset") << "-o 99999 IN OUT" << 1 << "Error, setting subdirectory at 99999" << "";
        QTest::newRow("missing input") << "absent.tif OUT" << 1 << "absent.tif" << "";
        // clang-format on
    }

    void options()
    {
        QFETCH(QString, args);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, checks);
        // Removing the output first keeps a failed run from passing its checks on a file left by
        // the previous row.
        QFile::remove(files["OUT"]);
        const QString append = dir.filePath("append.tif");
        QFile::remove(append);
        // APPEND starts from a fresh single-image copy of IN on every row.
        QVERIFY(QFile::copy(files["IN"], append));
        QStringList argv;
        for (const QString &arg : args.split(' ')) {
            // The part of an argument before ',' or ';' is looked up. "MULTI,2,0" becomes the path
            // of multi.tif followed by ",2,0", and unknown words pass through unchanged.
            const QString name = arg.section(QRegularExpression("[,;]"), 0, 0);
            argv << (name == "APPEND"       ? append
                     : files.contains(name) ? files[name] + arg.mid(name.size())
                                            : arg);
        }
        QProcess p;
        p.start(KORVEX_TIFFCP_PATH, argv);
        QVERIFY(p.waitForFinished(30000));
        // Standard output and standard error are merged, so the expected text may come from
        // either.
        const QString output = p.readAllStandardOutput() + p.readAllStandardError();
        // A crash fails the row even if the exit code happens to match.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == status, qPrintable(output));
        QVERIFY2(output.contains(text), qPrintable(output));
        for (const QString &check : checks.split(' ', Qt::SkipEmptyParts)) {
            expect(check.section('=', 0, 0), check.section('=', 1),
                   args.contains("APPEND") ? append : files["OUT"]);
            // A failed comparison inside expect() only returns from expect(), so the loop stops
            // here to report the first failure.
            if (QTest::currentTestFailed())
                return;
        }
    }
};

QTEST_APPLESS_MAIN(TestTiffcpCli)
#include "tst_tiffcpcli.moc"
