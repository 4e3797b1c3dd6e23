/*
 * Writes and reads test TIFF files through libtiff. For each page, the tags are set first, then an
 * optional callback adds its own tags. The page's interleaved, byte-padded raster is then cut into
 * strips or tiles, with one sample plane per chunk when the page is planar. Reading runs the same
 * chunk walk in reverse to rebuild that raster. Further helpers build pixel data from positions
 * and compare rasters by peak signal-to-noise ratio.
 */
#include "tifffixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{

uint64_t rowBytes(uint32_t width, uint16_t spp, uint16_t bits)
{
    // Gives the bytes per row, rounding the bit count up. Width 10 with 1 sample of 1 bit gives 2,
    // and width 3 with 3 samples of 8 bits gives 9.
    return (uint64_t(width) * spp * bits + 7) / 8;
}

struct Layout {
    uint32_t width, length;
    uint16_t spp, bits, planar;
    bool tiled;
    uint32_t chunkWidth, chunkLength; // tile size, or width and rows per strip
};

Layout layoutOf(TIFF *tif)
{
    // The struct is value-initialised, so a tag that is absent and has no default leaves 0.
    Layout l{};
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    if (l.spp == 1)
        l.planar = PLANARCONFIG_CONTIG; // one plane either way
    l.tiled = TIFFIsTiled(tif);
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.chunkWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.chunkLength);
    } else {
        l.chunkWidth = l.width;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.chunkLength);
        // The default rows per strip can exceed the image, so it is clamped and a single strip
        // then covers exactly the image length.
        if (l.chunkLength > l.length)
            l.chunkLength = l.length;
    }
    return l;
}

// Moves the pixels of one chunk (strip or tile of one plane) between raster and chunk.
void transfer(const Layout &l, uint8_t *raster, uint8_t *chunk, uint32_t x0, uint32_t y0,
              uint16_t plane, bool toChunk)
{
    const uint64_t stride = rowBytes(l.width, l.spp, l.bits);
    // The last row of chunks can be short: a length of 10 with 4-row chunks leaves 2 rows at y0 8.
    const uint32_t rows = std::min(l.chunkLength, l.length - y0);
    // Contiguous data is copied in row slices. offset is x0's byte position, and count clips a
    // tile that runs past the right edge. With width 100, 64-wide tiles and 3 samples of 8 bits,
    // the stride is 300, the offset 192 and the count min(192, 108) = 108.
    if (l.planar == PLANARCONFIG_CONTIG) {
        const uint64_t chunkRow = rowBytes(l.chunkWidth, l.spp, l.bits);
        const uint64_t offset = uint64_t(x0) * l.spp * l.bits / 8;
        const uint64_t count = std::min(chunkRow, stride - offset);
        for (uint32_t r = 0; r < rows; r++) {
            uint8_t *a = raster + (y0 + r) * stride + offset, *b = chunk + r * chunkRow;
            toChunk ? std::memcpy(b, a, count) : std::memcpy(a, b, count);
        }
        return;
    }
    // Separate planes are copied one sample at a time, so bits must be a multiple of 8 here. plane
    // picks the sample inside each interleaved pixel.
    const uint32_t bytes = l.bits / 8;
    const uint32_t cols = std::min(l.chunkWidth, l.width - x0);
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t x = 0; x < cols; x++) {
            uint8_t *a = raster + (y0 + r) * stride + (uint64_t(x0 + x) * l.spp + plane) * bytes;
            // Plane chunks keep chunkWidth samples per row, even where cols is shorter at the
            // right edge.
            uint8_t *b = chunk + (uint64_t(r) * l.chunkWidth + x) * bytes;
            toChunk ? std::memcpy(b, a, bytes) : std::memcpy(a, b, bytes);
        }
}

// Calls f(x0, y0, plane, index) for every chunk of the image.
template <typename F> void forEachChunk(TIFF *tif, const Layout &l, F f)
{
    // Walks plane by plane, then through the rows of chunks from the top, left to right in each
    // row. libtiff computes the chunk index for each position.
    const uint16_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.spp : 1;
    for (uint16_t p = 0; p < planes; p++)
        for (uint32_t y = 0; y < l.length; y += l.chunkLength)
            for (uint32_t x = 0; x < l.width; x += l.chunkWidth)
                f(x, y, p,
                  l.tiled ? TIFFComputeTile(tif, x, y, 0, p) : TIFFComputeStrip(tif, y, p));
}

