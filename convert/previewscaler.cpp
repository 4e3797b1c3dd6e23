/*
 * Scales an image in two phases. begin works out the target size and maps each source column to a
 * target column. addRow then sums each source row into those columns, and Flush turns a finished
 * band of rows into one averaged target row. begin must succeed before rows are added, and rows
 * must arrive top to bottom.
 */
#include "previewscaler.h"

#include <algorithm>

using Preview::Status;

Status PreviewScaler::begin(int width, int height, int channels)
{
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3))
        return Status::Malformed;
    if (width > Preview::maxSide || height > Preview::maxSide ||
        qint64(width) * height > Preview::maxPixels)
        return Status::TooLarge;
    inWidth = width;
    inHeight = height;
    inChannels = channels;
    // The longer side becomes size (or stays as it is when shorter), the other in proportion.
    const int longer = std::max(width, height);
    const int side = std::min(longer, size);
    // Example: 3000×2000 with size 600 gives width 600 and height (1200000+1500)/3000 = 400. A
    // side never drops below 1.
    auto scale = [&](int length) {
        return int(std::max<qint64>(1, (qint64(length) * side + longer / 2) / longer));
    };
    outWidth = scale(width);
    outHeight = scale(height);
    columnOf.resize(size_t(width));
    columnCount.assign(size_t(outWidth), 0);
    for (int x = 0; x < width; ++x) {
        // Because outWidth never exceeds width, every target column receives at least one source
        // column, so Flush never divides by zero.
        columnOf[size_t(x)] = int(qint64(x) * outWidth / width);
        ++columnCount[size_t(columnOf[size_t(x)])];
    }
    sums.assign(size_t(outWidth) * size_t(channels), 0);
    out.assign(size_t(outWidth) * size_t(outHeight) * size_t(channels), 0);
    rowsIn = 0;
    rowsInBand = 0;
    return Status::Done;
}

int PreviewScaler::TargetRow(int row) const
{
    return int(qint64(row) * outHeight / inHeight);
}

void PreviewScaler::addRow(const uint8_t *samples)
{
    // Rows beyond the source height are ignored.
    if (rowsIn >= inHeight)
        return;
    for (int x = 0; x < inWidth; ++x) {
        uint64_t *sum = &sums[size_t(columnOf[size_t(x)]) * size_t(inChannels)];
        for (int c = 0; c < inChannels; ++c)
            sum[c] += samples[size_t(x) * size_t(inChannels) + size_t(c)];
    }
    ++rowsInBand;
    ++rowsIn;
    // The band of source rows of one target row ends here.
    if (rowsIn == inHeight || TargetRow(rowsIn) != TargetRow(rowsIn - 1))
        Flush();
}

void PreviewScaler::Flush()
{
    uint8_t *row = &out[size_t(TargetRow(rowsIn - 1)) * size_t(outWidth) * size_t(inChannels)];
    for (int x = 0; x < outWidth; ++x) {
        // Each target pixel averages columnCount × rowsInBand samples, and adding count/2 rounds
        // to the nearest value.
        const uint64_t count = uint64_t(columnCount[size_t(x)]) * uint64_t(rowsInBand);
        for (int c = 0; c < inChannels; ++c) {
            const size_t at = size_t(x) * size_t(inChannels) + size_t(c);
            row[at] = uint8_t((sums[at] + count / 2) / count);
        }
    }
    std::fill(sums.begin(), sums.end(), 0);
    rowsInBand = 0;
}
