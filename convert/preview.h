#pragma once
// Small JPEG previews of the page files the service writes, so that a client can show a
// thumbnail without fetching the whole page.

#include <QByteArray>

namespace Preview
{
// Bounds of the longer side a client may ask for, and the side used when it names none.
constexpr int minSize = 16;
constexpr int maxSize = 1024;
constexpr int defaultSize = 256;
// Larger pages are refused rather than decoded: sides in pixels, and pixels in all.
constexpr int maxSide = 1 << 20;
// (2^28: a 1200-dpi A4 page has about 2^27 pixels.)
constexpr qint64 maxPixels = qint64(1) << 28;

enum class Status {
    Done,
    // A kind of file or a layout of one the previewer does not read (tiles, palettes, a PDF
    // image that is neither JPEG nor Group 4...).
    Unsupported,
    // Cut short or damaged: the decoder stopped before the last row.
    Malformed,
    // Wider, taller or larger than the bounds above.
    TooLarge,
};

// Name of a status for log lines.
const char *statusName(Status status);

struct Image {
    int width = 0;
    int height = 0;
    // 1 (gray) or 3 (RGB)
    int channels = 0;
    QByteArray jpeg;
};

// Decodes a page file held in memory (PNM, PNG, JPEG or TIFF, told apart by their first bytes;
// 1, 8 and 16 bits, gray or RGB; the first page of a multi-page TIFF; the first image of a PDF
// the service wrote, JPEG or Group 4), scales it by area averaging so that its longer side is
// at most size pixels (never enlarged) and encodes the result as a baseline JPEG: gray pages
// stay gray, 1-bit pages become 8-bit gray. size must lie within minSize..maxSize.
Status make(const QByteArray &file, int size, Image &image);
} // namespace Preview
