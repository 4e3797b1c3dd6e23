// Conversions of decoded samples into what a PDF image can hold.

#include "tiff2pdf.h"

#include <algorithm>

// The buffer holds spp planes of size/spp bytes each, and byte i of plane s moves to position
// i*spp+s. With spp 3 and size 12, plane is 4, so bytes 0, 4 and 8 become the first pixel. When
// size does not divide evenly, the remainder is dropped: size 13 still returns 12.
tmsize_t t2p_sample_planar_separate_to_contig(T2P *t2p, std::vector<uint8_t> &buffer, tmsize_t size)
{
    uint16_t spp = t2p->tiff_samplesperpixel;
    // With one sample per pixel the data is already contiguous, so it is returned unchanged.
    if (spp <= 1)
        return size;
    size_t plane = size_t(size) / spp;
    std::vector<uint8_t> contig(plane * spp);
    for (size_t i = 0; i < plane; i++)
        for (uint16_t s = 0; s < spp; s++)
            contig[i * spp + s] = buffer[s * plane + i];
    // The swapped-in buffer is never smaller than the old one. Any tail past plane*spp is
    // zero-filled.
    contig.resize(std::max(contig.size(), buffer.size()));
    buffer.swap(contig);
    return tmsize_t(plane * spp);
}

// Indices of any size from 1 to 8 bits, each row starting on a byte, become palette entries.
tmsize_t t2p_sample_realize_palette(T2P *t2p, std::vector<uint8_t> &buffer, uint32_t width,
                                    uint32_t length, uint16_t bits)
{
    size_t components = t2p->pdf_palettecs;
    // Rows are padded to whole bytes, so width 5 at 4 bits gives (20+7)/8 = 3 bytes per row.
    size_t rowbytes = (size_t(width) * bits + 7) / 8;
    size_t entries = size_t(1) << bits;
    // The palette must hold every possible index and the buffer every padded row. On failure the
    // buffer is left untouched and 0 is returned.
    if (t2p->pdf_palette.size() < entries * components || buffer.size() < rowbytes * length) {
        t2p_error(t2p, "Error: palette_offset + component_count > t2p->pdf_palettesize");
        return 0;
    }
    std::vector<uint8_t> out(size_t(width) * length * components);
    uint8_t *o = out.data();
    for (uint32_t y = 0; y < length; y++) {
        const uint8_t *row = buffer.data() + y * rowbytes;
        for (uint32_t x = 0; x < width; x++) {
            size_t bit = size_t(x) * bits;
            // Indices are packed most significant first. At 4 bits, x=0 shifts the byte right by 4
            // (high nibble) and x=1 shifts by 0 (low nibble); the mask then keeps `bits` bits.
            unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & (entries - 1);
            for (size_t c = 0; c < components; c++)
                *o++ = t2p->pdf_palette[index * components + c];
        }
    }
    buffer.swap(out);
    return tmsize_t(buffer.size());
}

// Unassociated alpha: the colour is lightened by the transparency, as if over white.
tmsize_t t2p_sample_rgba_to_rgb(uint8_t *data, uint32_t samplecount)
{
    for (uint32_t i = 0; i < samplecount; i++) {
        // clear is the transparency added to each channel. Value 100 with alpha 200 gives
        // 100+55=155, and alpha 0 pushes any value to the 255 clamp.
        unsigned clear = 255u - data[i * 4 + 3];
        for (int c = 0; c < 3; c++) {
            unsigned value = data[i * 4 + c] + clear;
            // This compacts in place: index i*3+c never exceeds i*4+c, so no pixel is overwritten
            // before it is read.
            data[i * 3 + c] = uint8_t(value > 255 ? 255 : value);
        }
    }
    return tmsize_t(samplecount) * 3;
}

// The fourth byte of each pixel is dropped without altering the colour, and the pixels are
// compacted in place as above.
tmsize_t t2p_sample_rgbaa_to_rgb(uint8_t *data, uint32_t samplecount)
{
    for (uint32_t i = 0; i < samplecount; i++)
        for (int c = 0; c < 3; c++)
            data[i * 3 + c] = data[i * 4 + c];
    return tmsize_t(samplecount) * 3;
}

// Flipping the top bit of the a and b bytes maps signed -128..127 onto 0..255: 0x00 becomes 128
// and 0xFF (-1) becomes 127. L is untouched.
tmsize_t t2p_sample_lab_signed_to_unsigned(uint8_t *data, uint32_t samplecount)
{
    for (uint32_t i = 0; i < samplecount; i++) {
        data[i * 3 + 1] ^= 0x80;
        data[i * 3 + 2] ^= 0x80;
    }
    return tmsize_t(samplecount) * 3;
}
