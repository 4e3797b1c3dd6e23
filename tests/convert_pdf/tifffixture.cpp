/*
 * Writes test TIFF files with libtiff and builds their pixel buffers. writeTiff sets each page's
 * tags, writes its data through one of three writers (contiguous strips, one plane per sample, or
 * tiles) and closes one directory per page. gradient, bilevelPattern and pack produce data in the
 * contiguous, row-packed layout that TiffPage expects, which the writers then slice or split.
 */
#include "tifffixture.h"

#include <algorithm>
#include <cstring>

namespace
{

size_t rowBytes(const TiffPage &page, uint16_t samplesPerRow)
{
    // Bits are rounded up to whole bytes: width 10 at 1 bit and 1 sample gives 2 bytes.
    return (size_t(page.width) * page.bits * samplesPerRow + 7) / 8;
}

bool writeStrips(TIFF *tif, const TiffPage &page)
{
    size_t row = rowBytes(page, page.samples);
    // The last strip may be shorter: length 50 with 16 rows per strip gives strips of 16, 16, 16
    // and 2 rows.
    for (uint32_t y = 0; y < page.length; y += page.rowsPerStrip) {
        uint32_t rows = std::min(page.rowsPerStrip, page.length - y);
        // Row y of sample 0 gives the strip index; the data offset is y whole rows into the packed
        // buffer.
        if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, 0),
                                  const_cast<uint8_t *>(page.data.data()) + y * row,
                                  tmsize_t(rows * row)) < 0)
            return false;
    }
    return true;
}

// Separate planes: the contiguous test data is split into one plane per sample (8 bits).
bool writeSeparate(TIFF *tif, const TiffPage &page)
{
    // One strip-sized buffer is reused for every strip of every plane, which holds only for 8-bit
    // samples.
    std::vector<uint8_t> plane(size_t(page.width) * page.rowsPerStrip);
    for (uint16_t s = 0; s < page.samples; s++) {
        for (uint32_t y = 0; y < page.length; y += page.rowsPerStrip) {
            uint32_t rows = std::min(page.rowsPerStrip, page.length - y);
            for (size_t i = 0; i < size_t(rows) * page.width; i++)
                plane[i] = page.data[(size_t(y) * page.width + i) * page.samples + s];
            if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, s), plane.data(),
                                      tmsize_t(size_t(rows) * page.width)) < 0)
                return false;
        }
    }
    return true;
}

bool writeTiles(TIFF *tif, const TiffPage &page)
{
    size_t pixelBits = size_t(page.bits) * page.samples;
    size_t row = rowBytes(page, page.samples);
    // libtiff sizes the buffer; refilling it with zeros for each tile leaves zeros beyond the
    // image edges.
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    for (uint32_t ty = 0; ty < page.length; ty += page.tileLength) {
        for (uint32_t tx = 0; tx < page.width; tx += page.tileWidth) {
            std::fill(tile.begin(), tile.end(), 0);
            // Bytes in one row of a tile, rounded up like a strip row.
            size_t tileRow = (page.tileWidth * pixelBits + 7) / 8;
            for (uint32_t y = 0; y < page.tileLength && ty + y < page.length; y++) {
                // Edge tiles copy only the pixels that exist: width 100 with 64-wide tiles gives
                // 36 columns at tx 64.
                uint32_t cols = std::min(page.tileWidth, page.width - tx);
                // Byte-aligned tiles only: tx * pixelBits is a multiple of 8 in the tests.
                memcpy(tile.data() + y * tileRow,
                       page.data.data() + (ty + y) * row + tx * pixelBits / 8,
                       (cols * pixelBits + 7) / 8);
            }
            if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                return false;
        }
    }
    return true;
}

} // namespace

bool writeTiff(const QString &path, const std::vector<TiffPage> &pages)
{
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (const TiffPage &page : pages) {
        // These tags must be set for each page before its data, since libtiff derives the strip or
        // tile layout from them.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
        // A resolution of 0 leaves all three resolution tags out.
        if (page.resolution > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.resolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, page.resolution);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
        }
        if (page.orientation)
            TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
        if (page.tileWidth) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileLength);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip);
        }
        // Called after the standard tags, so a later TIFFSetField can replace any of them, and
        // before any data is written.
        if (page.extraTags)
            page.extraTags(tif);
        if (page.tileWidth)
            ok = writeTiles(tif, page);
        else if (page.planar == PLANARCONFIG_SEPARATE)
            ok = writeSeparate(tif, page);
        else
            ok = writeStrips(tif, page);
        // TIFFWriteDirectory finishes the page; any failure stops the loop and the remaining pages
        // are not written.
        if (!ok || !TIFFWriteDirectory(tif)) {
            ok = false;
            break;
        }
    }
    // The file is closed whether or not writing succeeded.
    TIFFClose(tif);
    return ok;
}

std::vector<uint8_t> gradient(uint32_t width, uint32_t length, uint16_t samples)
{
    std::vector<uint8_t> data(size_t(width) * length * samples);
    for (uint32_t y = 0; y < length; y++)
        for (uint32_t x = 0; x < width; x++)
            for (uint16_t s = 0; s < samples; s++) {
                // Sample 0 ramps along x, sample 1 along y, sample 2 along the diagonal, repeating
                // from sample 3; width 256 at x 128 gives 128.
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
    size_t row = (size_t(width) * bits + 7) / 8;
    // Rows start on byte boundaries, and padding bits at the end of a row stay 0.
    std::vector<uint8_t> data(row * length, 0);
    for (uint32_t y = 0; y < length; y++)
        for (uint32_t x = 0; x < width; x++) {
            size_t bit = size_t(x) * bits;
            // Pixels are stored most significant bits first: at 2 bits, pixel 1 has bit offset 2
            // and shift 4, so it fills bits 5 and 4 of byte 0.
            data[y * row + bit / 8] |=
                uint8_t(values[size_t(y) * width + x] << (8 - bits - bit % 8));
        }
    return data;
}
