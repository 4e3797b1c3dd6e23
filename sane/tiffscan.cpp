/*
 * Writes scanned pages straight into TIFF files through libtiff, either one page per file or a
 * batch of pages as directories of one file. inner_scan_to_tiff reads a page from the open device,
 * checks its frame kind and depth, and hands whole rows to TiffRows, which sets the page's tags
 * just before its first row. Three-pass colour pages are first gathered into a PageImage and
 * written as one RGB image. Files are opened through open_tiff, whose handlers print errors and
 * drop warnings, and are removed when the page fails or the batch holds no page.
 */
#include "pageimage.h"
#include "sanescan.h"
#include "sanescan_p.h"

#include <QFile>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace
{
// Closes the file with TIFFClose when the pointer leaves scope, so every early return below still
// closes it.
struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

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

TIFF *open_tiff(const QByteArray &name)
{
    // The options only carry the two handlers into TIFFOpenExt and are freed right after the open,
    // whether or not it succeeded.
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_tiff_error, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_tiff_warning, nullptr);
    TIFF *tif = TIFFOpenExt(name.constData(), "w", opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

const int kFrameIr = 15;
const int kFrameRgbi = 16;

// True for the red, green and blue frames that a three-pass backend sends one after another for a
// single colour page.
bool is_three_pass(int f)
{
    return f == SANE_FRAME_RED || f == SANE_FRAME_GREEN || f == SANE_FRAME_BLUE;
}

// Frame kinds and depths a TIFF page can hold.
bool check_sane_format(const SANE_Parameters *p)
{
    // Gray-type frames take 1, 8 or 16 bits and RGB-type frames 8 or 16. Three-pass frames take
    // only 8, since they are interleaved into 8-bit RGB. Any other kind is refused, and
    // inner_scan_to_tiff reports that as SANE_STATUS_INVAL.
    const int f = frame_kind(*p);
    if (f == SANE_FRAME_GRAY || f == kFrameIr)
        return p->depth == 1 || p->depth == 8 || p->depth == 16;
    if (f == SANE_FRAME_RGB || f == kFrameRgbi)
        return p->depth == 8 || p->depth == 16;
    return is_three_pass(f) && p->depth == 8;
}

// Tags of one page: geometry, sample layout, compression and resolution.
void tiff_set_fields(TIFF *tif, const SANE_Parameters *p, int resolution)
{
    // Twenty bytes hold the 19 characters of "YYYY:MM:DD HH:MM:SS" plus the terminator.
    char date[20];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &local);
    TIFFSetField(tif, TIFFTAG_DATETIME, date);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p->pixels_per_line));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(p->depth));
    // With one row per strip, each TIFFWriteScanline call below completes a strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    const int kind = frame_kind(*p);
    const bool single = kind == SANE_FRAME_GRAY || kind == kFrameIr;
    uint16_t samples = 1;
    // Worked example: 300 pixels of 8-bit RGB take 900 bytes per line, and 900*8/300/8 gives 3
    // samples. Depth 1 keeps 1 sample, and a zero width skips the division.
    if (p->depth != 1 && p->pixels_per_line > 0)
        samples = uint16_t(p->bytes_per_line * 8 / p->pixels_per_line / p->depth);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (p->depth == 1)
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    else
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, single ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    // The fourth sample is declared as an extra sample of unspecified meaning, so readers take
    // only the first three as RGB.
    if (kind == kFrameRgbi && samples == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (p->depth == 1)
        TIFFSetField(tif, TIFFTAG_THRESHHOLDING, THRESHHOLD_BILEVEL);
    else if (single)
        TIFFSetField(tif, TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE);
    // CCITT Group 4 applies only to 1-bit data; every deeper page uses Deflate at level 9.
    if (p->depth == 1) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 9);
    }
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(resolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(resolution));
}

// Writes whole rows of a TIFF page and sets the page's tags before the first one.
class TiffRows
{
public:
    TiffRows(TIFF *tif, const SANE_Parameters &parm, int resolution, int pageNumber)
        : tif(tif), parm(parm), resolution(resolution), pageNumber(pageNumber)
    {
    }

