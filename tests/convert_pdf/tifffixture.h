#pragma once
// Test fixtures: TIFF pages written with libtiff from pixel buffers made by the tests.

#include <tiffio.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// One page image: its pixel data in libtiff's layout (contiguous, rows packed) and tags.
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

// Writes the pages into one TIFF; returns false with a test failure message on error.
bool writeTiff(const QString &path, const std::vector<TiffPage> &pages);

// Pixel patterns: a smooth two-way gradient and a bilevel pattern of blocks and lines.
std::vector<uint8_t> gradient(uint32_t width, uint32_t length, uint16_t samples);
std::vector<uint8_t> bilevelPattern(uint32_t width, uint32_t length);
// Packs 8-bit values (each below 2^bits) into rows of the given bit depth.
std::vector<uint8_t> pack(const std::vector<uint8_t> &values, uint32_t width, uint32_t length,
                          uint16_t bits);
