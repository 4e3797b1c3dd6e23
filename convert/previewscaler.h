#pragma once
// Area-averaging reduction of an image given row by row: each source pixel counts whole
// towards the one target pixel it falls in, so a 1-bit page becomes gray levels that keep
// text legible. Holds only the target image and one row of sums.

#include "preview.h"

#include <cstdint>
#include <vector>

class PreviewScaler
{
public:
    explicit PreviewScaler(int size) : size(size) {}

    // The source geometry, before the first row: TooLarge beyond the previewer's bounds,
    // Malformed for an empty image or a channel count other than 1 or 3.
    Preview::Status begin(int width, int height, int channels);
    // The longer side asked for.
    int target() const { return size; }
    // One source row of width * channels 8-bit samples, top to bottom.
    void addRow(const uint8_t *samples);
    // Every source row was given.
    bool complete() const { return rowsIn == inHeight && inHeight > 0; }

    int width() const { return outWidth; }
    int height() const { return outHeight; }
    int channels() const { return inChannels; }
    // outWidth * outHeight * channels samples, rows top to bottom.
    const std::vector<uint8_t> &pixels() const { return out; }

private:
    int TargetRow(int row) const;
    void Flush();

    int size;
    int inWidth = 0;
    int inHeight = 0;
    int inChannels = 0;
    int outWidth = 0;
    int outHeight = 0;
    int rowsIn = 0;
    int rowsInBand = 0;
    // Target column of each source column, and the number of source columns of each target.
    std::vector<int> columnOf;
    std::vector<uint32_t> columnCount;
    std::vector<uint64_t> sums;
    std::vector<uint8_t> out;
};
