#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;
struct z_stream_s;

// One Deflate compressor producing zlib-wrapped streams, as a TIFF Deflate strip holds them:
// either libdeflate or zlib at a given level. Not shared between threads.
class StripDeflater
{
public:
    enum Engine { Libdeflate, Zlib };
    struct Method {
        Engine engine = Zlib;
        int level = 9;
    };

    // Throws std::bad_alloc when the compressor cannot be had.
    explicit StripDeflater(Method method);
    ~StripDeflater();
    StripDeflater(const StripDeflater &) = delete;
    StripDeflater &operator=(const StripDeflater &) = delete;

    // Largest output of one strip of the given size.
    size_t bound(size_t size) const;
    // Compresses one whole strip into out (resized to the result); false on failure.
    bool compress(const uint8_t *data, size_t size, std::vector<uint8_t> &out);

private:
    Method method;
    libdeflate_compressor *deflater = nullptr;
    z_stream_s *stream = nullptr;
};
