#include "pageimage.h"
#include "pagewriter.h"
#include "sanescan.h"
#include "sanescan_p.h"

#include <algorithm>
#include <cstdio>

namespace
{
// How the writer sees a page of these parameters: a three-pass page as one RGB page.
PageFormat page_format(const SANE_Parameters &parm, int resolution)
{
    const int kind = frame_kind(parm);
    const bool threePass = is_three_pass(kind);
    PageFormat format;
    format.kind = threePass ? int(SANE_FRAME_RGB) : kind;
    format.color = kind != SANE_FRAME_GRAY;
    format.channels = threePass ? 3 : frame_channels(kind);
    format.depth = parm.depth;
    format.pixels = parm.pixels_per_line;
    format.rowBytes = parm.bytes_per_line * (threePass ? 3 : 1);
    format.resolution = resolution;
    return format;
}

// Checks the byte count of one read: never more than was asked for, and a page never beyond
// its bound however long the backend goes on. 9 when the read cannot be taken.
int check_read(SANE_Int len, size_t request, long long total)
{
    if (len < 0 || size_t(len) > request || total + len > kMaxPageBytes)
        return SANE_STATUS_IO_ERROR;
    return 0;
}
} // namespace

// Bytes one read asks for: as much as the buffer holds, or lines_per_read rows for TIFF.
size_t SaneScanPrivate::read_request(const SANE_Parameters &parm) const
{
    if (!tiff_path)
        return read_buffer_size;
    const size_t rows = size_t(q.lines_per_read > 0 ? q.lines_per_read : 1);
    return std::min(read_buffer_size, size_t(parm.bytes_per_line) * rows);
}

// Reads one page, all of its frames, from the started device into writer. The data of a page
// whose height the writer needs but the backend does not know yet, and of a three-pass page,
// is gathered in memory first; every other page streams through.
int SaneScanPrivate::inner_scan(PageWriter &writer)
{
    if (!device_handle)
        return SANE_STATUS_CANCELLED;
    SANE_Parameters parm;
    if (SANE_Status st = sane_get_parameters(device_handle, &parm)) {
        if (tiff_path)
            printf("sane_get_parameters: %s\n", sane_strstatus(st));
        return st;
    }
    const int kind = frame_kind(parm);
    if (q.verbose && tiff_path) {
        const int bits =
            parm.pixels_per_line > 0 ? parm.bytes_per_line * 8 / parm.pixels_per_line : 0;
        if (parm.lines < 0)
            printf("scanning %s image %d pixels wide and variable height at %d bits/pixel\n",
                   format2name(kind), parm.pixels_per_line, bits);
        else
            printf("scanning %s image of size %dx%d pixels at %d bits/pixel\n", format2name(kind),
                   parm.pixels_per_line, parm.lines, bits);
    }
    if (int st = check_frame(parm, writer.accepts(kind, parm.depth)))
        return st;
    const PageFormat format = page_format(parm, q.resolution);
    if (is_three_pass(kind) || (parm.lines < 0 && writer.needsHeight()))
        return read_buffered(writer, parm, format);
    return read_streamed(writer, parm, format);
}

