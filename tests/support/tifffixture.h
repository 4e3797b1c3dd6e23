#pragma once
// Test fixtures for the TIFF engines: writes TIFF files with libtiff, either from pixel
// buffers made by the tests or from a known pattern, and reads any strip or tile layout back
// into one interleaved raster.

#include <tiffio.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// One page image with its pixel data in libtiff's layout (interleaved, rows packed to whole
// bytes) and its tags.
struct TiffPage {
    uint32_t width = 0;
    uint32_t length = 0;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_LZW;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t rowsPerStrip = 16;
    uint32_t tileWidth = 0; // tiled when non-zero
    uint32_t tileLength = 0;
    float resolution = 72.0f; // 0: no resolution tags
    uint16_t resolutionUnit = RESUNIT_INCH;
    uint16_t orientation = 0; // 0: no tag
    std::vector<uint8_t> data;
    std::function<void(TIFF *)> extraTags; // further tags, set before the data is written
};

// One page whose pixels come from pattern(): only the shape and a seed are given.
struct TestPage {
    uint32_t width = 40;
    uint32_t length = 30;
    uint16_t spp = 1;
    uint16_t bits = 8;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint32_t rowsPerStrip = 1;
    uint32_t tileWidth = 0; // tiled when non-zero
    uint32_t tileLength = 0;
    int seed = 0;                        // varies the pattern
    bool smooth = false;                 // gradients instead of busy texture
    std::function<void(TIFF *)> setTags; // extra tags, set before the pixels
};

// Writes the pages as one file, one directory each; mode as for TIFFOpen ("w", "wb", "wl").
// False on failure.
bool writeTiff(const QString &path, const std::vector<TiffPage> &pages, const char *mode = "w");
bool writeTiff(const QString &path, const QList<TestPage> &pages, const char *mode = "w");

// Interleaved raster of a pattern page: rows of ceil(width * spp * bits / 8) bytes, pad bits
// zero.
QByteArray pattern(const TestPage &page);

// Pixel patterns: a smooth two-way gradient and a bilevel pattern of blocks and lines.
std::vector<uint8_t> gradient(uint32_t width, uint32_t length, uint16_t samples);
std::vector<uint8_t> bilevelPattern(uint32_t width, uint32_t length);
// Packs 8-bit values (each below 2^bits) into rows of the given bit depth.
std::vector<uint8_t> pack(const std::vector<uint8_t> &values, uint32_t width, uint32_t length,
                          uint16_t bits);

// Decodes the current directory into an interleaved raster; empty on failure.
QByteArray readRaster(TIFF *tif);

// Opens a file for reading with libtiff messages silenced.
TIFF *openQuiet(const QString &path);

// Number of directories in the file, -1 when it cannot be opened.
int directoryCount(const QString &path);

// Peak signal-to-noise ratio of two rasters of 8-bit samples, in dB.
double psnr(const QByteArray &a, const QByteArray &b);
