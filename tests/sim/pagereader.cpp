/*
 * Decodes pixels of a raw SANE frame, a byte array read together with its SANE_Parameters, for
 * 1-bit, 8-bit and 16-bit gray or interleaved three-sample colour data. luminance locates the row
 * at y times bytes_per_line and maps the pixel to 0..255. pageNumber derives the digit boxes from
 * the page size, samples seven points per digit through luminance and matches the mask of dark
 * points against a table.
 */
#include "pagereader.h"

#include <QtGlobal>

#include <cstring>

// offset counts samples, not bytes; memcpy reads the two bytes in host order whatever their
// alignment, and keeping only the high byte puts both depths on 0..255.
int PageReader::sample(int offset) const
{
    const uchar *d = reinterpret_cast<const uchar *>(data_.constData());
    if (p_.depth == 16) {
        quint16 v;
        std::memcpy(&v, d + 2 * offset, 2);
        return v >> 8;
    }
    return d[offset];
}

int PageReader::luminance(int x, int y) const
{
    const uchar *row = reinterpret_cast<const uchar *>(data_.constData()) + y * p_.bytes_per_line;
    // In 1-bit frames a set bit is black, most significant bit first, so pixel 0 is bit 0x80 of
    // the row's first byte.
    if (p_.depth == 1)
        return (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    // Turns the row start from bytes into samples, e.g. bytes_per_line 600 at depth 16 is sample
    // 300 times y.
    const int base = y * p_.bytes_per_line / (p_.depth / 8);
    if (p_.format == SANE_FRAME_GRAY)
        return sample(base + x);
    const int r = sample(base + 3 * x), g = sample(base + 3 * x + 1), b = sample(base + 3 * x + 2);
    // The weights add up to 1000, so white (255, 255, 255) stays 255.
    return (299 * r + 587 * g + 114 * b) / 1000;
}

int PageReader::pageNumber() const
{
    // Layout of the digits: three digits, a quarter of the page high, half as wide, a third of
    // their width apart, strokes an eighth of the height, centred; narrower pages scale them down.
    const int w = p_.pixels_per_line, h = p_.lines, n = 3;
    int dh = h / 4, dw = dh / 2;
    // E.g. w 800, h 400: dh 100, dw 50, total width 150 + 2*16 = 182, within 560, so no scaling;
    // at w 100 the same digits would exceed 70, giving dw 70*3/11 = 19 and dh 38.
    if (n * dw + (n - 1) * (dw / 3) > w * 7 / 10) {
        dw = w * 7 / 10 * 3 / (4 * n - 1);
        dh = dw * 2;
    }
    const int gap = dw / 3, st = qMax(1, dh / 8);
    const int x0 = (w - (n * dw + (n - 1) * gap)) / 2, y0 = (h - dh) / 2;
    static const int patterns[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    int number = 0;
    for (int d = 0; d < n; ++d) {
        const int x = x0 + d * (dw + gap);
        const int probes[7][2] = {{x + dw / 2, y0 + st / 2},
                                  {x + dw - 1 - st / 2, y0 + dh / 4},
                                  {x + dw - 1 - st / 2, y0 + 3 * dh / 4},
                                  {x + dw / 2, y0 + dh - 1 - st / 2},
                                  {x + st / 2, y0 + 3 * dh / 4},
                                  {x + st / 2, y0 + dh / 4},
                                  {x + dw / 2, y0 + dh / 2}};
        int bits = 0;
        for (int s = 0; s < 7; ++s)
            if (luminance(probes[s][0], probes[s][1]) < 128)
                bits |= 1 << s;
        int digit = -1;
        // A mask equal to no table entry makes the whole number -1, even if other digits were
        // read.
        for (int v = 0; v < 10; ++v)
            if (patterns[v] == bits)
                digit = v;
        if (digit < 0)
            return -1;
        number = number * 10 + digit;
    }
    return number;
}
