/*
 * Supplies the reference side of the SANE frontend tests. It points the SANE library at a
 * test-only configuration, reads pages and options from a device directly through libsane, and
 * decodes written PNM, PNG, JPEG and TIFF files into the common Pixels form so the two can be
 * compared. readRawPage calls sane_start, sane_get_parameters and readFrame for each frame, merges
 * separate colour frames, and hands the bytes to unpack. Each decoder maps 1-bit samples so that 1
 * means black, which lets Pixels equality compare lineart across formats. toEightBit,
 * jpegRoundTrip and psnr support lossy comparisons, and CaptureFd redirects a file descriptor into
 * a temporary file while the object lives.
 */
#include "testbackend.h"

#include <sane/sane.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTextStream>
#include <QtEndian>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <stdexcept>
#include <tiffio.h>
#include <unistd.h>

// The folder and the flag are function statics, so the folder and its files last until the process
// ends, and every call after the first does nothing. dll.conf names only the test backend, so the
// dll meta-backend loads nothing else.
void configureTestBackend()
{
    static QTemporaryDir dir;
    static bool written = false;
    if (written)
        return;
    written = true;
    QFile dll(dir.filePath("dll.conf"));
    dll.open(QIODevice::WriteOnly);
    dll.write("test\n");
    QFile conf(dir.filePath("test.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write("number_of_devices 2\nenable-test-options true\ngeometry_quant 0.0\n");
    qputenv("SANE_CONFIG_DIR", dir.path().toLocal8Bit());
}

namespace
{
// Resolves the SANE entry points from libsane.so.1 at run time; QLibrary loads the library on the
// first resolve. The constructor throws if any of the eight symbols is missing. Nothing here calls
// sane_init.
struct SaneCalls {
    QLibrary lib{QStringLiteral("sane"), 1};
    decltype(&::sane_open) open = nullptr;
    decltype(&::sane_close) close = nullptr;
    decltype(&::sane_start) start = nullptr;
    decltype(&::sane_read) read = nullptr;
    decltype(&::sane_get_parameters) params = nullptr;
    decltype(&::sane_cancel) cancel = nullptr;
    decltype(&::sane_get_option_descriptor) descriptor = nullptr;
    decltype(&::sane_control_option) control = nullptr;
    SaneCalls()
    {
        descriptor =
            reinterpret_cast<decltype(descriptor)>(lib.resolve("sane_get_option_descriptor"));
        control = reinterpret_cast<decltype(control)>(lib.resolve("sane_control_option"));
        open = reinterpret_cast<decltype(open)>(lib.resolve("sane_open"));
        close = reinterpret_cast<decltype(close)>(lib.resolve("sane_close"));
        start = reinterpret_cast<decltype(start)>(lib.resolve("sane_start"));
        read = reinterpret_cast<decltype(read)>(lib.resolve("sane_read"));
        params = reinterpret_cast<decltype(params)>(lib.resolve("sane_get_parameters"));
        cancel = reinterpret_cast<decltype(cancel)>(lib.resolve("sane_cancel"));
        if (!open || !close || !start || !read || !params || !cancel || !descriptor || !control)
            throw std::runtime_error("libsane.so.1 not usable");
    }
};

// Reads one frame completely.
std::vector<uint8_t> readFrame(SaneCalls &s, SANE_Handle h)
{
    // Appends each chunk until SANE_STATUS_EOF ends the frame. Any status other than GOOD throws
    // and discards the bytes gathered so far. A GOOD read with len 0 just loops again.
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (;;) {
        SANE_Int len = 0;
        SANE_Status st = s.read(h, buf, sizeof buf, &len);
        if (st == SANE_STATUS_EOF)
            return data;
        if (st != SANE_STATUS_GOOD)
            throw std::runtime_error("sane_read failed");
        data.insert(data.end(), buf, buf + len);
    }
}

// Turns rows of raw SANE bytes into plain sample values.
Pixels unpack(const std::vector<uint8_t> &raw, int bpl, int width, int channels, int depth)
{
    // Rows are taken bpl bytes apart, so padding after the width*channels samples is skipped.
    // Height is the number of whole rows, which drops any trailing partial row, and a zero bpl
    // yields an empty page instead of a division by zero.
    Pixels p;
    p.width = width;
    p.channels = channels;
    p.depth = depth;
    p.height = bpl ? int(raw.size() / size_t(bpl)) : 0;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t *row = raw.data() + size_t(y) * size_t(bpl);
        for (int i = 0; i < width * channels; ++i) {
            // 1-bit samples are read most significant bit first: sample 10 sits in byte 1 at shift
            // 7-2=5. Depths other than 1 and 8 are read as native-order 16-bit words, the byte
            // order SANE uses for 16-bit frames.
            if (depth == 1)
                p.samples.push_back((row[i >> 3] >> (7 - (i & 7))) & 1);
            else if (depth == 8)
                p.samples.push_back(row[i]);
            else
                p.samples.push_back(qFromUnaligned<quint16>(row + 2 * i));
        }
    }
    return p;
}
} // namespace

// Walks descriptors from index 1, because index 0 is the option count, until the backend returns
// null. An unknown name or a failed get leaves the result empty. The device is closed in every
// case except a throw from sane_open, where nothing was opened.
std::vector<int> readRawOption(const char *device, const char *name)
{
    SaneCalls s;
    SANE_Handle h = nullptr;
    if (s.open(device, &h) != SANE_STATUS_GOOD)
        throw std::runtime_error("sane_open failed");
    std::vector<int> words;
    for (int i = 1; const SANE_Option_Descriptor *d = s.descriptor(h, i); ++i) {
        if (!d->name || strcmp(d->name, name) != 0)
            continue;
        // The buffer is one word larger than d->size, so it is never smaller than the option. For
        // a word option of size 8 the vector holds 3 words, and the last is dropped below, leaving
        // 2.
        std::vector<SANE_Word> value(size_t(d->size) / sizeof(SANE_Word) + 1);
        if (s.control(h, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) == SANE_STATUS_GOOD) {
            // String options report only their length, measured up to the first NUL.
            if (d->type == SANE_TYPE_STRING)
                words.push_back(int(strlen(reinterpret_cast<const char *>(value.data()))));
            else
                words.assign(value.begin(), value.end() - 1);
        }
        break;
    }
    s.close(h);
    return words;
}

Pixels readRawPage(const char *device)
{
    SaneCalls s;
    SANE_Handle h = nullptr;
    if (s.open(device, &h) != SANE_STATUS_GOOD)
        throw std::runtime_error("sane_open failed");
    SANE_Parameters parm;
    std::vector<uint8_t> page;
    int bpl = 0;
    int channels = 1;
    // Frames repeat until last_frame, and the parameters of the last frame give the width and
    // depth passed to unpack.
    for (bool first = true;; first = false) {
        if (s.start(h) != SANE_STATUS_GOOD || s.params(h, &parm) != SANE_STATUS_GOOD)
            throw std::runtime_error("sane_start failed");
        std::vector<uint8_t> frame = readFrame(s, h);
        // SANE_FRAME_RED, GREEN and BLUE are consecutive, so format minus SANE_FRAME_RED gives
        // channel 0 to 2. The page is sized from the first frame at three interleaved samples per
        // byte, and frame byte i goes to 3*i+c: the green frame's bytes 0 and 1 land at 1 and 4.
        // The bound keeps a longer later frame inside the page.
        if (parm.format >= SANE_FRAME_RED && parm.format <= SANE_FRAME_BLUE) {
            bpl = parm.bytes_per_line * 3;
            channels = 3;
            if (first)
                page.assign(frame.size() * 3, 0);
            const size_t c = size_t(parm.format - SANE_FRAME_RED);
            for (size_t i = 0; i < frame.size() && 3 * i + c < page.size(); ++i)
                page[3 * i + c] = frame[i];
        } else {
            // A single-pass frame replaces the page whole; RGB frames already arrive interleaved.
            bpl = parm.bytes_per_line;
            channels = parm.format == SANE_FRAME_RGB ? 3 : 1;
            page = frame;
        }
        if (parm.last_frame)
            break;
    }
    // The scan is cancelled before closing so the backend ends the operation after the last frame.
    s.cancel(h);
    s.close(h);
    return unpack(page, bpl, parm.pixels_per_line, channels, parm.depth);
}

namespace
{
QByteArray readAll(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.toStdString());
    return f.readAll();
}

// One whitespace-separated header token of a PNM file, skipping comments.
int pnmNumber(const QByteArray &d, int &pos)
{
    for (;;) {
        while (pos < d.size() && isspace(uchar(d[pos])))
            ++pos;
        if (pos < d.size() && d[pos] == '#') {
            while (pos < d.size() && d[pos] != '\n')
                ++pos;
            continue;
        }
        break;
    }
    int v = 0;
    while (pos < d.size() && isdigit(uchar(d[pos])))
        v = v * 10 + (d[pos++] - '0');
    return v;
}
} // namespace

