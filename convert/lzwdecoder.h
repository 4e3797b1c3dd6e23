#pragma once
// LZW decompressor for TIFF strips of the usual kind (MSB-first codes, early code-width
// change). Every code stands for a string that already lies in the output, so a code is
// decoded by copying from earlier output rather than by walking a chain of prefixes.

#include <cstddef>
#include <cstdint>

class LzwDecoder
{
public:
    // Decodes one whole strip into out, which it must fill exactly. False on anything else
    // - other LZW variants, damaged data, too much or too little data - so that the caller
    // can hand the strip to libtiff, which reports or tolerates such strips as it does.
    static bool decode(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize);
};
