#pragma once
// Test fixtures for the TIFF engine: writes TIFF files from a known pixel pattern and reads
// any strip or tile layout back into one interleaved raster, all through libtiff.

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <tiffio.h>

// One image to write.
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

// Interleaved raster of a page: rows of ceil(width * spp * bits / 8) bytes, pad bits zero.
QByteArray pattern(const TestPage &page);

// Writes the pages as one file; mode as for TIFFOpen ("w", "wb", "wl"). False on failure.
bool writeTiff(const QString &path, const QList<TestPage> &pages, const char *mode = "w");

// Decodes the current directory into an interleaved raster; empty on failure.
QByteArray readRaster(TIFF *tif);

// Opens a file for reading with libtiff messages silenced.
TIFF *openQuiet(const QString &path);

// Number of directories in the file, -1 when it cannot be opened.
int directoryCount(const QString &path);

// Peak signal-to-noise ratio of two rasters of 8-bit samples, in dB.
double psnr(const QByteArray &a, const QByteArray &b);
