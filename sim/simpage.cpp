#include "simpage.h"

#include <algorithm>
#include <cstring>

namespace sim
{

namespace
{

// Segments a to g of the digits 0 to 9, bit 0 = a.
const uint8_t segmentsOf[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

uint32_t mix(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h =
        a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu ^ (c + 0x165667b1u) * 0xc2b2ae35u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

} // namespace

SimPage::SimPage(const SimPageFormat &format, int number) : f_(format), number_(number)
{
    const int w = f_.width, h = f_.lines;
    for (int n = std::max(0, number); n > 0; n /= 10)
        digits_.insert(digits_.begin(), n % 10);
    while (digits_.size() < 3)
        digits_.insert(digits_.begin(), 0);
    const int n = static_cast<int>(digits_.size());

    margin_ = std::max(1, std::min(w, h) / 20);
    frame_ = std::clamp(f_.dpi / 40, 1, margin_);
    digitH_ = h / 4;
    digitW_ = digitH_ / 2;
    if (n * digitW_ + (n - 1) * (digitW_ / 3) > w * 7 / 10) {
        digitW_ = w * 7 / 10 * 3 / (4 * n - 1);
        digitH_ = digitW_ * 2;
    }
    gap_ = digitW_ / 3;
    stroke_ = std::max(1, digitH_ / 8);
    digitX_ = (w - (n * digitW_ + (n - 1) * gap_)) / 2;
    digitY_ = (h - digitH_) / 2;
    pitch_ = std::max(4, f_.dpi / 5);
    textH_ = std::max(2, pitch_ / 2);
}

int SimPage::bytesPerLine() const
{
    switch (f_.colour) {
    case SimColour::Lineart:
        return (f_.width + 7) / 8;
    case SimColour::Gray:
        return f_.width * f_.depth / 8;
    case SimColour::Color:
        return f_.width * 3 * f_.depth / 8;
    }
    return 0;
}

void SimPage::paintText(int y, std::vector<Rgb> &px) const
{
    const int inner = margin_ + frame_ + pitch_;
    if (y < inner || y >= f_.lines - inner)
        return;
    if (y >= digitY_ - pitch_ && y < digitY_ + digitH_ + pitch_)
        return;
    const int line = (y - inner) / pitch_;
    if ((y - inner) % pitch_ >= textH_)
        return;
    const int right = f_.width - inner;
    const int end =
        inner + (right - inner) * static_cast<int>(60 + mix(number_, line, 0) % 41) / 100;
    int x = inner;
    for (uint32_t word = 1; x < end; ++word) {
        const int len = textH_ * static_cast<int>(2 + mix(number_, line, word) % 9);
        for (int i = x; i < std::min(x + len, end); ++i)
            px[i] = {30, 30, 70};
        x += len + textH_;
    }
}

void SimPage::paintDigits(int y, std::vector<Rgb> &px) const
{
    if (y < digitY_ || y >= digitY_ + digitH_)
        return;
    const int dy = y - digitY_, half = digitH_ / 2;
    const int mid = half - stroke_ / 2;
    for (size_t d = 0; d < digits_.size(); ++d) {
        const uint8_t seg = segmentsOf[digits_[d]];
        const int x0 = digitX_ + static_cast<int>(d) * (digitW_ + gap_);
        auto fill = [&](int from, int to) {
            for (int x = std::max(0, from); x < std::min(to, f_.width); ++x)
                px[x] = {150, 20, 20};
        };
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

void SimPage::paintRow(int y, std::vector<Rgb> &px) const
{
    for (int x = 0; x < f_.width; ++x) {
        const uint8_t grain = static_cast<uint8_t>(mix(x, y, number_) % 6);
        px[x] = {static_cast<uint8_t>(252 - grain), static_cast<uint8_t>(251 - grain),
                 static_cast<uint8_t>(246 - grain)};
    }
    paintText(y, px);
    paintDigits(y, px);
    const int w = f_.width, h = f_.lines, m = margin_, t = frame_;
    const bool inBox = y >= m && y < h - m;
    if (!inBox)
        return;
    if (y < m + t || y >= h - m - t) {
        for (int x = m; x < w - m; ++x)
            px[x] = {0, 0, 0};
        return;
    }
    for (int x = m; x < std::min(m + t, w); ++x)
        px[x] = {0, 0, 0};
    for (int x = std::max(0, w - m - t); x < w - m; ++x)
        px[x] = {0, 0, 0};
}

void SimPage::row(int y, uint8_t *out) const
{
    std::vector<Rgb> px(static_cast<size_t>(f_.width));
    paintRow(y, px);
    auto lum = [](const Rgb &c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; };
    if (f_.colour == SimColour::Lineart) {
        std::memset(out, 0, static_cast<size_t>(bytesPerLine()));
        for (int x = 0; x < f_.width; ++x)
            if (lum(px[x]) < f_.threshold)
                out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        return;
    }
    std::vector<int> samples;
    samples.reserve(px.size() * 3);
    for (const Rgb &c : px) {
        if (f_.colour == SimColour::Gray) {
            samples.push_back(lum(c));
        } else {
            samples.push_back(c.r);
            samples.push_back(c.g);
            samples.push_back(c.b);
        }
    }
    for (size_t i = 0; i < samples.size(); ++i) {
        if (f_.depth == 16) {
            const uint16_t v = static_cast<uint16_t>(samples[i] * 257);
            std::memcpy(out + 2 * i, &v, 2);
        } else {
            out[i] = static_cast<uint8_t>(samples[i]);
        }
    }
}

} // namespace sim
