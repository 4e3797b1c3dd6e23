#include "previewdecoders.h"

#include <cctype>
#include <vector>

namespace Preview
{
namespace
{
// Reads the header fields of a binary PNM: whitespace and comments skipped, then a decimal
// number. -1 when there is none or it is beyond 65535 * 65536.
qint64 headerNumber(const QByteArray &file, int &at)
{
    for (;;) {
        while (at < file.size() && isspace(uchar(file[at])))
            ++at;
        if (at < file.size() && file[at] == '#') {
            while (at < file.size() && file[at] != '\n' && file[at] != '\r')
                ++at;
            continue;
        }
        break;
    }
    qint64 value = -1;
    while (at < file.size() && isdigit(uchar(file[at]))) {
        value = (value < 0 ? 0 : value * 10) + (file[at] - '0');
        if (value > (qint64(1) << 32))
            return -1;
        ++at;
    }
    return value;
}
} // namespace

// P4 (1-bit, 1 is black), P5 (gray) and P6 (RGB) with a maxval up to 65535 (two bytes a
// sample, most significant first, above 255).
Status decodePnm(const QByteArray &file, PreviewScaler &scaler)
{
    if (file.size() < 2 || file[0] != 'P' || (file[1] != '4' && file[1] != '5' && file[1] != '6'))
        return Status::Unsupported;
    const char kind = file[1];
    int at = 2;
    const qint64 width = headerNumber(file, at);
    const qint64 height = headerNumber(file, at);
    const qint64 maxval = kind == '4' ? 1 : headerNumber(file, at);
    if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535)
        return Status::Malformed;
    if (width > maxSide || height > maxSide)
        return Status::TooLarge;
    // Exactly one whitespace character ends the header.
    if (at >= file.size() || !isspace(uchar(file[at])))
        return Status::Malformed;
    ++at;
    const int channels = kind == '6' ? 3 : 1;
    const Status started = scaler.begin(int(width), int(height), channels);
    if (started != Status::Done)
        return started;
    const int bytesPerSample = maxval > 255 ? 2 : 1;
    const qint64 rowBytes = kind == '4' ? (width + 7) / 8 : width * channels * bytesPerSample;
    if (file.size() - at < rowBytes * height)
        return Status::Malformed;
    std::vector<uint8_t> row(size_t(width) * size_t(channels));
    for (qint64 y = 0; y < height; ++y) {
        const auto *in = reinterpret_cast<const uint8_t *>(file.constData() + at + y * rowBytes);
        if (kind == '4') {
            for (qint64 x = 0; x < width; ++x)
                row[size_t(x)] = (in[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        } else {
            for (size_t i = 0; i < row.size(); ++i) {
                const unsigned value =
                    bytesPerSample == 2 ? unsigned(in[2 * i] << 8 | in[2 * i + 1]) : in[i];
                row[i] = uint8_t((qMin<qint64>(value, maxval) * 255 + maxval / 2) / maxval);
            }
        }
        scaler.addRow(row.data());
    }
    return Status::Done;
}
} // namespace Preview