// The tags every page sets, in one shape for both page kinds.
struct Shape {
    uint32_t width, length;
    uint16_t spp, bits, planar, compression, photometric;
    uint32_t rowsPerStrip, tileWidth, tileLength;
};

void setShape(TIFF *tif, const Shape &s)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.length);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    // A non-zero tile width makes the page tiled; otherwise it is written in strips of
    // rowsPerStrip rows.
    if (s.tileWidth) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileLength);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
    }
}

// Writes an interleaved raster into the strips or tiles of the current directory, whose
// tags are all set, and closes the directory.
bool writeDirectory(TIFF *tif, const uint8_t *raster)
{
    const Layout l = layoutOf(tif);
    // One buffer of the full chunk size serves every chunk, and a size of 0 or less fails the page
    // before anything is written.
    const tmsize_t chunkSize = l.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (chunkSize <= 0)
        return false;
    std::vector<uint8_t> chunk(static_cast<size_t>(chunkSize));
    bool ok = true;
    forEachChunk(tif, l, [&](uint32_t x, uint32_t y, uint16_t plane, uint32_t index) {
        // The buffer is cleared for each chunk, so the padding of an edge tile is zero and not
        // left over from the previous chunk.
        std::fill(chunk.begin(), chunk.end(), 0);
        transfer(l, const_cast<uint8_t *>(raster), chunk.data(), x, y, plane, true);
        if (l.tiled)
            ok = ok && TIFFWriteEncodedTile(tif, index, chunk.data(), chunkSize) >= 0;
        else
            ok = ok && TIFFWriteEncodedStrip(
                           tif, index, chunk.data(),
                           TIFFVStripSize(tif, std::min(l.chunkLength, l.length - y))) >= 0;
    });
    // The directory is written even when a chunk failed, and either failure makes the result
    // false.
    return TIFFWriteDirectory(tif) && ok;
}

// Drops every libtiff message it is handed.
int quietHandler(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

} // namespace

QByteArray pattern(const TestPage &page)
{
    const uint64_t stride = rowBytes(page.width, page.spp, page.bits);
    // Each row is padded to whole bytes, as rowBytes computes.
    QByteArray raster(int(stride * page.length), '\0');
    const uint64_t usedBits = uint64_t(page.width) * page.spp * page.bits;
    for (uint32_t y = 0; y < page.length; y++) {
        uint8_t *row = reinterpret_cast<uint8_t *>(raster.data()) + y * stride;
        for (uint64_t i = 0; i < stride; i++)
            row[i] =
                page.smooth
                    ? uint8_t((i / page.spp + 2 * y + page.seed * 13 + i % page.spp * 60) & 0xff)
                    : uint8_t((i * 7 + y * 31 + page.seed * 13 + (i * y >> 3)) & 0xff);
        // The unused low bits of the last byte are cleared. Width 10 at 1 bit leaves 6 spare bits,
        // so the mask 0xff << 6 keeps the top 2.
        if (usedBits % 8)
            row[stride - 1] &= uint8_t(0xff << (8 - usedBits % 8));
    }
    return raster;
}

bool writeTiff(const QString &path, const std::vector<TiffPage> &pages, const char *mode)
{
    // mode is passed straight to TIFFOpen, so the caller chooses whether to write a new file or
    // append to one.
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), mode);
    if (!tif)
        return false;
    bool ok = true;
    for (const TiffPage &p : pages) {
        setShape(tif, {p.width, p.length, p.samples, p.bits, p.planar, p.compression, p.photometric,
                       p.rowsPerStrip, p.tileWidth, p.tileLength});
        // Resolution and orientation tags are set only when their value is non-zero.
        if (p.resolution > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.resolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.resolution);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
        }
        if (p.orientation)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
        if (p.extraTags)
            p.extraTags(tif);
        // A page with less data than its raster fails before any chunk is copied and ends the
        // loop. Earlier pages are already written, and the file is still closed.
        ok = p.data.size() >= rowBytes(p.width, p.samples, p.bits) * p.length &&
             writeDirectory(tif, p.data.data());
        if (!ok)
            break;
    }
    TIFFClose(tif);
    return ok;
}

bool writeTiff(const QString &path, const QList<TestPage> &pages, const char *mode)
{
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), mode);
    if (!tif)
        return false;
    bool ok = true;
    // A failed page does not end this loop: later pages still have their tags set, but
    // writeDirectory is skipped for them.
    for (const TestPage &p : pages) {
        setShape(tif, {p.width, p.length, p.spp, p.bits, p.planar, p.compression, p.photometric,
                       p.rowsPerStrip, p.tileWidth, p.tileLength});
        if (p.setTags)
            p.setTags(tif);
        const QByteArray raster = pattern(p);
        ok = ok && writeDirectory(tif, reinterpret_cast<const uint8_t *>(raster.constData()));
    }
    TIFFClose(tif);
    return ok;
}

