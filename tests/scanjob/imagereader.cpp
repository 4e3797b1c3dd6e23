/*
 * Decodes JPEG, PNG, PNM and TIFF files into tightly packed 8-bit RGB rasters, using libjpeg,
 * libpng's simplified API, libtiff and a small PNM parser. readImage picks the decoder by suffix,
 * and any failure gives an empty list rather than a partial one. pageNumber passes a raster to
 * PageReader as an RGB frame. readTiffLayout reports only the byte order and the compression of
 * each directory, without decoding pixels.
 */
#include "imagereader.h"

#include "pagereader.h"

#include <QFile>
#include <QFileInfo>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace
{
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpegFail(j_common_ptr info)
{
    // The cast works because mgr is the first member of JpegError, so info->err points at the
    // whole struct and its jump buffer.
    longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

Raster readJpeg(const QString &path)
{
    FilePtr file(fopen(QFile::encodeName(path).constData(), "rb"));
    if (!file)
        return {};
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegFail;
    Raster raster;
    // setjmp returns nonzero only when jpegFail jumps back here after a libjpeg error, and the
    // half-read image is then discarded.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    // Asking for RGB output turns gray JPEGs into three equal channels as well.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    raster.width = int(info.output_width);
    raster.height = int(info.output_height);
    raster.rgb.resize(raster.width * raster.height * 3);
    while (info.output_scanline < info.output_height) {
        // Each scanline is decoded straight into the raster, at an offset of scanline times width
        // times 3 bytes.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(raster.rgb.data()) +
                       size_t(info.output_scanline) * raster.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return raster;
}

Raster readPng(const QString &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, QFile::encodeName(path).constData()))
        return {};
    // Setting the format after the header is read makes libpng convert gray, palette and 16-bit
    // images to 8-bit RGB.
    image.format = PNG_FORMAT_RGB;
    Raster raster;
    raster.width = int(image.width);
    raster.height = int(image.height);
    // A row stride of 0 means packed rows, so the buffer is width * height * 3 bytes.
    raster.rgb.resize(int(PNG_IMAGE_SIZE(image)));
    if (!png_image_finish_read(&image, nullptr, raster.rgb.data(), 0, nullptr))
        return {};
    return raster;
}

// Binary PNM: P4 (bitmap), P5 (gray) and P6 (RGB), 8-bit samples.
Raster readPnm(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QList<QByteArray> fields;
    int at = 0;
    // P4 has no maximum-value field, so its header holds three fields (magic, width, height) and
    // the others hold four.
    const int wanted = bytes.startsWith("P4") ? 3 : 4;
    while (fields.size() < wanted && at < bytes.size()) {
        // A '#' skips to its line end; if there is no newline, indexOf gives -1 and the increment
        // returns to 0.
        while (at < bytes.size() && (isspace(uchar(bytes[at])) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                at = bytes.indexOf('\n', at);
            ++at;
        }
        const int start = at;
        while (at < bytes.size() && !isspace(uchar(bytes[at])))
            ++at;
        fields.append(bytes.mid(start, at - start));
    }
    // Skips the single whitespace byte that ends the header.
    ++at;
    Raster raster;
    raster.width = fields.value(1).toInt();
    raster.height = fields.value(2).toInt();
    const QByteArray kind = fields.value(0);
    // Bitmap rows fill whole bytes: a width of 10 takes 2 bytes.
    const int rowBytes = kind == "P4"   ? (raster.width + 7) / 8
                         : kind == "P5" ? raster.width
                                        : raster.width * 3;
    // The samples must fill the rest of the file exactly, so 16-bit PNM or a truncated file is
    // rejected.
    if (raster.width <= 0 || bytes.size() - at != rowBytes * raster.height)
        return {};
    raster.rgb.resize(raster.width * raster.height * 3);
    for (int y = 0; y < raster.height; ++y) {
        const uchar *row = reinterpret_cast<const uchar *>(bytes.constData()) + at + y * rowBytes;
        for (int x = 0; x < raster.width; ++x) {
            uchar *out = reinterpret_cast<uchar *>(raster.rgb.data()) + (y * raster.width + x) * 3;
            if (kind == "P6") {
                std::copy(row + 3 * x, row + 3 * x + 3, out);
            } else {
                const uchar v =
                    kind == "P5" ? row[x] : ((row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255);
                out[0] = out[1] = out[2] = v;
            }
        }
    }
    return raster;
}

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

QList<Raster> readTiff(const QString &path)
{
    TiffPtr tiff(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    if (!tiff)
        return {};
    QList<Raster> pages;
    // One raster per directory; if any directory fails to read, the whole file gives an empty
    // list.
    do {
        Raster raster;
        uint32_t w = 0, h = 0;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
        QVector<uint32_t> rgba(int(w * h));
        if (w == 0 || h == 0 ||
            !TIFFReadRGBAImageOriented(tiff.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
            return {};
        raster.width = int(w);
        raster.height = int(h);
        raster.rgb.resize(int(w * h * 3));
        for (int i = 0; i < rgba.size(); ++i) {
            // Only red, green and blue are kept; alpha is dropped.
            raster.rgb[3 * i] = char(TIFFGetR(rgba[i]));
            raster.rgb[3 * i + 1] = char(TIFFGetG(rgba[i]));
            raster.rgb[3 * i + 2] = char(TIFFGetB(rgba[i]));
        }
        pages.append(raster);
    } while (TIFFReadDirectory(tiff.get()));
    return pages;
}
} // namespace

int Raster::pageNumber() const
{
    // Describes the raster as an 8-bit RGB frame with no row padding, so PageReader reads it the
    // way it reads a delivered page.
    SANE_Parameters p{};
    p.format = SANE_FRAME_RGB;
    p.depth = 8;
    p.pixels_per_line = width;
    p.lines = height;
    p.bytes_per_line = width * 3;
    return PageReader(rgb, p).pageNumber();
}

QList<Raster> readImage(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix is compared case-insensitively, and anything other than tiff, tif, jpg or png is
    // read as PNM.
    if (suffix == "tiff" || suffix == "tif")
        return readTiff(path);
    const Raster raster = suffix == "jpg"   ? readJpeg(path)
                          : suffix == "png" ? readPng(path)
                                            : readPnm(path);
    return raster.isValid() ? QList<Raster>{raster} : QList<Raster>{};
}

TiffLayout readTiffLayout(const QString &path)
{
    TiffLayout layout;
    TiffPtr tiff(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    if (!tiff)
        return layout;
    layout.bigEndian = TIFFIsBigEndian(tiff.get());
    do {
        uint16_t compression = 0;
        // If the tag cannot be read, the entry stays 0.
        TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &compression);
        layout.compressions.append(compression);
    } while (TIFFReadDirectory(tiff.get()));
    return layout;
}
