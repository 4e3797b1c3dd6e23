/*
 * One realloc-grown buffer that put can fill at any byte position, so each pass of a three-pass
 * page can write every third byte.
 */
#include "pageimage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

PageImage::~PageImage()
{
    free(buffer);
}

bool PageImage::reserve(size_t bytes)
{
    if (bytes <= allocatedRows * width)
        return true;
    // 256 rows at a time, fewer for very long rows: the buffer grows only as data arrives.
    const size_t step = std::max<size_t>(1, std::min<size_t>(256, (16u << 20) / width));
    // Example: width 3000 gives a step of 256 rows; width 100000 gives 16 MiB / 100000 = 167 rows.
    size_t newRows = allocatedRows;
    while (newRows * width < bytes)
        newRows += step;
    auto *grown = static_cast<uint8_t *>(realloc(buffer, newRows * width));
    if (!grown) {
        fprintf(stderr, "%s: can't allocate image buffer (%dx%d)\n", "korvex", int(width),
                int(newRows));
        return false;
    }
    // New rows start as zeros, so samples that no pass has reached yet read as 0.
    memset(grown + allocatedRows * width, 0, (newRows - allocatedRows) * width);
    buffer = grown;
    allocatedRows = newRows;
    return true;
}

bool PageImage::put(size_t pos, const uint8_t *data, size_t length, size_t stride)
{
    if (length == 0)
        return true;
    // One past the last byte written: pos 2, length 4, stride 3 touches 2, 5, 8 and 11, so end is
    // 12.
    const size_t end = pos + (length - 1) * stride + 1;
    if (!reserve(end))
        return false;
    if (stride == 1) {
        memcpy(buffer + pos, data, length);
    } else {
        for (size_t i = 0; i < length; ++i)
            buffer[pos + i * stride] = data[i];
    }
    if (end > extent)
        extent = end;
    return true;
}