    // Writes rows whole rows from data; false when libtiff could not write them.
    bool write(const uint8_t *data, size_t rows)
    {
        // Tags are set on the first non-empty write. Page number 0 means no page tag, as for
        // single-page files. The second value 0 in the tag marks the total page count as unknown.
        if (rows > 0 && !started) {
            tiff_set_fields(tif, &parm, resolution);
            if (pageNumber > 0)
                TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(pageNumber), uint16_t(0));
            started = true;
        }
        for (size_t r = 0; r < rows; ++r) {
            // Rows are bytes_per_line apart in data. next counts rows across calls, so a page
            // written in many pieces keeps its rows in order.
            auto *row = const_cast<uint8_t *>(data + r * size_t(parm.bytes_per_line));
            if (TIFFWriteScanline(tif, row, next++, 0) < 0)
                return false;
        }
        return true;
    }

private:
    TIFF *tif;
    SANE_Parameters parm;
    int resolution;
    int pageNumber;
    bool started = false;
    uint32_t next = 0;
};
} // namespace

// One page into its own TIFF file under its final name; removed when the page failed.
int SaneScanPrivate::scan_tiff_file(const QByteArray &name)
{
    int status;
    {
        // The inner block closes the file through TiffPtr before a failed page's file is removed.
        TiffPtr tif(open_tiff(name));
        if (!tif)
            return SANE_STATUS_ACCESS_DENIED;
        status = inner_scan_to_tiff(tif.get(), q.resolution);
        // SANE_STATUS_EOF is the normal end of a page, so the page counts as good once the flush
        // succeeds.
        if (status == 0 || status == SANE_STATUS_EOF)
            status = TIFFFlush(tif.get()) ? 0 : SANE_STATUS_ACCESS_DENIED;
    }
    if (status != 0)
        remove(name.constData());
    return status;
}

int SaneScanPrivate::scantomultitiff(const QString &pathPrefix)
{
    // The name uses batch_number as it stands when the batch starts, and the resolution is read
    // once for all pages.
    const QByteArray name = page_name(pathPrefix, "tiff");
    q.resolution = get_resolution();
    TiffPtr tif(open_tiff(name));
    if (!tif)
        return SANE_STATUS_ACCESS_DENIED;
    int pages = 0;
    int status;
    for (;;) {
        status = inner_scan_to_tiff(tif.get(), q.resolution);
        if (status != 0 && status != SANE_STATUS_EOF)
            break;
        if (!TIFFWriteDirectory(tif.get())) {
            status = SANE_STATUS_ACCESS_DENIED;
            break;
        }
        // EOF only ended the page; it is cleared so the loop's result reflects later pages.
        status = 0;
        ++pages;
        ++q.page_number;
        // The loop also ends when a page start fails; SANE_STATUS_NO_DOCS from an empty feeder
        // leaves inner_scan_to_tiff this way.
        if (q.cancel_requested.load(std::memory_order_seq_cst) || q.single_page)
            break;
    }
    // The file is closed before it is removed or announced, so an announced file is complete.
    tif.reset();
    if (pages == 0) {
        remove(name.constData());
        return status;
    }
    emit_page(name);
    ++q.batch_number;
    return status;
}

namespace
{
// Reads the remaining frames of a three-pass page into one interleaved RGB image.
SANE_Status read_three_pass(SaneScanPrivate &s, SANE_Parameters &parm, PageImage &image,
                            uint8_t *buffer, size_t size)
{
    for (;;) {
        // The frame's colour fixes its offset within each pixel (red 0, green 1, blue 2). With
        // stride 3, a green frame fills bytes 1, 4, 7 and so on, and pos moves 3 bytes per byte
        // read.
        size_t pos = size_t(frame_kind(parm) - SANE_FRAME_RED);
        SANE_Status st;
        for (;;) {
            SANE_Int len = 0;
            st = s.sane_read(s.device_handle, buffer, SANE_Int(size), &len);
            if (st != SANE_STATUS_GOOD)
                break;
            if (!image.put(pos, buffer, size_t(len), 3))
                return SANE_STATUS_NO_MEM;
            pos += size_t(len) * 3;
        }
        // Any status other than EOF ends the page, and so does the EOF of the frame marked last.
        if (st != SANE_STATUS_EOF || parm.last_frame)
            return st;
        const int bpl = parm.bytes_per_line;
        if ((st = s.sane_start(s.device_handle)) != SANE_STATUS_GOOD ||
            (st = s.sane_get_parameters(s.device_handle, &parm)) != SANE_STATUS_GOOD)
            return st;
        // The next frame must still be three-pass, 8-bit and as wide in bytes, or its bytes would
        // not line up with the earlier frames.
        if (!is_three_pass(frame_kind(parm)) || parm.depth != 8 || parm.bytes_per_line != bpl)
            return SANE_STATUS_INVAL;
    }
}
} // namespace

