#include "tiffwriter.h"

#include "frame.h"
#include "strippipeline.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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

// A file in memory for libtiff, for trying out how it compresses a page's rows.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

MemoryFile &memory(thandle_t h)
{
    return *static_cast<MemoryFile *>(h);
}

tmsize_t memory_read(thandle_t h, void *buf, tmsize_t size)
{
    MemoryFile &m = memory(h);
    const size_t n = std::min(size_t(size), m.bytes.size() - std::min(m.pos, m.bytes.size()));
    if (n > 0)
        memcpy(buf, m.bytes.data() + m.pos, n);
    m.pos += n;
    return tmsize_t(n);
}

tmsize_t memory_write(thandle_t h, void *buf, tmsize_t size)
{
    MemoryFile &m = memory(h);
    if (m.pos + size_t(size) > m.bytes.size())
        m.bytes.resize(m.pos + size_t(size));
    memcpy(m.bytes.data() + m.pos, buf, size_t(size));
    m.pos += size_t(size);
    return size;
}

toff_t memory_seek(thandle_t h, toff_t off, int whence)
{
    MemoryFile &m = memory(h);
    const toff_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? m.bytes.size() : 0;
    m.pos = size_t(base + off);
    return m.pos;
}

toff_t memory_size(thandle_t h)
{
    return memory(h).bytes.size();
}

// Two rows of the given size that look like scanned content: slow gradients with noise.
std::vector<uint8_t> sample_row(size_t size, uint32_t seed)
{
    std::vector<uint8_t> row(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        row[i] = uint8_t(i / 7 + (seed >> 16) % 13);
    }
    return row;
}

// The compressed bytes of strip s as libtiff wrote them into m.
std::vector<uint8_t> raw_strip(TIFF *t, const MemoryFile &m, uint32_t s)
{
    const uint64_t offset = TIFFGetStrileOffset(t, s);
    const uint64_t count = TIFFGetStrileByteCount(t, s);
    if (offset == 0 || count == 0 || offset + count > m.bytes.size())
        return {};
    return std::vector<uint8_t>(m.bytes.begin() + long(offset),
                                m.bytes.begin() + long(offset + count));
}

// Compressors libtiff's Deflate codec may use at quality 9: libdeflate one level up where a
// whole strip fits its output buffer, zlib otherwise.
const StripDeflater::Method kCandidates[] = {{StripDeflater::Libdeflate, 10},
                                             {StripDeflater::Zlib, 9}};

// Owner of the worker switch: set by setStripWorker from any thread, read when a page starts.
std::atomic<bool> strip_worker{true};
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
    pipeline.reset();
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
    pipeline.reset();
    started = false;
    next = 0;
    return tif ? 0 : 11;
}

void TiffWriter::setStripWorker(bool on)
{
    strip_worker.store(on);
}

// Tags of one page, on the page file or on a probe: geometry, sample layout, compression and
// resolution.
void TiffWriter::setFields(TIFF *t)
{
    char date[20];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &local);
    TIFFSetField(t, TIFFTAG_DATETIME, date);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(format.pixels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(format.depth));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
    const bool single = format.kind == SANE_FRAME_GRAY || format.kind == kFrameIr;
    const uint16_t samples = format.depth == 1 ? 1 : uint16_t(format.channels);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (format.depth == 1)
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    else
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, single ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    if (format.kind == kFrameRgbi && samples == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (format.depth == 1)
        TIFFSetField(t, TIFFTAG_THRESHHOLDING, THRESHHOLD_BILEVEL);
    else if (single)
        TIFFSetField(t, TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE);
    if (format.depth == 1) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    } else {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(t, TIFFTAG_ZIPQUALITY, 9);
    }
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(format.resolution));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(format.resolution));
    if (multiPage)
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(pageNumber), uint16_t(0));
}

// Finds the compressor libtiff uses for this page's strips: libtiff writes two sample rows of
// the page's layout into memory, and a candidate must give the same bytes for both. False
// when none does, or more than one: the page is then left to libtiff.
bool TiffWriter::deflateMethod(StripDeflater::Method &method)
{
    MemoryFile m;
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    // A layout the probe cannot write is simply left to libtiff: no messages.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_tiff_warning, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_tiff_warning, nullptr);
    TIFF *probe = TIFFClientOpenExt("probe", "w", &m, memory_read, memory_write, memory_seek,
                                    close_proc, memory_size, map_proc, unmap_proc, opts);
    TIFFOpenOptionsFree(opts);
    if (!probe)
        return false;
    setFields(probe);
    const size_t size = size_t(TIFFScanlineSize(probe));
    std::vector<uint8_t> rows[2] = {sample_row(size, 1), sample_row(size, 2)};
    bool written = size > 0;
    for (uint32_t r = 0; written && r < 2; ++r)
        written = TIFFWriteScanline(probe, rows[r].data(), r, 0) >= 0;
    written = written && TIFFFlushData(probe);
    std::vector<uint8_t> strips[2] = {raw_strip(probe, m, 0), raw_strip(probe, m, 1)};
    TIFFClose(probe);
    int matches = 0;
    for (const StripDeflater::Method &candidate : kCandidates) {
        StripDeflater deflater(candidate);
        std::vector<uint8_t> out;
        bool same = written;
        for (int r = 0; same && r < 2; ++r)
            same = deflater.compress(rows[r].data(), size, out) && out == strips[r];
        if (same) {
            method = candidate;
            ++matches;
        }
    }
    return matches == 1;
}

// Sets up a worker for the page's strips where that is allowed, there is a second core and
// the page's compression can be reproduced; otherwise libtiff writes the rows.
void TiffWriter::startPipeline()
{
    pipeline.reset();
    if (!strip_worker.load() || format.depth == 1 || std::thread::hardware_concurrency() < 2)
        return;
    StripDeflater::Method method;
    if (!deflateMethod(method))
        return;
    try {
        pipeline.reset(new StripPipeline(
            method, size_t(TIFFScanlineSize(tif)),
            [this](const uint8_t *data, size_t size) { return writeStrip(data, size); }));
        ++aside;
    } catch (const std::system_error &) {
        // No thread to be had: the page is written on this thread as before.
    }
}

// One compressed strip appended to the page, which grows by its row.
bool TiffWriter::writeStrip(const uint8_t *data, size_t size)
{
    if (!TIFFSetField(tif, TIFFTAG_IMAGELENGTH, next + 1))
        return false;
    return TIFFWriteRawStrip(tif, next++, const_cast<uint8_t *>(data), tmsize_t(size)) ==
           tmsize_t(size);
}

int TiffWriter::writeRow(uint8_t *row)
{
    if (!started) {
        setFields(tif);
        started = true;
        startPipeline();
    }
    if (pipeline)
        return pipeline->put(row);
    // Not only -1: a strip that could not be written out is reported by a 0 from the encoder.
    return TIFFWriteScanline(tif, row, next++, 0) == 1 ? 0 : 11;
}

int TiffWriter::writeTrailer()
{
    if (pipeline) {
        const int status = pipeline->finish();
        pipeline.reset();
        if (status)
            return status;
    }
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
    pipeline.reset();
    if (!tif)
        return;
    // Released without the flush that would write the page's directory; its strips are cut off.
    TIFFCleanup(tif);
    tif = nullptr;
    if (ftruncate(fileno(file), complete) != 0)
        fprintf(stderr, "korvex: the last page could not be cut off a TIFF file\n");
}
