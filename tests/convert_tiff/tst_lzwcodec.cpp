// The LZW strip coders: the compressor makes the same bytes as libtiff for the same strip,
// the decompressor gives back what libtiff compressed and refuses what it cannot decode.

#include "lzwdecoder.h"
#include "lzwencoder.h"

#include <QTemporaryDir>
#include <QtTest>
#include <random>
#include <tiffio.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// The LZW strip libtiff writes for data as one row of 8-bit gray samples.
Bytes libtiffLzw(const QString &path, const Bytes &data)
{
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(data.size()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const bool written = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t *>(data.data()),
                                               tmsize_t(data.size())) >= 0;
    TIFFClose(tif);
    Bytes raw;
    tif = written ? TIFFOpen(path.toLocal8Bit().constData(), "r") : nullptr;
    if (!tif)
        return raw;
    raw.resize(size_t(TIFFGetStrileByteCount(tif, 0)));
    if (TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size())) != tmsize_t(raw.size()))
        raw.clear();
    TIFFClose(tif);
    return raw;
}

// Scanner-like rows: flat paper with a little noise, text runs, a gradient block.
Bytes scannedRows(size_t size, unsigned noise)
{
    Bytes data(size);
    std::mt19937 random(7);
    for (size_t i = 0; i < size; i++) {
        const size_t x = i % 7440, y = i / 7440;
        int v = (y / 40) % 2 && (x / 33) % 3 ? 40 : 240;
        if (y % 200 > 150)
            v = int((x + y) % 256);
        data[i] = uint8_t(v + int(random() % (2 * noise + 1)) - int(noise));
    }
    return data;
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class TestLzwCodec : public QObject
{
    Q_OBJECT

private slots:
    void encoderMatchesLibtiff_data() { strips(); }
    void encoderMatchesLibtiff()
    {
        QFETCH(Bytes, data);
        QTemporaryDir dir;
        const Bytes expected = libtiffLzw(dir.filePath("strip.tif"), data);
        QVERIFY(!expected.empty());
        Bytes ours;
        LzwEncoder::encode(data.data(), data.size(), ours);
        QCOMPARE(ours.size(), expected.size());
        QVERIFY(ours == expected);
    }

    void decoderReadsLibtiff_data() { strips(); }
    void decoderReadsLibtiff()
    {
        QFETCH(Bytes, data);
        QTemporaryDir dir;
        const Bytes encoded = libtiffLzw(dir.filePath("strip.tif"), data);
        QVERIFY(!encoded.empty());
        Bytes decoded(data.size(), 0x55);
        QVERIFY(LzwDecoder::decode(encoded.data(), encoded.size(), decoded.data(), decoded.size()));
        QVERIFY(decoded == data);
    }

    // Whatever cannot be decoded exactly is refused, never read or written out of bounds.
    void decoderRefuses()
    {
        const Bytes data = scannedRows(7440 * 4, 2);
        Bytes encoded;
        LzwEncoder::encode(data.data(), data.size(), encoded);
        Bytes out(data.size() + 1);
        QVERIFY(!LzwDecoder::decode(encoded.data(), encoded.size(), out.data(), data.size() - 1));
        QVERIFY(!LzwDecoder::decode(encoded.data(), encoded.size(), out.data(), data.size() + 1));
        QVERIFY(!LzwDecoder::decode(encoded.data(), encoded.size() / 2, out.data(), data.size()));
        QVERIFY(!LzwDecoder::decode(encoded.data(), 1, out.data(), data.size()));
        // The least-significant-first variant starts differently.
        const Bytes lsbFirst{0x00, 0x01, 0x0a, 0x14};
        QVERIFY(!LzwDecoder::decode(lsbFirst.data(), lsbFirst.size(), out.data(), 3));
        // A code beyond the table, right after the first literal.
        const Bytes beyond{0x80, 0x08, 0x7f, 0xf0, 0x00};
        QVERIFY(!LzwDecoder::decode(beyond.data(), beyond.size(), out.data(), 4));
        std::mt19937 random(3);
        for (int i = 0; i < 200; i++) {
            Bytes damaged = encoded;
            damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
            damaged[0] = 0x80;
            LzwDecoder::decode(damaged.data(), damaged.size(), out.data(), data.size());
        }
    }

private:
    void strips()
    {
        QTest::addColumn<Bytes>("data");
        std::mt19937 random(1);
        Bytes noise(300000);
        for (uint8_t &b : noise)
            b = uint8_t(random());
        Bytes ramp(200000);
        for (size_t i = 0; i < ramp.size(); i++)
            ramp[i] = uint8_t(i * 7 + i / 256);
        // Long enough to fill the table many times and cross the ratio checks.
        QTest::newRow("one byte") << Bytes{42};
        QTest::newRow("two bytes") << Bytes{1, 1};
        QTest::newRow("constant") << Bytes(100000, 0xff);
        QTest::newRow("random") << noise;
        QTest::newRow("ramp") << ramp;
        QTest::newRow("scanned, little noise") << scannedRows(7440 * 16, 1);
        QTest::newRow("scanned, noisy") << scannedRows(7440 * 16, 3);
        // Past 8 MiB the ratio is computed another way.
        QTest::newRow("scanned, whole page") << scannedRows(7440 * 1200, 2);
    }
};

QTEST_APPLESS_MAIN(TestLzwCodec)
#include "tst_lzwcodec.moc"