// Streams one page into the current TIFF directory; three-pass pages are gathered first.
int SaneScanPrivate::inner_scan_to_tiff(TIFF *tif, int resolution)
{
    SANE_Status st;
    // In multi-page mode each page is started here, and NO_DOCS is returned quietly as the normal
    // end of the batch. Otherwise the page must already be started.
    if (q.multi_tiff) {
        st = sane_start(device_handle);
        if (st == SANE_STATUS_NO_DOCS)
            return st;
        if (st != SANE_STATUS_GOOD) {
            printf("sane_start: %s\n", sane_strstatus(st));
            return st;
        }
    }
    SANE_Parameters parm;
    st = sane_get_parameters(device_handle, &parm);
    if (st != SANE_STATUS_GOOD) {
        printf("sane_get_parameters: %s\n", sane_strstatus(st));
        return st;
    }
    if (q.verbose) {
        // Worked example: 2550 bytes for 850 pixels gives 24 bits per pixel. A negative line count
        // means the height is not known in advance.
        const int bits =
            parm.pixels_per_line > 0 ? parm.bytes_per_line * 8 / parm.pixels_per_line : 0;
        if (parm.lines < 0)
            printf("scanning %s image %d pixels wide and variable height at %d bits/pixel\n",
                   format2name(frame_kind(parm)), parm.pixels_per_line, bits);
        else
            printf("scanning %s image of size %dx%d pixels at %d bits/pixel\n",
                   format2name(frame_kind(parm)), parm.pixels_per_line, parm.lines, bits);
    }
    if (!check_sane_format(&parm) || parm.bytes_per_line <= 0)
        return SANE_STATUS_INVAL;
    const int pageNumber = q.multi_tiff ? q.page_number : 0;
    const size_t bpl = size_t(parm.bytes_per_line);
    // The buffer holds lines_per_read rows, at least one; for example, 200 rows of 2550 bytes take
    // 510000 bytes.
    const size_t size = bpl * size_t(q.lines_per_read > 0 ? q.lines_per_read : 1);
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t *>(malloc(size)));
    if (!buffer)
        return SANE_STATUS_NO_MEM;

    if (is_three_pass(frame_kind(parm))) {
        PageImage image(bpl * 3);
        st = read_three_pass(*this, parm, image, buffer.get(), size);
        if (st != SANE_STATUS_EOF)
            return st;
        SANE_Parameters rgb = parm;
        rgb.format = SANE_FRAME_RGB;
        // Describing the gathered image as a single RGB frame three times as wide makes
        // tiff_set_fields derive 3 samples per pixel.
        rgb.bytes_per_line = int(bpl * 3);
        TiffRows rows(tif, rgb, resolution, pageNumber);
        return rows.write(image.data(), size_t(image.rows())) ? st : SANE_STATUS_ACCESS_DENIED;
    }

    // A read that ends inside a row keeps that part for the next read.
    TiffRows rows(tif, parm, resolution, pageNumber);
    // Worked example: with 100-byte rows, 30 held bytes and a 250-byte read, held becomes 280.
    // Rows are written in whole units only, so 2 rows go out and the remaining 80 bytes move to
    // the front, where the next read appends after them.
    size_t held = 0;
    unsigned long long total = 0;
    for (;;) {
        SANE_Int len = 0;
        st = sane_read(device_handle, buffer.get() + held, SANE_Int(size - held), &len);
        if (st != SANE_STATUS_GOOD)
            break;
        // A good read of zero bytes just asks again.
        if (len == 0)
            continue;
        total += unsigned(len);
        held += size_t(len);
        const size_t whole = held / bpl;
        if (!rows.write(buffer.get(), whole))
            return SANE_STATUS_ACCESS_DENIED;
        held -= whole * bpl;
        memmove(buffer.get(), buffer.get() + whole * bpl, held);
    }
    const unsigned long long announced = (unsigned long long)parm.lines * bpl;
    // The check runs only when the backend announced a height.
    if (parm.lines > 0 && total > announced)
        printf("WARNING: read more data than announced by backend (%u/%u)\n", unsigned(total),
               unsigned(announced));
    // The status that ended the reads is returned, which is SANE_STATUS_EOF when the page ended
    // normally.
    return st;
}
