#pragma once
// LZW compressor for TIFF strips (MSB-first codes, 9 to 12 bits, early code-width change).
// It makes the very bytes libtiff's own LZW codec makes for the same strip - the same
// greedy matching, table resets and compression-ratio checks - but finds strings through a
// small cache-friendly table, which makes it several times faster.

#include <cstddef>
#include <cstdint>
#include <vector>

class LzwEncoder
{
public:
    // Compresses one whole strip into out (replacing its contents).
    static void encode(const uint8_t *data, size_t size, std::vector<uint8_t> &out);
};
