#pragma once
// Compresses the strips of one output image on worker threads and writes the compressed
// strips to the output in order, so that decoding the input and encoding the output (the
// costly part of a merge) run side by side on several cores.

#include "tiffcpcontext.h"

#include <deque>
#include <future>
#include <string>
#include <tiffio.h>
#include <vector>

class StripEncoder
{
public:
    // Whether the output image can be compressed this way: strips, one plane, LZW or Deflate,
    // and more than one core to share the work.
    static bool suits(TIFF *out);

    StripEncoder(TiffcpContext &ctx, TIFF *out);
    ~StripEncoder();
    StripEncoder(const StripEncoder &) = delete;
    StripEncoder &operator=(const StripEncoder &) = delete;

    // Queues the decoded rows of one strip; false once compressing or writing has failed.
    bool push(uint32_t strip, std::vector<uint8_t> rows, uint32_t rowCount);
    // Queues a strip compressed elsewhere by LzwEncoder; only when plainLzw().
    bool pushEncoded(uint32_t strip, std::vector<uint8_t> encoded);
    // Whether strips are compressed by LzwEncoder alone, so bytes it made elsewhere from the
    // same rows are the strip's.
    bool plainLzw() const;
    // Writes every queued strip; false if any failed.
    bool finish();

private:
    // Fields the scratch encoder copies from the output image.
    struct Settings {
        bool bigEndian;
        uint32_t width;
        uint16_t bits, spp, photometric, compression, predictor, fillorder, sampleformat;
        int zipQuality, subcodec;
    };
    struct Encoded {
        std::vector<uint8_t> data;
        std::string error;
    };
    static Encoded encode(const Settings &s, const std::vector<uint8_t> &rows, uint32_t rowCount);
    bool writeOldest();

    TiffcpContext &ctx_;
    TIFF *out_;
    Settings settings_;
    size_t inFlight_;
    bool ok_ = true;
    std::deque<std::pair<uint32_t, std::future<Encoded>>> queue_;
};