std::vector<uint8_t> gradient(uint32_t width, uint32_t length, uint16_t samples)
{
    std::vector<uint8_t> data(size_t(width) * length * samples);
    for (uint32_t y = 0; y < length; y++)
        for (uint32_t x = 0; x < width; x++)
            for (uint16_t s = 0; s < samples; s++) {
                // Channels cycle through a horizontal, a vertical and a diagonal ramp from 0 to
                // 255, so width and length must be at least 2. With width 256, x 128 gives 128 *
                // 255 / 255 = 128 in sample 0.
                uint32_t v = s % 3 == 0   ? x * 255 / (width - 1)
                             : s % 3 == 1 ? y * 255 / (length - 1)
                                          : (x + y) * 255 / (width + length - 2);
                data[(size_t(y) * width + x) * samples + s] = uint8_t(v);
            }
    return data;
}

std::vector<uint8_t> bilevelPattern(uint32_t width, uint32_t length)
{
    std::vector<uint8_t> values(size_t(width) * length);
    for (uint32_t y = 0; y < length; y++)
        for (uint32_t x = 0; x < width; x++)
            values[size_t(y) * width + x] = ((x / 8 + y / 8) % 2 == 0 || x == y) ? 1 : 0;
    return pack(values, width, length, 1);
}

std::vector<uint8_t> pack(const std::vector<uint8_t> &values, uint32_t width, uint32_t length,
                          uint16_t bits)
{
    // Packs values most significant bit first, with each row starting on a new byte. At 4 bits, x
    // 3 starts at bit 12, so byte 1 gets its value shifted by 8 - 4 - 4 = 0, into the low nibble.
    // Each value must fit in bits.
    size_t row = (size_t(width) * bits + 7) / 8;
    std::vector<uint8_t> data(row * length, 0);
    for (uint32_t y = 0; y < length; y++)
        for (uint32_t x = 0; x < width; x++) {
            size_t bit = size_t(x) * bits;
            data[y * row + bit / 8] |=
                uint8_t(values[size_t(y) * width + x] << (8 - bits - bit % 8));
        }
    return data;
}

QByteArray readRaster(TIFF *tif)
{
    const Layout l = layoutOf(tif);
    // The result has the same interleaved, byte-padded layout that writing takes, so a read-back
    // can be compared byte for byte with the written raster.
    QByteArray raster(int(rowBytes(l.width, l.spp, l.bits) * l.length), '\0');
    const tmsize_t chunkSize = l.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    // The buffer holds at least one byte so data() has room even when the chunk size is 0, in
    // which case ok starts false.
    std::vector<uint8_t> chunk(size_t(std::max<tmsize_t>(chunkSize, 1)));
    bool ok = chunkSize > 0;
    forEachChunk(tif, l, [&](uint32_t x, uint32_t y, uint16_t plane, uint32_t index) {
        const tmsize_t n = l.tiled ? TIFFReadEncodedTile(tif, index, chunk.data(), chunkSize)
                                   : TIFFReadEncodedStrip(tif, index, chunk.data(), chunkSize);
        // A failed read is recorded, but its chunk is still copied in; any failure makes the whole
        // result empty.
        ok = ok && n >= 0;
        transfer(l, reinterpret_cast<uint8_t *>(raster.data()), chunk.data(), x, y, plane, false);
    });
    return ok ? raster : QByteArray();
}

TIFF *openQuiet(const QString &path)
{
    // The quiet handlers are attached to this one handle through the open options, and the options
    // are freed once the open has been tried.
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
    TIFF *tif = TIFFOpenExt(path.toLocal8Bit().constData(), "r", opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Returns -1 when the file cannot be opened, so that case is told apart from any count.
int directoryCount(const QString &path)
{
    TIFF *tif = openQuiet(path);
    if (!tif)
        return -1;
    const int n = int(TIFFNumberOfDirectories(tif));
    TIFFClose(tif);
    return n;
}

double psnr(const QByteArray &a, const QByteArray &b)
{
    // Different sizes or empty input give 0, the same score as the worst possible match.
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (int i = 0; i < a.size(); i++) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    const double mse = sum / a.size();
    // Identical inputs return 99 instead of an infinite value. An mse of 1 gives 10 *
    // log10(65025), about 48.1.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}
