/*
 * Compresses the strips of a TIFF being written on worker threads and writes them out in the order
 * they were queued. The constructor copies the output's compression settings. push starts an
 * encode of one strip with std::async, and pushEncoded queues a strip that is already compressed.
 * writeOldest takes results from the front and writes them as raw strips. The queue holds at most
 * inFlight_ entries; when it is full, the oldest entry is waited for. After the first failure ok_
 * stays false and later pushes return false. finish drains the queue.
 */
#include "stripencoder.h"

#include "lzwencoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace
{

// A growing in-memory file for a scratch libtiff handle.
struct MemFile {
    // pos may lie past the end after a seek: reads there return nothing, and writes grow the file.
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;

    static tmsize_t read(thandle_t h, void *buf, tmsize_t size)
    {
        MemFile *f = static_cast<MemFile *>(h);
        const uint64_t n = f->pos < f->bytes.size()
                               ? std::min<uint64_t>(uint64_t(size), f->bytes.size() - f->pos)
                               : 0;
        if (n)
            std::memcpy(buf, f->bytes.data() + f->pos, size_t(n));
        f->pos += n;
        return tmsize_t(n);
    }
    // Called from inside libtiff: a file that cannot grow is a failed write, not an exception.
    static tmsize_t write(thandle_t h, void *buf, tmsize_t size)
    {
        MemFile *f = static_cast<MemFile *>(h);
        try {
            // resize zero-fills any gap a seek left beyond the end. An allocation failure becomes
            // libtiff's -1.
            if (f->bytes.size() < f->pos + uint64_t(size))
                f->bytes.resize(size_t(f->pos + uint64_t(size)));
        } catch (const std::bad_alloc &) {
            return -1;
        }
        std::memcpy(f->bytes.data() + f->pos, buf, size_t(size));
        f->pos += uint64_t(size);
        return size;
    }
    static toff_t seek(thandle_t h, toff_t off, int whence)
    {
        MemFile *f = static_cast<MemFile *>(h);
        const uint64_t base = whence == SEEK_CUR   ? f->pos
                              : whence == SEEK_END ? f->bytes.size()
                                                   : 0;
        f->pos = base + off;
        return f->pos;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return static_cast<MemFile *>(h)->bytes.size(); }
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) {}
};

// Keeps the first message of a scratch handle for the thread that writes the strip.
int keepMessage(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    // Only the first error is kept, truncated to 511 characters, so the report names the first
    // cause.
    std::string *error = static_cast<std::string *>(user);
    if (error->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        *error = std::string(module ? module : "") + ": " + text;
    }
    return 1;
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

template <typename T> T fieldOr(TIFF *tif, uint32_t tag, T fallback)
{
    // value keeps fallback when the tag is not set.
    T value = fallback;
    TIFFGetField(tif, tag, &value);
    return value;
}

} // namespace