Pixels decodePnm(const QString &file)
{
    const QByteArray d = readAll(file);
    // Only the binary forms are accepted: P4 bitmaps, P5 greymaps and P6 pixmaps.
    if (d.size() < 2 || d[0] != 'P' || (d[1] != '4' && d[1] != '5' && d[1] != '6'))
        throw std::runtime_error("not a PNM file");
    Pixels p;
    int pos = 2;
    p.width = pnmNumber(d, pos);
    p.height = pnmNumber(d, pos);
    // P4 headers have no maxval field, so its depth is fixed at 1 bit.
    const int maxval = d[1] == '4' ? 1 : pnmNumber(d, pos);
    ++pos; // the single whitespace before the samples
    p.channels = d[1] == '6' ? 3 : 1;
    // maxval 1 gives 1 bit and 255 gives 8; any other value is read as 16-bit samples.
    p.depth = maxval == 1 ? 1 : maxval == 255 ? 8 : 16;
    // Bitmap rows are padded to whole bytes, so width 10 takes 2 bytes. The check below demands
    // exactly rowBytes*height bytes after the header, so trailing data is rejected too.
    const int rowBytes = p.depth == 1 ? (p.width + 7) / 8 : p.width * p.channels * p.depth / 8;
    if (d.size() - pos != qint64(rowBytes) * p.height)
        throw std::runtime_error("PNM sample data has the wrong size");
    const auto *data = reinterpret_cast<const uchar *>(d.constData() + pos);
    for (int y = 0; y < p.height; ++y) {
        const uchar *row = data + size_t(y) * size_t(rowBytes);
        for (int i = 0; i < p.width * p.channels; ++i) {
            // P4 already stores 1 for black, so bits are kept as they are. 16-bit PNM samples are
            // big-endian.
            if (p.depth == 1)
                p.samples.push_back((row[i >> 3] >> (7 - (i & 7))) & 1);
            else if (p.depth == 8)
                p.samples.push_back(row[i]);
            else
                p.samples.push_back(qFromBigEndian<quint16>(row + 2 * i));
        }
    }
    return p;
}

