#pragma once

#include <cstddef>
#include <cstdint>

// A page held in memory until its height is known (unknown-height and three-pass pages).
// Rows are rowBytes wide; the buffer grows by 256 rows (by 16 MiB for rows over 64 KiB) and
// new rows are zero-filled.
class PageImage
{
public:
    explicit PageImage(size_t rowBytes) : width(rowBytes) {}
    ~PageImage();
    PageImage(const PageImage &) = delete;
    PageImage &operator=(const PageImage &) = delete;

    // Stores length bytes from data, the first at byte position pos and each next one stride
    // bytes further on; false when the buffer could not grow.
    bool put(size_t pos, const uint8_t *data, size_t length, size_t stride);

    // Rows completed so far, counted from the furthest byte stored.
    int rows() const { return width ? int(extent / width) : 0; }
    uint8_t *data() { return buffer; }
    size_t rowBytes() const { return width; }

private:
    bool reserve(size_t bytes);

    size_t width;
    uint8_t *buffer = nullptr;
    size_t allocatedRows = 0;
    size_t extent = 0;
};
