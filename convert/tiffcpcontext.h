#pragma once
// Settings and counters of one run of the TIFF copy engine. Every merge creates its own
// context, so options of one conversion never reach another and conversions may run
// concurrently. Diagnostics of the engine and of libtiff (through per-handle handlers) go
// to the context's message sink, standard error unless replaced.

#include <cstdint>
#include <functional>
#include <string>
#include <tiffio.h>

class PreparedStrips;

// Layout and codec values used for the image being copied.
struct TiffcpImageSettings {
    uint16_t config = 0xffff;        // planar configuration; 0xffff = the input's
    uint16_t fillorder = 0;          // 0 = the input's
    uint32_t rowsperstrip = 0;       // 0 = the input's or libtiff's default, (uint32_t)-1 = all
    uint32_t tilewidth = UINT32_MAX; // UINT32_MAX = the input's, then libtiff's default
    uint32_t tilelength = UINT32_MAX;
    uint16_t compression = 0xffff; // 0xffff = the input's
    uint16_t predictor = 0xffff;   // 0xffff = the input's
    int preset = -1;               // -1 = codec default
    int g3opts = -1;               // -1 = the input's
};

class TiffcpContext
{
public:
    using Sink = std::function<void(const std::string &)>;

    TiffcpContext();
    TiffcpContext(const TiffcpContext &) = delete;
    TiffcpContext &operator=(const TiffcpContext &) = delete;

    // Per-image values before each image (caller's choices).
    TiffcpImageSettings defaults;
    // Codec defaults, set by processCompressOptions.
    uint16_t defcompression = 0xffff;
    uint16_t defpredictor = 0xffff;
    int defpreset = -1;
    int subcodec = -1;
    int defg3opts = -1;
    int quality = 75;
    int jpegcolormode = JPEGCOLORMODE_RGB;
    // Run-wide state.
    int outtiled = -1; // -1 undecided, 0 strips, 1 tiles
    tmsize_t maxMalloc = tmsize_t(256) << 20;
    bool ignore = false; // skip unreadable scanlines and strips
    bool pageInSeq = false;
    int pageNum = 0; // next PageNumber to write, -1 = copy as is
    char imageListSep = ',';
    uint64_t diroff = 0;  // sub-directory offset to start each input at, 0 = none
    TIFF *bias = nullptr; // not owned
    // Strips of the image being copied compressed ahead of time (not owned); each is taken
    // only where the rows read from the input are the ones it was made from.
    PreparedStrips *prepared = nullptr;

    // Values of the image being copied; reset by beginImage.
    TiffcpImageSettings cur;
    void beginImage();

    void setSink(Sink sink) { sink_ = std::move(sink); }
    // Formats one message and hands it to the sink in a single piece.
    void report(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void vreport(const char *fmt, va_list ap);

    // Allocates a pixel buffer of at most maxMalloc bytes (when non-zero); nullptr on refusal.
    void *limitMalloc(tmsize_t size);

    // Opens a TIFF file whose libtiff diagnostics go to this context.
    TIFF *open(const char *name, const char *mode);
    // The same on a descriptor the caller opened; the handle owns it from then on.
    TIFF *open(int fd, const char *name, const char *mode);

private:
    static int onError(TIFF *, void *user, const char *module, const char *fmt, va_list ap);
    static int onWarning(TIFF *, void *user, const char *module, const char *fmt, va_list ap);
    void libtiffMessage(const char *module, const char *kind, const char *fmt, va_list ap);

    Sink sink_;
};