Pixels decodePng(const QString &file, int *bitDepth, int *pixelsPerMetre)
{
    FILE *f = fopen(QFile::encodeName(file).constData(), "rb");
    if (!f)
        throw std::runtime_error("cannot open PNG");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Pixels p;
    std::vector<uint8_t> row;
    // libpng reports errors by a longjmp back to this point, where the structures and the file are
    // released and the error becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        throw std::runtime_error("libpng could not read the file");
    }
    png_init_io(png, f);
    png_read_info(png, info);
    p.width = int(png_get_image_width(png, info));
    p.height = int(png_get_image_height(png, info));
    p.depth = png_get_bit_depth(png, info);
    // Only PNG_COLOR_TYPE_RGB counts as three channels; every other colour type is read as one.
    p.channels = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB ? 3 : 1;
    if (bitDepth)
        *bitDepth = p.depth;
    // png_get_pHYs leaves x, y and unit at 0 when the file has no pHYs chunk, which yields -1.
    // Unequal axes or a unit other than the metre also give -1.
    if (pixelsPerMetre) {
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        png_get_pHYs(png, info, &x, &y, &unit);
        *pixelsPerMetre = (x == y && unit == PNG_RESOLUTION_METER) ? int(x) : -1;
    }
    row.resize(png_get_rowbytes(png, info));
    for (int y = 0; y < p.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int i = 0; i < p.width * p.channels; ++i) {
            // PNG grey stores 1 for white, so 1-bit samples are flipped to make 1 black, as Pixels
            // expects.
            if (p.depth == 1)
                p.samples.push_back(((row[size_t(i >> 3)] >> (7 - (i & 7))) & 1) ^ 1);
            else if (p.depth == 8)
                p.samples.push_back(row[size_t(i)]);
            else
                p.samples.push_back(qFromBigEndian<quint16>(row.data() + 2 * i));
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return p;
}

namespace
{
// pub comes first, so the jpeg_error_mgr pointer that libjpeg keeps in c->err can be cast back to
// the whole struct and its jump buffer.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// Replaces libjpeg's default error_exit, which ends the process, with a jump back into decodeJpeg.
void jpegFail(j_common_ptr c)
{
    longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1);
}
} // namespace

