#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// Geometry and sample layout of one page as it reaches a writer.
struct PageFormat {
    bool color = false; // three samples per pixel
    int depth = 8;      // bits per sample: 1, 8 or 16
    int pixels = 0;     // pixels per line
    int rowBytes = 0;   // bytes per delivered row, samples in host byte order
    int resolution = 0; // dots per inch for the header
};

// Writes one page into an image file row by row. Rows arrive as the scanner delivers them;
// a page whose data ends early is padded so the file is always complete. Every step returns
// a scan status: 0 good, 9 encoder error, 10 out of memory, 11 the file could not be written.
// Whole rows are encoded straight from the caller's buffer, which a writer may change in place
// (16-bit samples are reordered there).
class PageWriter
{
public:
    virtual ~PageWriter() = default;

    int begin(const PageFormat &format, int height);
    int write(uint8_t *data, size_t length);
    int finish();

    static std::unique_ptr<PageWriter> create(int outputFormat, FILE *file);

protected:
    explicit PageWriter(FILE *file) : file(file) {}
    virtual int writeHeader() = 0;
    virtual int writeRow(uint8_t *row) = 0;
    virtual int writeTrailer() = 0;

    // Turns host-order 16-bit samples of a row into most-significant-byte-first order.
    void toBigEndian16(uint8_t *row) const;

    FILE *file;
    PageFormat format;
    int height = 0;

private:
    int emitRow();

    int rowsWritten = 0;
    std::vector<uint8_t> row;
    size_t filled = 0;
};
