#include "previewdecoders.h"

#include "tiffhandle.h"

#include <cstring>
#include <vector>

namespace Preview
{
namespace
{
constexpr tmsize_t maxTiffAllocation = 256 * 1024 * 1024;

// The file in memory, read-only, for libtiff's client I/O.
struct MemoryInput {
    const QByteArray *file;
    toff_t at = 0;

    static tmsize_t read(thandle_t h, void *data, tmsize_t length)
    {
        auto *in = static_cast<MemoryInput *>(h);
        const toff_t size = toff_t(in->file->size());
        if (in->at >= size || length <= 0)
            return 0;
        const tmsize_t n = tmsize_t(qMin<toff_t>(toff_t(length), size - in->at));
        memcpy(data, in->file->constData() + in->at, size_t(n));
        in->at += toff_t(n);
        return n;
    }
    static tmsize_t write(thandle_t, void *, tmsize_t) { return -1; }
    static toff_t seek(thandle_t h, toff_t offset, int whence)
    {
        auto *in = static_cast<MemoryInput *>(h);
        const toff_t base = whence == SEEK_CUR   ? in->at
                            : whence == SEEK_END ? toff_t(in->file->size())
                                                 : 0;
        in->at = base + offset;
        return in->at;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return toff_t(static_cast<MemoryInput *>(h)->file->size()); }
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) {}
};

// libtiff's messages are not printed: an error is the failure of the call that met it, and a
// warning while rows are decoded (a damaged fax row is padded and passed on) marks the page as
// damaged.
struct Messages {
    bool readingRows = false;
    bool damaged = false;
};

int onError(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

int onWarning(TIFF *, void *user, const char *, const char *, va_list)
{
    auto *messages = static_cast<Messages *>(user);
    if (messages->readingRows)
        messages->damaged = true;
    return 1;
}

// The sample layout a page may have: 1 bit gray, or 8 or 16 bits gray or RGB (a fourth,
// extra sample is skipped), chunky, in strips.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    uint16_t photometric = 0;
    int channels = 0;
};

Status readLayout(TIFF *tif, Layout &layout)
{
    uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        return Status::Malformed;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif) || !TIFFIsCODECConfigured(compression))
        return Status::Unsupported;
    const bool gray = layout.photometric == PHOTOMETRIC_MINISBLACK ||
                      layout.photometric == PHOTOMETRIC_MINISWHITE;
    if (gray && layout.samples == 1 && (layout.bits == 1 || layout.bits == 8 || layout.bits == 16))
        layout.channels = 1;
    else if (layout.photometric == PHOTOMETRIC_RGB &&
             (layout.samples == 3 || layout.samples == 4) &&
             (layout.bits == 8 || layout.bits == 16) && planar == PLANARCONFIG_CONTIG)
        layout.channels = 3;
    else
        return Status::Unsupported;
    if (layout.width > uint32_t(maxSide) || layout.height > uint32_t(maxSide))
        return Status::TooLarge;
    const uint64_t rowBits = uint64_t(layout.width) * layout.samples * layout.bits;
    if (TIFFScanlineSize64(tif) != (rowBits + 7) / 8)
        return Status::Unsupported;
    return Status::Done;
}

// One stored row as 8-bit samples of the layout's channels.
void toSamples(const Layout &layout, const uint8_t *in, uint8_t *out)
{
    const bool inverted = layout.photometric == PHOTOMETRIC_MINISWHITE;
    if (layout.bits == 1) {
        for (uint32_t x = 0; x < layout.width; ++x) {
            const bool set = (in[x / 8] >> (7 - x % 8)) & 1;
            out[x] = set != inverted ? 255 : 0;
        }
        return;
    }
    const size_t pixels = layout.width;
    for (size_t x = 0; x < pixels; ++x) {
        for (int c = 0; c < layout.channels; ++c) {
            const size_t at = x * layout.samples + size_t(c);
            uint8_t value = in[at];
            if (layout.bits == 16) {
                uint16_t sample;
                memcpy(&sample, in + 2 * at, sizeof sample);
                value = uint8_t(sample >> 8);
            }
            out[x * size_t(layout.channels) + size_t(c)] = inverted ? uint8_t(255 - value) : value;
        }
    }
}
} // namespace

// The first page of a TIFF file, read row by row through libtiff's own decoders.
Status decodeTiff(const QByteArray &file, PreviewScaler &scaler)
{
    if (file.size() < 4 || !(file.startsWith("II*\0") || file.startsWith(QByteArray("MM\0*", 4)) ||
                             file.startsWith("II+\0") || file.startsWith(QByteArray("MM\0+", 4))))
        return Status::Unsupported;
    MemoryInput input{&file};
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    Messages messages;
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &messages);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxTiffAllocation);
    TiffPtr tif(TIFFClientOpenExt("page", "rm", &input, MemoryInput::read, MemoryInput::write,
                                  MemoryInput::seek, MemoryInput::close, MemoryInput::size,
                                  MemoryInput::map, MemoryInput::unmap, options));
    TIFFOpenOptionsFree(options);
    if (!tif)
        return Status::Malformed;
    Layout layout;
    Status status = readLayout(tif.get(), layout);
    if (status != Status::Done)
        return status;
    status = scaler.begin(int(layout.width), int(layout.height), layout.channels);
    if (status != Status::Done)
        return status;
    std::vector<uint8_t> stored(size_t(TIFFScanlineSize64(tif.get())));
    std::vector<uint8_t> row(size_t(layout.width) * size_t(layout.channels));
    messages.readingRows = true;
    for (uint32_t y = 0; y < layout.height; ++y) {
        // The first damaged row ends the work: a few bytes of fax data could otherwise be
        // padded out to a page of 2^28 pixels.
        if (TIFFReadScanline(tif.get(), stored.data(), y, 0) < 0 || messages.damaged)
            return Status::Malformed;
        toSamples(layout, stored.data(), row.data());
        scaler.addRow(row.data());
    }
    return Status::Done;
}
} // namespace Preview
