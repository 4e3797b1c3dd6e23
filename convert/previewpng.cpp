#include "previewdecoders.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace Preview
{
namespace
{
struct Input {
    const QByteArray *file;
    size_t at;
};

void onRead(png_structp png, png_bytep data, size_t length)
{
    auto *input = static_cast<Input *>(png_get_io_ptr(png));
    if (size_t(input->file->size()) - input->at < length)
        png_error(png, "file cut short");
    memcpy(data, input->file->constData() + input->at, length);
    input->at += length;
}

void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The steps between setjmp and the last row; kept apart so that nothing with a destructor is
// made after the jump point.
Status readRows(PngReader &reader, Input &input, PreviewScaler &scaler, std::vector<uint8_t> &row)
{
    png_structp png = reader.png;
    png_infop info = reader.info;
    if (setjmp(png_jmpbuf(png)))
        return Status::Malformed;
    png_set_read_fn(png, &input, onRead);
    png_set_user_limits(png, maxSide, maxSide);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    // Interlaced rows are complete only after the last pass, which needs the whole image.
    if (interlace != PNG_INTERLACE_NONE)
        return Status::Unsupported;
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16)
        png_set_scale_16(png);
    // An alpha channel, or the one a palette's transparency becomes, is dropped.
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const Status started = scaler.begin(int(width), int(height), channels);
    if (started != Status::Done)
        return started;
    if (png_get_rowbytes(png, info) != size_t(width) * size_t(channels))
        return Status::Unsupported;
    row.resize(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        scaler.addRow(row.data());
    }
    // The chunks after the image are read too: a file cut short is damaged.
    png_read_end(png, nullptr);
    return Status::Done;
}
} // namespace

Status decodePng(const QByteArray &file, PreviewScaler &scaler)
{
    if (file.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(file.constData()), 0, 8))
        return Status::Unsupported;
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!reader.png)
        return Status::Malformed;
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info)
        return Status::Malformed;
    Input input{&file, 0};
    std::vector<uint8_t> row;
    return readRows(reader, input, scaler, row);
}
} // namespace Preview
