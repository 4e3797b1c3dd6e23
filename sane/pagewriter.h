#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <functional>

// Sees the pixel rows of the pages of a writer as they are written (scanning thread), for
// work that can start before a page is complete. Any part may be left empty.
struct RowTap {
    std::function<void(int depth)> begun;                       // bits per sample
    std::function<void(const uint8_t *row, size_t bytes)> row; // pixel bytes, host order
    std::function<void(bool complete)> ended;                  // false: the page was dropped
};

// Geometry and sample layout of one page as it reaches a writer.
struct PageFormat {
    int kind = 0;       // SANE frame kind of the page (three-pass pages arrive as RGB)
    bool color = false; // three samples per pixel
    int channels = 1;   // samples per pixel
    int depth = 8;      // bits per sample: 1, 8 or 16
    int pixels = 0;     // pixels per line
    int rowBytes = 0;   // bytes per delivered row, samples in host byte order
    int resolution = 0; // dots per inch for the header

    // Bytes of a row that carry pixels; a delivered row may be longer (padding).
    size_t pixelBytes() const
    {
        return (size_t(pixels) * size_t(channels) * size_t(depth) + 7) / 8;
    }
};

// Writes pages into an image file row by row. Rows arrive as the scanner delivers them. A
// format whose header carries the height is begun with it and a page whose data ends early is
// padded, so the file is always complete; other formats are begun with -1 and take the rows
// that come. Every step returns a scan status: 0 good, 9 encoder error, 10 out of memory,
// 11 the file could not be written. Whole rows are encoded straight from the caller's buffer,
// which a writer may change in place (16-bit samples are reordered there).
class PageWriter
{
public:
    virtual ~PageWriter() = default;

    // Frame kinds and depths the format can hold (three-pass kinds stand for the whole page).
    virtual bool accepts(int kind, int depth) const;
    // True when the file's header carries the page height: a page of unknown height is then
    // held in memory until it is complete, and data beyond the announced height is dropped.
    virtual bool needsHeight() const { return true; }

    int begin(const PageFormat &format, int height);
    int write(uint8_t *data, size_t length);
    int finish();
    // Rows written to the page so far.
    int rows() const { return rowsWritten; }
    // Shows the rows to tap (not owned; may be nullptr) before the writer gets them.
    void setRowTap(const RowTap *tap) { rowTap = tap; }

protected:
    explicit PageWriter(FILE *file) : file(file) {}
    virtual int writeHeader() = 0;
    virtual int writeRow(uint8_t *row) = 0;
    virtual int writeTrailer() = 0;

    // Turns host-order 16-bit samples of a row into most-significant-byte-first order.
    void toBigEndian16(uint8_t *row) const;

    FILE *file;
    PageFormat format;
    int height = 0; // -1: rows are taken as they come

private:
    bool room() const { return height < 0 || rowsWritten < height; }
    int emitRow();

    // The row to the tap, then to the writer.
    int put(uint8_t *data);

    const RowTap *rowTap = nullptr;
    int rowsWritten = 0;
    std::vector<uint8_t> row;
    size_t filled = 0;
};
