/*
 * Compresses one strip at a time into a zlib-wrapped Deflate stream, using a libdeflate compressor
 * or a zlib stream depending on the method's engine. Only the object for the chosen engine is
 * created; the other pointer stays null, and bound, compress and the destructor pick the engine by
 * which pointer is set.
 */
#include "stripdeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <new>

StripDeflater::StripDeflater(Method m) : method(m)
{
    if (method.engine == Libdeflate) {
        deflater = libdeflate_alloc_compressor(method.level);
        if (!deflater)
            throw std::bad_alloc();
        return;
    }
    // The zlib stream lives on the heap because the header only forward-declares z_stream_s; a
    // failed deflateInit deletes it before throwing, because a destructor never runs for an object
    // whose constructor threw.
    stream = new z_stream();
    if (deflateInit(stream, method.level) != Z_OK) {
        delete stream;
        throw std::bad_alloc();
    }
}

StripDeflater::~StripDeflater()
{
    if (deflater)
        libdeflate_free_compressor(deflater);
    if (stream) {
        deflateEnd(stream);
        delete stream;
    }
}

size_t StripDeflater::bound(size_t size) const
{
    if (deflater)
        return libdeflate_zlib_compress_bound(deflater, size);
    return deflateBound(stream, uLong(size));
}

bool StripDeflater::compress(const uint8_t *data, size_t size, std::vector<uint8_t> &out)
{
    // The output is first sized to the worst case so one call always has room, then shrunk to the
    // bytes produced; a result of 0 means the compression failed.
    out.resize(bound(size));
    if (deflater) {
        const size_t n = libdeflate_zlib_compress(deflater, data, size, out.data(), out.size());
        out.resize(n);
        return n > 0;
    }
    // Resetting before each strip makes every strip a complete zlib stream of its own, and
    // Z_FINISH compresses it in a single call.
    if (deflateReset(stream) != Z_OK)
        return false;
    stream->next_in = const_cast<Bytef *>(data);
    stream->avail_in = uInt(size);
    stream->next_out = out.data();
    stream->avail_out = uInt(out.size());
    const bool ok = deflate(stream, Z_FINISH) == Z_STREAM_END;
    out.resize(ok ? out.size() - stream->avail_out : 0);
    return ok;
}
