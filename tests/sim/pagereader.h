#pragma once
// Reads back what a simulated page shows: luminance of a pixel and the page number drawn in
// seven-segment digits in the middle of the page.

#include <sane/sane.h>

#include <QByteArray>

class PageReader
{
public:
    PageReader(const QByteArray &data, const SANE_Parameters &p) : data_(data), p_(p) {}

    // Luminance 0 (black) to 255 (white) of pixel (x, y).
    int luminance(int x, int y) const;
    // The page number, or -1 when the digits cannot be read. Pages below 1000 have three digits.
    int pageNumber() const;

private:
    int sample(int offset) const;

    const QByteArray &data_;
    SANE_Parameters p_;
};
