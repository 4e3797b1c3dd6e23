/*
 * Decodes a JPEG into the scaler and encodes the scaler's result as a JPEG, both in memory through
 * libjpeg. Each direction keeps its libjpeg object in a small struct whose destructor releases it.
 * A fatal libjpeg error longjmps back to the setjmp in readRows or writeRows, which then returns
 * Malformed or false. Decoding asks libjpeg for an n/8 reduction so fewer samples reach the
 * scaler. A warning about damaged data turns an otherwise finished decode into Malformed.
 */
#include "previewdecoders.h"

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace Preview
{
namespace
{
// Caps libjpeg's working memory for one decode at 512 MiB.
constexpr long maxDecoderMemory = 512L * 1024 * 1024;

// pub must stay the first member: cinfo->err points at pub, and the callbacks cast it back to the
// whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    // A warning about the data was given: libjpeg went on over damaged or missing data.
    bool damaged = false;
};

// Replaces libjpeg's exit. The message is not printed, and control returns to the setjmp, which
// reports failure.
void onError(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Nothing is printed; a warning (level -1: corrupt data, a file cut short and padded with
// gray) marks the image as damaged.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level < 0)
        reinterpret_cast<ErrorManager *>(cinfo->err)->damaged = true;
}

// Built by the caller outside the setjmp region, so a longjmp skips no destructor. created keeps
// the destructor from destroying an object that was never made.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    bool created = false;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// buffer and size are filled by the memory destination set up in writeRows. The destructor frees
// buffer after encodeJpeg has copied it.
struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager error{};
    bool created = false;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    ~Compressor()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        free(buffer);
    }
};

// The smallest of libjpeg's reductions n/8 that leaves the longer side at least target, so
// that the scaler still averages down to exactly target.
unsigned reductionFor(JDIMENSION longer, int target)
{
    // The +7 rounds the scaled side up. Example: longer 4000, target 600. n=1 gives 500, which is
    // too small; n=2 gives (8000+7)/8 = 1000, so 2/8 is used.
    for (unsigned n = 1; n < 8; ++n) {
        if ((qint64(longer) * n + 7) / 8 >= target)
            return n;
    }
    // Even 7/8 would fall below target, so the image is decoded at full size.
    return 8;
}

Status readRows(Decompressor &d, const QByteArray &file, PreviewScaler &scaler,
                std::vector<uint8_t> &row)
{
    jpeg_decompress_struct &cinfo = d.cinfo;
    cinfo.err = jpeg_std_error(&d.error.pub);
    d.error.pub.error_exit = onError;
    d.error.pub.emit_message = onMessage;
    // Any fatal error in the libjpeg calls below lands here, and the file counts as Malformed.
    if (setjmp(d.error.jump))
        return Status::Malformed;
    jpeg_create_decompress(&cinfo);
    d.created = true;
    // Progressive and multi-scan files keep the whole image's coefficients: bounded.
    cinfo.mem->max_memory_to_use = maxDecoderMemory;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Checked on the header's full size before decoding memory is spent; the scaler checks the
    // reduced size again.
    if (cinfo.image_width > JDIMENSION(maxSide) || cinfo.image_height > JDIMENSION(maxSide) ||
        qint64(cinfo.image_width) * cinfo.image_height > maxPixels)
        return Status::TooLarge;
    // Gray stays one channel, and YCbCr or RGB become three channels. CMYK and other spaces are
    // Unsupported.
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB)
        cinfo.out_color_space = JCS_RGB;
    else
        return Status::Unsupported;
    cinfo.scale_num = reductionFor(qMax(cinfo.image_width, cinfo.image_height), scaler.target());
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    const Status started =
        scaler.begin(int(cinfo.output_width), int(cinfo.output_height), cinfo.output_components);
    if (started != Status::Done)
        return started;
    row.resize(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) {
        // With the whole file in memory, a short read means libjpeg could not go on, which counts
        // as malformed.
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            return Status::Malformed;
        scaler.addRow(row.data());
    }
    jpeg_finish_decompress(&cinfo);
    // A decode that reached the end still fails if a warning flagged padding or corrupt data.
    return d.error.damaged ? Status::Malformed : Status::Done;
}

bool writeRows(Compressor &c, const PreviewScaler &scaler)
{
    jpeg_compress_struct &cinfo = c.cinfo;
    cinfo.err = jpeg_std_error(&c.error.pub);
    c.error.pub.error_exit = onError;
    c.error.pub.emit_message = onMessage;
    if (setjmp(c.error.jump))
        return false;
    jpeg_create_compress(&cinfo);
    c.created = true;
    jpeg_mem_dest(&cinfo, &c.buffer, &c.size);
    cinfo.image_width = JDIMENSION(scaler.width());
    cinfo.image_height = JDIMENSION(scaler.height());
    cinfo.input_components = scaler.channels();
    cinfo.in_color_space = scaler.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantization tables within baseline limits.
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = size_t(scaler.width()) * size_t(scaler.channels());
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is not const; the encoder only reads it.
        JSAMPROW row =
            const_cast<uint8_t *>(scaler.pixels().data()) + size_t(cinfo.next_scanline) * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}
} // namespace

Status decodeJpeg(const QByteArray &file, PreviewScaler &scaler)
{
    // Only files starting with the SOI marker followed by another marker byte reach libjpeg.
    if (file.size() < 3 || uchar(file[0]) != 0xFF || uchar(file[1]) != 0xD8 ||
        uchar(file[2]) != 0xFF)
        return Status::Unsupported;
    Decompressor decompressor;
    std::vector<uint8_t> row;
    return readRows(decompressor, file, scaler, row);
}

bool encodeJpeg(const PreviewScaler &scaler, QByteArray &jpeg)
{
    Compressor compressor;
    if (!writeRows(compressor, scaler))
        return false;
    // The QByteArray copies the bytes before the Compressor's destructor frees buffer.
    jpeg = QByteArray(reinterpret_cast<const char *>(compressor.buffer), int(compressor.size));
    return true;
}
} // namespace Preview
