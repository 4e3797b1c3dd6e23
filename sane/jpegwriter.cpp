/*
 * Encodes a page as JPEG through libjpeg. Each libjpeg fatal error jumps back to the setjmp of
 * whichever step is running and becomes a status. writeHeader must run first, because it installs
 * the error handler and creates the compressor. writeRow and writeTrailer each set their own jump
 * point before calling into libjpeg.
 */
#include "jpegwriter.h"

#include <QtEndian>

JpegWriter::~JpegWriter()
{
    // A header that failed before creation leaves nothing to destroy.
    if (created)
        jpeg_destroy_compress(&cinfo);
}

void JpegWriter::onError(j_common_ptr cinfo)
{
    // error_exit must not return, so control jumps back to the latest setjmp with value 1.
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Status of the error that libjpeg just reported.
int JpegWriter::failure()
{
    (*cinfo.err->output_message)(reinterpret_cast<j_common_ptr>(&cinfo));
    switch (error.pub.msg_code) {
    case JERR_FILE_WRITE:
        return 11;
    case JERR_OUT_OF_MEMORY:
        return 10;
    default:
        return 9;
    }
}

int JpegWriter::writeHeader()
{
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = onError;
    // Set before jpeg_create_compress, so failures during creation also end here.
    if (setjmp(error.jump))
        return failure();
    jpeg_create_compress(&cinfo);
    created = true;
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(format.pixels);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = format.color ? 3 : 1;
    cinfo.in_color_space = format.color ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = UINT16(format.resolution);
    cinfo.Y_density = UINT16(format.resolution);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One converted row: width times components bytes, used for 1-bit and 16-bit input.
    scanline.assign(size_t(format.pixels) * size_t(cinfo.input_components), 0);
    return 0;
}

int JpegWriter::writeRow(uint8_t *row)
{
    uint8_t *out = row;
    // For pixel 10, the bit is in byte 1 under mask 0x20.
    if (format.depth == 1) {
        // One byte per pixel, most significant bit first; SANE's 1 (black) becomes 0x00.
        for (int x = 0; x < format.pixels; ++x)
            scanline[size_t(x)] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0x00 : 0xFF;
        out = scanline.data();
    } else if (format.depth == 16) {
        // Reads each sample in host byte order and keeps its high byte: 0xABCD becomes 0xAB.
        for (size_t i = 0; i < scanline.size(); ++i)
            scanline[i] = uint8_t(qFromUnaligned<quint16>(row + 2 * i) >> 8);
        out = scanline.data();
    }
    return encode(out);
}

int JpegWriter::encode(JSAMPROW row)
{
    if (setjmp(error.jump))
        return failure();
    jpeg_write_scanlines(&cinfo, &row, 1);
    return 0;
}

int JpegWriter::writeTrailer()
{
    if (setjmp(error.jump))
        return failure();
    jpeg_finish_compress(&cinfo);
    // A failed flush gives 11, the same status as a libjpeg write error.
    return fflush(file) == 0 && !ferror(file) ? 0 : 11;
}