bool StripEncoder::suits(TIFF *out)
{
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(out, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(out, TIFFTAG_PLANARCONFIG, &planar);
    const bool hasPhotometric = TIFFGetField(out, TIFFTAG_PHOTOMETRIC, &photometric);
    // Work is spread only for LZW or Deflate on contiguous strips with a photometric tag other
    // than YCbCr, and only when more than one hardware thread exists.
    const bool codec = compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
                       compression == COMPRESSION_DEFLATE;
    return codec && !TIFFIsTiled(out) && planar == PLANARCONFIG_CONTIG && hasPhotometric &&
           photometric != PHOTOMETRIC_YCBCR && std::thread::hardware_concurrency() > 1;
}

// At least two strips are in flight, even when hardware_concurrency reports 0 or 1.
StripEncoder::StripEncoder(TiffcpContext &ctx, TIFF *out)
    : ctx_(ctx), out_(out), inFlight_(std::max(2u, std::thread::hardware_concurrency()))
{
    Settings &s = settings_;
    s.bigEndian = TIFFIsBigEndian(out);
    s.width = fieldOr<uint32_t>(out, TIFFTAG_IMAGEWIDTH, 0);
    TIFFGetFieldDefaulted(out, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(out, TIFFTAG_SAMPLESPERPIXEL, &s.spp);
    s.photometric = fieldOr<uint16_t>(out, TIFFTAG_PHOTOMETRIC, 0);
    TIFFGetFieldDefaulted(out, TIFFTAG_COMPRESSION, &s.compression);
    s.predictor = fieldOr<uint16_t>(out, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
    TIFFGetFieldDefaulted(out, TIFFTAG_FILLORDER, &s.fillorder);
    TIFFGetFieldDefaulted(out, TIFFTAG_SAMPLEFORMAT, &s.sampleformat);
    // -1 marks a setting that is absent, and encode then leaves it unset.
    s.zipQuality = fieldOr<int>(out, TIFFTAG_ZIPQUALITY, -1);
    s.subcodec = fieldOr<int>(out, TIFFTAG_DEFLATE_SUBCODEC, -1);
}

StripEncoder::~StripEncoder()
{
    // Waits for every queued encode before the queue is destroyed.
    for (auto &queued : queue_)
        queued.second.wait();
}

StripEncoder::Encoded StripEncoder::encode(const Settings &s, const std::vector<uint8_t> &rows,
                                           uint32_t rowCount)
{
    Encoded result;
    // Whole bytes in file order, no predictor: our own LZW coder makes libtiff's bytes faster.
    // (plainLzw() tells the same.)
    if (s.compression == COMPRESSION_LZW && s.predictor == PREDICTOR_NONE && s.bits <= 8 &&
        s.fillorder == FILLORDER_MSB2LSB) {
        LzwEncoder::encode(rows.data(), rows.size(), result.data);
        return result;
    }
    // Otherwise libtiff encodes the rows as strip 0 of a one-strip scratch file with the output's
    // tags, and the strip's bytes are then cut out of that file.
    MemFile file;
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, keepMessage, &result.error);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, ignoreWarning, nullptr);
    TIFF *tif = TIFFClientOpenExt("strip", s.bigEndian ? "wb" : "wl", &file, MemFile::read,
                                  MemFile::write, MemFile::seek, MemFile::close, MemFile::size,
                                  MemFile::map, MemFile::unmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) {
        result.error = "strip: cannot create the strip encoder";
        return result;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rowCount);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowCount);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, s.fillorder);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleformat);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.predictor != PREDICTOR_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    // Deflate-only tags are set just for the Deflate codecs.
    if (s.compression != COMPRESSION_LZW) {
        if (s.zipQuality != -1)
            TIFFSetField(tif, TIFFTAG_ZIPQUALITY, s.zipQuality);
        if (s.subcodec != -1)
            TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, s.subcodec);
    }
    if (TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t *>(rows.data()), tmsize_t(rows.size())) >=
        0) {
        const uint64_t offset = TIFFGetStrileOffset(tif, 0);
        const uint64_t count = TIFFGetStrileByteCount(tif, 0);
        // Bytes are taken only when the strip lies wholly inside the scratch file.
        if (offset + count <= file.bytes.size())
            result.data.assign(file.bytes.begin() + long(offset),
                               file.bytes.begin() + long(offset + count));
    }
    // A failure that libtiff gave no message for still gets one.
    if (result.data.empty() && result.error.empty())
        result.error = "strip: compression failed";
    TIFFClose(tif);
    return result;
}

bool StripEncoder::writeOldest()
{
    auto [strip, future] = std::move(queue_.front());
    queue_.pop_front();
    // Blocks until this strip's encode has finished.
    const Encoded encoded = future.get();
    // Once writing has failed, later results are dropped.
    if (!ok_)
        return false;
    if (!encoded.error.empty()) {
        ctx_.report("%s\n", encoded.error.c_str());
        ok_ = false;
    } else if (TIFFWriteRawStrip(out_, strip, const_cast<uint8_t *>(encoded.data.data()),
                                 tmsize_t(encoded.data.size())) < 0) {
        TIFFErrorExtR(out_, TIFFFileName(out_), "Error, can't write strip %u", strip);
        ok_ = false;
    }
    return ok_;
}

bool StripEncoder::push(uint32_t strip, std::vector<uint8_t> rows, uint32_t rowCount)
{
    // Writing the oldest entry makes room; a failure there ends the loop through ok_.
    while (ok_ && queue_.size() >= inFlight_)
        writeOldest();
    if (!ok_)
        return false;
    // The worker gets its own copy of the settings and owns the rows through the shared_ptr, so it
    // relies on neither the caller nor this object.
    const Settings s = settings_;
    const auto data = std::make_shared<const std::vector<uint8_t>>(std::move(rows));
    std::future<Encoded> encoded;
    try {
        // std::async with launch::async throws system_error when no thread can be started.
        encoded = std::async(std::launch::async,
                             [s, data, rowCount] { return encode(s, *data, rowCount); });
    } catch (const std::system_error &) {
        // No thread to be had: compress here and now.
        std::promise<Encoded> done;
        done.set_value(encode(s, *data, rowCount));
        encoded = done.get_future();
    }
    queue_.emplace_back(strip, std::move(encoded));
    return true;
}

// True exactly when encode would use its own LZW coder.
bool StripEncoder::plainLzw() const
{
    const Settings &s = settings_;
    return s.compression == COMPRESSION_LZW && s.predictor == PREDICTOR_NONE && s.bits <= 8 &&
           s.fillorder == FILLORDER_MSB2LSB;
}

bool StripEncoder::pushEncoded(uint32_t strip, std::vector<uint8_t> encoded)
{
    while (ok_ && queue_.size() >= inFlight_)
        writeOldest();
    if (!ok_)
        return false;
    // An already encoded strip goes through the same queue, so it is written in order among the
    // others.
    std::promise<Encoded> done;
    done.set_value(Encoded{std::move(encoded), std::string()});
    queue_.emplace_back(strip, done.get_future());
    return true;
}

bool StripEncoder::finish()
{
    while (!queue_.empty())
        writeOldest();
    return ok_;
}