// A single-frame page straight into the writer, row by row as the data arrives.
int SaneScanPrivate::read_streamed(PageWriter &writer, const SANE_Parameters &parm,
                                   const PageFormat &format)
{
    if (int st = writer.begin(format, writer.needsHeight() ? parm.lines : -1))
        return st;
    const long long announced = (long long)parm.bytes_per_line * parm.lines;
    // A header already carries the announced height: data beyond it cannot be placed.
    const bool cut = writer.needsHeight() && announced > 0;
    const size_t request = read_request(parm);
    long long total = 0;
    SANE_Status st;
    for (;;) {
        SANE_Int len = 0;
        st = sane_read(device_handle, read_buffer, SANE_Int(request), &len);
        q.driverProgress.fetch_add(1, std::memory_order_relaxed);
        if (st != SANE_STATUS_GOOD)
            break;
        if (int bad = check_read(len, request, total))
            return bad;
        total += len;
        const bool overflow = cut && total > announced;
        if (overflow)
            len -= SANE_Int(total - announced);
        if (int wst = writer.write(read_buffer, size_t(len)))
            return wst;
        if (overflow) {
            st = SANE_STATUS_EOF;
            break;
        }
    }
    if (st != SANE_STATUS_EOF)
        return st;
    if (!writer.needsHeight() && parm.lines > 0 && total > announced)
        printf("WARNING: read more data than announced by backend (%u/%u)\n", unsigned(total),
               unsigned(announced));
    // A page that takes its rows as they come and got none would be no image at all.
    if (!writer.needsHeight() && writer.rows() == 0)
        return SANE_STATUS_IO_ERROR;
    if (int wst = writer.finish())
        return wst;
    return SANE_STATUS_EOF;
}

// A page gathered in memory (all frames of a three-pass page, or a page of unknown height),
// then written whole.
int SaneScanPrivate::read_buffered(PageWriter &writer, SANE_Parameters &parm,
                                   const PageFormat &format)
{
    const long long frames = is_three_pass(frame_kind(parm)) ? 3 : 1;
    const long long limit =
        writer.needsHeight() ? (long long)parm.bytes_per_line * parm.lines * frames : -1;
    PageImage image(size_t(format.rowBytes));
    const SANE_Status st = read_frames(parm, image, limit);
    if (st != SANE_STATUS_EOF)
        return st;
    if (image.rows() == 0)
        return SANE_STATUS_IO_ERROR; // not one whole row: no image to write
    if (int wst = writer.begin(format, image.rows()))
        return wst;
    if (int wst = writer.write(image.data(), size_t(image.rows()) * image.rowBytes()))
        return wst;
    if (int wst = writer.finish())
        return wst;
    return SANE_STATUS_EOF;
}

// Reads the frames of a page into image: a single frame as it comes, the frames of a three-pass
// page interleaved sample by sample. Later frames must match the first. With a limit above 0,
// the data stops there and the page is complete.
SANE_Status SaneScanPrivate::read_frames(SANE_Parameters &parm, PageImage &image, long long limit)
{
    const bool threePass = is_three_pass(frame_kind(parm));
    const size_t stride = threePass ? 3 : 1;
    const int bytesPerLine = parm.bytes_per_line;
    const size_t request = read_request(parm);
    long long total = 0;
    for (;;) {
        size_t pos = threePass ? size_t(frame_kind(parm) - SANE_FRAME_RED) : 0;
        SANE_Status st;
        for (;;) {
            SANE_Int len = 0;
            st = sane_read(device_handle, read_buffer, SANE_Int(request), &len);
            q.driverProgress.fetch_add(1, std::memory_order_relaxed);
            if (st != SANE_STATUS_GOOD)
                break;
            if (int bad = check_read(len, request, total))
                return SANE_Status(bad);
            // The interleaved page of a three-pass scan is bound like the raw data.
            if ((long long)(pos + size_t(len) * stride) > kMaxPageBytes)
                return SANE_STATUS_IO_ERROR;
            total += len;
            const bool overflow = limit > 0 && total > limit;
            if (overflow)
                len -= SANE_Int(total - limit);
            if (!image.put(pos, read_buffer, size_t(len), stride))
                return SANE_STATUS_NO_MEM;
            pos += size_t(len) * stride;
            if (overflow)
                return SANE_STATUS_EOF;
        }
        if (st != SANE_STATUS_EOF || !threePass || parm.last_frame)
            return st;
        if ((st = sane_start(device_handle)) != SANE_STATUS_GOOD ||
            (st = sane_get_parameters(device_handle, &parm)) != SANE_STATUS_GOOD)
            return st;
        if (!is_three_pass(frame_kind(parm)) || parm.depth != 8 ||
            parm.bytes_per_line != bytesPerLine)
            return SANE_STATUS_INVAL;
    }
}
