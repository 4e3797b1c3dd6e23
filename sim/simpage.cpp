/*
 * Renders a synthetic page row by row from its format and page number. The constructor derives
 * every layout size from width, lines and dpi and turns each ink into its sample bytes for the
 * colour mode and depth. row paints one row of ink indices into a reusable buffer, grain first and
 * then text, digits and frame so later layers cover earlier ones, and maps each index through the
 * sample table into the output. A row depends only on y, the number and the format, so rows can be
 * produced in any order; calls on one page share the mutable ink buffer.
 */
#include "simpage.h"

#include <algorithm>
#include <cstring>

namespace sim
{

namespace
{

// Segments a to g of the digits 0 to 9, bit 0 = a.
const uint8_t segmentsOf[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// paintGrain repeats these steps with the b and c terms folded into its row term, so both give the
// same hash; paintText uses this to pick line and word lengths.
uint32_t mix(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h =
        a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu ^ (c + 0x165667b1u) * 0xc2b2ae35u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// The grain loop is most of the cost of a page; GCC vectorises it, with AVX2 where the
// processor has it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define SIM_VECTORISED __attribute__((target_clones("avx2", "default"), optimize("tree-vectorize")))
#else
#define SIM_VECTORISED
#endif

// Paper grain shades of one row: mix(x, y, number) % 6 with the terms of y and the number
// already combined in rowTerm.
SIM_VECTORISED void paintGrain(uint8_t *ink, int width, uint32_t rowTerm)
{
    for (int x = 0; x < width; ++x) {
        uint32_t h = static_cast<uint32_t>(x) * 0x9e3779b1u ^ rowTerm;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        // The result 0 to 5 is one of the six grain inks.
        ink[x] = static_cast<uint8_t>(h % 6);
    }
}

} // namespace

SimPage::SimPage(const SimPageFormat &format, int number) : f_(format), number_(number)
{
    const int w = f_.width, h = f_.lines;
    // Digits are stored most significant first; a negative number is drawn as 0.
    for (int n = std::max(0, number); n > 0; n /= 10)
        digits_.insert(digits_.begin(), n % 10);
    // Padded to at least three digits: 7 becomes 0, 0, 7, while 1234 keeps four.
    while (digits_.size() < 3)
        digits_.insert(digits_.begin(), 0);
    const int n = static_cast<int>(digits_.size());

    margin_ = std::max(1, std::min(w, h) / 20);
    // Frame thickness is dpi / 40 held between 1 and the margin; at 300 dpi it is 7.
    frame_ = std::clamp(f_.dpi / 40, 1, margin_);
    digitH_ = h / 4;
    digitW_ = digitH_ / 2;
    // When the digits with gaps of a third digit width exceed 70% of the width, W is solved from
    // n*W + (n-1)*W/3 = 0.7w. At 2480 by 3508 the height is 877 and width 438; three digits need
    // 1606 of 1736, so nothing changes.
    if (n * digitW_ + (n - 1) * (digitW_ / 3) > w * 7 / 10) {
        digitW_ = w * 7 / 10 * 3 / (4 * n - 1);
        digitH_ = digitW_ * 2;
    }
    gap_ = digitW_ / 3;
    stroke_ = std::max(1, digitH_ / 8);
    digitX_ = (w - (n * digitW_ + (n - 1) * gap_)) / 2;
    digitY_ = (h - digitH_) / 2;
    // At 300 dpi the text pitch is 60 rows, of which the first 30 are inked.
    pitch_ = std::max(4, f_.dpi / 5);
    textH_ = std::max(2, pitch_ / 2);

    struct Rgb {
        int r, g, b;
    };
    Rgb inks[InkCount];
    // Grain shades are near white, each one level darker in every channel.
    for (int g = 0; g < 6; ++g)
        inks[g] = {252 - g, 251 - g, 246 - g};
    inks[Text] = {30, 30, 70};
    inks[Digit] = {150, 20, 20};
    inks[Frame] = {0, 0, 0};
    for (int i = 0; i < InkCount; ++i) {
        const Rgb c = inks[i];
        const int lum = (299 * c.r + 587 * c.g + 114 * c.b) / 1000;
        uint8_t *s = samples_[i];
        std::memset(s, 0, sizeof samples_[i]);
        if (f_.colour == SimColour::Lineart) {
            // Lineart keeps one flag per ink, later packed into bits by row.
            s[0] = lum < f_.threshold; // 1 = black
            continue;
        }
        const int values[3] = {c.r, c.g, c.b};
        const int count = f_.colour == SimColour::Gray ? 1 : 3;
        for (int k = 0; k < count; ++k) {
            const int v = count == 1 ? lum : values[k];
            if (f_.depth == 16) {
                // Multiplying by 257 maps 255 to 65535; memcpy stores the sample in host byte
                // order.
                const uint16_t wide = static_cast<uint16_t>(v * 257);
                std::memcpy(s + 2 * k, &wide, 2);
            } else {
                s[k] = static_cast<uint8_t>(v);
            }
        }
    }
}

int SimPage::bytesPerLine() const
{
    switch (f_.colour) {
    case SimColour::Lineart:
        // Eight pixels per byte, rounded up: width 10 needs 2 bytes.
        return (f_.width + 7) / 8;
    case SimColour::Gray:
        return f_.width * f_.depth / 8;
    case SimColour::Color:
        return f_.width * 3 * f_.depth / 8;
    }
    return 0;
}

void SimPage::paintText(int y, uint8_t *ink) const
{
    const int inner = margin_ + frame_ + pitch_;
    if (y < inner || y >= f_.lines - inner)
        return;
    // Text stays one pitch away from the digit band above and below.
    if (y >= digitY_ - pitch_ && y < digitY_ + digitH_ + pitch_)
        return;
    const int line = (y - inner) / pitch_;
    if ((y - inner) % pitch_ >= textH_)
        return;
    const int right = f_.width - inner;
    // Each line ends between 60% and 100% of the inner width, picked from the page and line
    // number, so a page repeats identically.
    const int end =
        inner + (right - inner) * static_cast<int>(60 + mix(number_, line, 0) % 41) / 100;
    int x = inner;
    for (uint32_t word = 1; x < end; ++word) {
        // Words are 2 to 10 text heights long with one text height between them; the last is cut
        // at the line end.
        const int len = textH_ * static_cast<int>(2 + mix(number_, line, word) % 9);
        const int to = std::min(x + len, end);
        if (to > x)
            std::memset(ink + x, Text, static_cast<size_t>(to - x));
        x += len + textH_;
    }
}

void SimPage::paintDigits(int y, uint8_t *ink) const
{
    if (y < digitY_ || y >= digitY_ + digitH_)
        return;
    const int dy = y - digitY_, half = digitH_ / 2;
    const int mid = half - stroke_ / 2;
    for (size_t d = 0; d < digits_.size(); ++d) {
        const uint8_t seg = segmentsOf[digits_[d]];
        const int x0 = digitX_ + static_cast<int>(d) * (digitW_ + gap_);
        auto fill = [&](int from, int to) {
            from = std::max(0, from);
            to = std::min(to, f_.width);
            if (to > from)
                std::memset(ink + from, Digit, static_cast<size_t>(to - from));
        };
        // Top and bottom bars span the full digit width; side segments cover the upper or lower
        // half of the digit height.
        const bool top = dy < half, bottom = dy >= half;
        if (((seg & 0x01) && dy < stroke_) || ((seg & 0x08) && dy >= digitH_ - stroke_) ||
            ((seg & 0x40) && dy >= mid && dy < mid + stroke_))
            fill(x0, x0 + digitW_);
        if (((seg & 0x20) && top) || ((seg & 0x10) && bottom))
            fill(x0, x0 + stroke_);
        if (((seg & 0x02) && top) || ((seg & 0x04) && bottom))
            fill(x0 + digitW_ - stroke_, x0 + digitW_);
    }
}

void SimPage::paintRow(int y, uint8_t *ink) const
{
    // The grain is mix(x, y, number) % 6; the terms of y and the number are the same for the
    // whole row, so only the x term changes along it.
    const uint32_t rowTerm = (static_cast<uint32_t>(y) + 0x7f4a7c15u) * 0x85ebca6bu ^
                             (static_cast<uint32_t>(number_) + 0x165667b1u) * 0xc2b2ae35u;
    paintGrain(ink, f_.width, rowTerm);
    paintText(y, ink);
    paintDigits(y, ink);
    const int w = f_.width, h = f_.lines, m = margin_, t = frame_;
    // The frame lies only in rows inside the top and bottom margins; its top and bottom bands are
    // drawn across, other rows get only the side bars.
    const bool inBox = y >= m && y < h - m;
    if (!inBox)
        return;
    auto fill = [&](int from, int to) {
        if (to > from)
            std::memset(ink + from, Frame, static_cast<size_t>(to - from));
    };
    if (y < m + t || y >= h - m - t) {
        fill(m, w - m);
        return;
    }
    // The min and max keep the side bars inside the row on very narrow pages.
    fill(m, std::min(m + t, w));
    fill(std::max(0, w - m - t), w - m);
}

void SimPage::row(int y, uint8_t *out) const
{
    // Only the first call reallocates; later calls reuse the buffer.
    ink_.resize(static_cast<size_t>(f_.width));
    uint8_t *ink = ink_.data();
    paintRow(y, ink);
    const int w = f_.width;
    if (f_.colour == SimColour::Lineart) {
        // Bits are set most significant first, so x = 10 sets 0x20 in byte 1.
        std::memset(out, 0, static_cast<size_t>(bytesPerLine()));
        for (int x = 0; x < w; ++x)
            if (samples_[ink[x]][0])
                out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        return;
    }
    // Bytes per pixel: 1 for gray 8, 2 for gray 16, 3 for colour 8, 6 for colour 16.
    const int size = (f_.colour == SimColour::Color ? 3 : 1) * f_.depth / 8;
    switch (size) {
    case 1:
        for (int x = 0; x < w; ++x)
            out[x] = samples_[ink[x]][0];
        break;
    case 3:
        // Four bytes stored per pixel, the fourth overwritten by the next pixel; the last
        // pixel gets its three.
        for (int x = 0; x + 1 < w; ++x)
            std::memcpy(out + 3 * static_cast<size_t>(x), samples_[ink[x]], 4);
        std::memcpy(out + 3 * static_cast<size_t>(w - 1), samples_[ink[w - 1]], 3);
        break;
    default:
        for (int x = 0; x < w; ++x)
            std::memcpy(out + static_cast<size_t>(x) * size, samples_[ink[x]],
                        static_cast<size_t>(size));
        break;
    }
}

} // namespace sim
