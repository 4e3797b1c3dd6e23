/*
 * libpng reports through callbacks. onError records the message and jumps back to the setjmp armed
 * by the running writeHeader, writeRow or writeTrailer. onWrite and onFlush send bytes to the FILE
 * and mark write failures. failure turns what was recorded into a status.
 */
#include "pngwriter.h"

#include <cstring>

PngWriter::~PngWriter()
{
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
}

void PngWriter::onError(png_structp png, png_const_charp message)
{
    static_cast<PngWriter *>(png_get_error_ptr(png))->lastError = message ? message : "";
    png_longjmp(png, 1);
}

void PngWriter::onWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto *self = static_cast<PngWriter *>(png_get_io_ptr(png));
    if (fwrite(data, 1, length, self->file) != length) {
        self->writeFailed = true;
        png_error(png, "Write Error");
    }
}

void PngWriter::onFlush(png_structp png)
{
    auto *self = static_cast<PngWriter *>(png_get_io_ptr(png));
    if (fflush(self->file) != 0) {
        self->writeFailed = true;
        png_error(png, "Write Error");
    }
}

// Status of the error that libpng just reported.
int PngWriter::failure() const
{
    if (writeFailed)
        return 11;
    // A message that mentions memory, in any case, counts as out of memory (10); a failed write or
    // flush is 11; anything else is 9.
    if (strcasestr(lastError.c_str(), "memory"))
        return 10;
    return 9;
}

int PngWriter::writeHeader()
{
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, onError, nullptr);
    if (!png) {
        fprintf(stderr, "png_create_write_struct failed\n");
        return 10;
    }
    info = png_create_info_struct(png);
    if (!info) {
        fprintf(stderr, "png_create_info_struct failed\n");
        return 10;
    }
    // Each method arms its own setjmp, because the jump must land in a frame that is still
    // running.
    if (setjmp(png_jmpbuf(png)))
        return failure();
    png_set_write_fn(png, this, onWrite, onFlush);
    png_set_IHDR(png, info, png_uint_32(format.pixels), png_uint_32(height), format.depth,
                 format.color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Dots per inch to pixels per metre: 300 dpi gives 11811.
    const png_uint_32 ppm = png_uint_32(format.resolution * 39.3700787401575);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    return 0;
}

int PngWriter::writeRow(uint8_t *row)
{
    if (format.depth == 1) {
        // SANE marks black with 1, PNG gray with 0.
        for (int i = 0; i < format.rowBytes; ++i)
            row[i] = uint8_t(~row[i]);
    }
    // Inversion and byte swapping change the caller's buffer; the tap has already seen the row in
    // SANE polarity and host byte order.
    toBigEndian16(row);
    if (setjmp(png_jmpbuf(png)))
        return failure();
    png_write_row(png, row);
    return 0;
}

int PngWriter::writeTrailer()
{
    if (setjmp(png_jmpbuf(png)))
        return failure();
    png_write_end(png, info);
    // Data still buffered in the stream is flushed here, so a late write error still gives 11.
    return fflush(file) == 0 && !ferror(file) ? 0 : 11;
}
