#include "tiffwriter.h"

#include "frame.h"

#include <cstdarg>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Errors of a page file go to standard error; warnings (such as the note about the Deflate
// codec identifier) are not of interest to the user.
int on_tiff_error(TIFF *, void *, const char *module, const char *fmt, va_list ap)
{
    fprintf(stderr, "%s: ", module ? module : "libtiff");
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    return 1;
}

int on_tiff_warning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// libtiff's file access on the descriptor of the writer's stream; the stream stays the
// caller's to close.
int descriptor(thandle_t h)
{
    return fileno(static_cast<FILE *>(h));
}

tmsize_t read_proc(thandle_t h, void *buf, tmsize_t size)
{
    return read(descriptor(h), buf, size_t(size));
}

tmsize_t write_proc(thandle_t h, void *buf, tmsize_t size)
{
    return write(descriptor(h), buf, size_t(size));
}

toff_t seek_proc(thandle_t h, toff_t off, int whence)
{
    return toff_t(lseek(descriptor(h), off_t(off), whence));
}

int close_proc(thandle_t)
{
    return 0;
}

toff_t size_proc(thandle_t h)
{
    struct stat st;
    return fstat(descriptor(h), &st) == 0 ? toff_t(st.st_size) : 0;
}

int map_proc(thandle_t, void **, toff_t *)
{
    return 0;
}

void unmap_proc(thandle_t, void *, toff_t) {}
} // namespace

TiffWriter::TiffWriter(FILE *file, const char *name, bool multiPage)
    : PageWriter(file), multiPage(multiPage)
{
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_tiff_error, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_tiff_warning, nullptr);
    tif = TIFFClientOpenExt(name, "w", file, read_proc, write_proc, seek_proc, close_proc,
                            size_proc, map_proc, unmap_proc, opts);
    TIFFOpenOptionsFree(opts);
}

TiffWriter::~TiffWriter()
{
    if (tif)
        TIFFClose(tif);
}

bool TiffWriter::accepts(int kind, int depth) const
{
    if (kind == kFrameIr)
        return depth == 1 || depth == 8 || depth == 16;
    if (kind == kFrameRgbi)
        return depth == 8 || depth == 16;
    return PageWriter::accepts(kind, depth);
}

int TiffWriter::writeHeader()
{
    // The tags are set with the first row: a page that brings no data adds no fields.
    started = false;
    next = 0;
    return tif ? 0 : 11;
}

// Tags of one page: geometry, sample layout, compression and resolution.
void TiffWriter::setFields()
{
    char date[20];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &local);
    TIFFSetField(tif, TIFFTAG_DATETIME, date);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(format.pixels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(format.depth));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    const bool single = format.kind == SANE_FRAME_GRAY || format.kind == kFrameIr;
    const uint16_t samples = format.depth == 1 ? 1 : uint16_t(format.channels);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (format.depth == 1)
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    else
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, single ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    if (format.kind == kFrameRgbi && samples == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (format.depth == 1)
        TIFFSetField(tif, TIFFTAG_THRESHHOLDING, THRESHHOLD_BILEVEL);
    else if (single)
        TIFFSetField(tif, TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE);
    if (format.depth == 1) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 9);
    }
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(format.resolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(format.resolution));
    if (multiPage)
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(pageNumber), uint16_t(0));
}

int TiffWriter::writeRow(uint8_t *row)
{
    if (!started) {
        setFields();
        started = true;
    }
    return TIFFWriteScanline(tif, row, next++, 0) < 0 ? 11 : 0;
}

int TiffWriter::writeTrailer()
{
    // A page of a multi-page file closes its directory; a single page is written out whole.
    if (!multiPage)
        return TIFFFlush(tif) ? 0 : 11;
    if (!TIFFWriteDirectory(tif))
        return 11;
    complete = off_t(size_proc(file));
    return 0;
}

void TiffWriter::dropPage()
{
    if (!tif)
        return;
    // Released without the flush that would write the page's directory; its strips are cut off.
    TIFFCleanup(tif);
    tif = nullptr;
    if (ftruncate(fileno(file), complete) != 0)
        fprintf(stderr, "korvex: the last page could not be cut off a TIFF file\n");
}