Pixels decodeJpeg(const QString &file, int *density)
{
    FILE *f = fopen(QFile::encodeName(file).constData(), "rb");
    if (!f)
        throw std::runtime_error("cannot open JPEG");
    jpeg_decompress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegFail;
    Pixels p;
    std::vector<uint8_t> row;
    // Errors from any libjpeg call below land here; the decompressor is destroyed and the file
    // closed before the throw.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        fclose(f);
        throw std::runtime_error("libjpeg could not read the file");
    }
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    p.width = int(c.output_width);
    p.height = int(c.output_height);
    p.channels = c.output_components;
    p.depth = 8;
    // Density is reported only when the unit is dots per inch (1) and both axes agree; otherwise
    // it is -1.
    if (density)
        *density = (c.density_unit == 1 && c.X_density == c.Y_density) ? c.X_density : -1;
    row.resize(size_t(p.width * p.channels));
    // Each call decodes one scanline into row, which is then appended, so samples end up row after
    // row with interleaved channels.
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&c, &r, 1);
        p.samples.insert(p.samples.end(), row.begin(), row.end());
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    fclose(f);
    return p;
}

Pixels decodeTiff(const QString &file, int directory)
{
    TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        throw std::runtime_error("libtiff could not open the file");
    // directory is zero-based; an absent directory closes the file and throws.
    if (!TIFFSetDirectory(t, tdir_t(directory))) {
        TIFFClose(t);
        throw std::runtime_error("no such TIFF directory");
    }
    Pixels p;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0, photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    p.width = int(w);
    p.height = int(h);
    p.depth = bits;
    p.channels = spp;
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) < 0) {
            TIFFClose(t);
            throw std::runtime_error("libtiff could not read a row");
        }
        for (int i = 0; i < p.width * p.channels; ++i) {
            // Under PHOTOMETRIC_MINISWHITE a 1 bit is already black; otherwise the bit is flipped
            // so that 1 means black.
            if (bits == 1) {
                const int bit = (row[size_t(i >> 3)] >> (7 - (i & 7))) & 1;
                p.samples.push_back(photometric == PHOTOMETRIC_MINISWHITE ? bit : bit ^ 1);
            } else if (bits == 8) {
                p.samples.push_back(row[size_t(i)]);
            } else {
                p.samples.push_back(reinterpret_cast<const uint16_t *>(row.data())[i]);
            }
        }
    }
    TIFFClose(t);
    return p;
}

// Samples must be at most 255, because they are narrowed to uint8_t, and sample y*width*channels+i
// fills row y. The file is written with libjpeg's default error handling and then decoded by
// decodeJpeg without a density pointer.
Pixels jpegRoundTrip(const Pixels &p, const QString &scratchFile)
{
    FILE *f = fopen(QFile::encodeName(scratchFile).constData(), "wb");
    if (!f)
        throw std::runtime_error("cannot write scratch JPEG");
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(p.width);
    c.image_height = JDIMENSION(p.height);
    c.input_components = p.channels;
    c.in_color_space = p.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(p.width * p.channels));
    for (int y = 0; y < p.height; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(p.samples[size_t(y) * row.size() + i]);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
    return decodeJpeg(scratchFile);
}

// Depth is tested on the source p, because r.depth is already 8. 1-bit black (1) becomes 0x00 and
// white becomes 0xFF. 16-bit samples keep the high byte, so 0x1234 gives 0x12. 8-bit samples pass
// through.
Pixels toEightBit(const Pixels &p)
{
    Pixels r = p;
    r.depth = 8;
    for (auto &s : r.samples) {
        if (p.depth == 1)
            s = s ? 0x00 : 0xFF;
        else if (p.depth == 16)
            s = s >> 8;
    }
    return r;
}

// Returns the peak signal-to-noise ratio in dB for 8-bit samples. It returns 0 when the sizes
// differ or the samples are empty, and 99 when every sample matches. An MSE of 1 gives
// 10*log10(65025), about 48.1.
double psnr(const Pixels &a, const Pixels &b)
{
    if (a.samples.size() != b.samples.size() || a.samples.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const double d = double(a.samples[i]) - double(b.samples[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.samples.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Flushes every stdio stream first so text already buffered still reaches the old target. It keeps
// a duplicate of fd to restore later, then points fd at the file. The FILE can be closed at once
// because fd holds its own reference to the open file.
CaptureFd::CaptureFd(int which) : fd(which)
{
    file = dir.filePath("captured");
    fflush(nullptr);
    saved = dup(fd);
    FILE *f = fopen(QFile::encodeName(file).constData(), "w");
    dup2(fileno(f), fd);
    fclose(f);
}

QByteArray CaptureFd::text()
{
    // done makes the restore happen once, so text can be called again and the destructor restores
    // only if no caller did. The flush pushes buffered output into the file before fd is switched
    // back.
    if (!done) {
        fflush(nullptr);
        dup2(saved, fd);
        close(saved);
        done = true;
    }
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Restores the descriptor if text was never called.
CaptureFd::~CaptureFd()
{
    text();
}
