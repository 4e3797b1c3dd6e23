/*
 * Copies the pixel data of one image from an input TIFF handle to an output handle, converting
 * between strips and tiles and between contiguous and separate planar layouts. copyPixels asks
 * pickCopyFunc for a copier chosen from both handles' planar and tiling tags, runs it, and turns
 * the result into 1 or 0. Strip-to-strip copiers stream rows or strips, and may hand whole strips
 * to a StripEncoder for compression on worker threads. Every copier that involves tiles goes
 * through cpImage, which fills one whole-image interleaved buffer with a reader and drains it with
 * a writer. All buffers come from ctx.limitMalloc; ctx.ignore lets most input read errors pass,
 * while a failed write always stops the copy.
 */
#include "tiffcopiers.h"

#include "preparedstrips.h"
#include "stripencoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Buffer frees its memory with std::free when it goes out of scope, so each early return below
// releases what was allocated.
struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// Callers treat the empty Buffer returned for a zero or oversized request as allocation failure
// and report it. The memory is zero-filled, so bytes a reader never fills (a read error passed
// under ctx.ignore, or the unused part of a buffer) hold zeros.
Buffer allocBuffer(TiffcpContext &ctx, uint64_t size)
{
    if (size == 0 || size > uint64_t(INT64_MAX))
        return Buffer();
    Buffer buf(static_cast<uint8_t *>(ctx.limitMalloc(tmsize_t(size))));
    if (buf)
        std::memset(buf.get(), 0, size_t(size));
    return buf;
}

const char *nameOf(TIFF *tif)
{
    return TIFFFileName(tif);
}

uint16_t bitsPerSample(TIFF *tif)
{
    // This start value is kept only if libtiff can supply neither the tag nor a default.
    uint16_t bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    return bits;
}

// Rows per strip as libtiff lays them out, never more than the image.
uint32_t stripRows(TIFF *tif, uint32_t length)
{
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    // A RowsPerStrip of 0, or one larger than the image, means a single strip: with length 1000, a
    // value of 4294967295 gives 1000.
    return rows == 0 || rows > length ? length : rows;
}

using CopyFunc = bool (*)(TiffcpContext &, TIFF *, TIFF *, uint32_t, uint32_t, uint16_t);

// Whether the output strips are worth compressing on worker threads: a suitable codec, the
// same row size on both sides, an image of a megabyte or more, and strips small enough to
// keep several in memory.
bool parallelStrips(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length)
{
    const uint64_t strip = TIFFStripSize64(out);
    const uint64_t line = TIFFScanlineSize64(out);
    // Strips are capped at 4 MiB and the image must reach 1 MiB: a 3000-byte row over 400 rows is
    // 1,200,000 bytes and qualifies if its strips fit the cap. A maxMalloc of 0 puts no limit on
    // the strip size.
    const uint64_t cap = 4u << 20;
    return StripEncoder::suits(out) && TIFFScanlineSize64(in) == line &&
           line * length >= (1u << 20) && strip > 0 && strip <= cap &&
           (ctx.maxMalloc == 0 || strip <= uint64_t(ctx.maxMalloc));
}

// Fills whole output strips from the input, row by row or, when both sides share the strip
// layout, strip by strip, and has them compressed on worker threads.
bool copyToParallelStrips(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, bool byStrip)
{
    // The rows and strip index come from the output layout; byStrip is only passed as true by
    // cpDecodedStrips, which is picked only when both sides have the same rows per strip, so input
    // strip index equals output strip index.
    const uint32_t rows = stripRows(out, length);
    const uint64_t line = TIFFScanlineSize64(out);
    StripEncoder encoder(ctx, out);
    PreparedStrips *prepared = encoder.plainLzw() ? ctx.prepared : nullptr;
    for (uint64_t row = 0; row < length; row += rows) {
        // The last strip may be short: with length 1000 and 64 rows per strip, the strip at row
        // 960 holds 40 rows.
        const uint32_t n = uint32_t(std::min<uint64_t>(rows, length - row));
        const uint32_t index = TIFFComputeStrip(out, uint32_t(row), 0);
        // A fresh zero-filled vector per strip, because each one is moved into the encoder; a read
        // error passed under ctx.ignore leaves zeros in it.
        std::vector<uint8_t> strip(size_t(line * n));
        if (byStrip && TIFFReadEncodedStrip(in, index, strip.data(), tmsize_t(strip.size())) < 0 &&
            !ctx.ignore) {
            TIFFErrorExtR(in, nameOf(in), "Error, can't read strip %u", index);
            return false;
        }
        for (uint32_t r = 0; !byStrip && r < n; r++) {
            if (TIFFReadScanline(in, strip.data() + r * line, uint32_t(row + r), 0) < 0 &&
                !ctx.ignore) {
                TIFFErrorExtR(in, nameOf(in), "Error, can't read scanline %u", unsigned(row + r));
                return false;
            }
        }
        std::vector<uint8_t> encoded;
        // When prepared supplies already-encoded bytes for this strip index and these raw bytes,
        // those are pushed and the raw strip is not compressed again.
        if (prepared && prepared->take(index, strip.data(), strip.size(), encoded)) {
            if (!encoder.pushEncoded(index, std::move(encoded)))
                return false;
            continue;
        }
        if (!encoder.push(index, std::move(strip), n))
            return false;
    }
    // The copy succeeds only if the encoder also finishes every strip pushed to it.
    return encoder.finish();
}

// Row-by-row copy between two contiguous strip layouts, used when the parallel path does not suit.
bool cpContig2ContigByRow(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint32_t,
                          uint16_t)
{
    if (parallelStrips(ctx, in, out, length))
        return copyToParallelStrips(ctx, in, out, length, false);
    // Sized to the larger of the two scanlines so that both the read and the write stay inside the
    // buffer.
    Buffer buf = allocBuffer(ctx, std::max(TIFFScanlineSize64(in), TIFFScanlineSize64(out)));
    if (!buf) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate scanline buffer");
        return false;
    }
    for (uint32_t row = 0; row < length; row++) {
        if (TIFFReadScanline(in, buf.get(), row, 0) < 0 && !ctx.ignore) {
            TIFFErrorExtR(in, nameOf(in), "Error, can't read scanline %u", row);
            return false;
        }
        if (TIFFWriteScanline(out, buf.get(), row, 0) < 0) {
            TIFFErrorExtR(out, nameOf(out), "Error, can't write scanline %u", row);
            return false;
        }
    }
    return true;
}

// Subtracts the bias row from the image row, clamping at zero.
template <typename T> void subtract(uint8_t *image, const uint8_t *bias, size_t samples)
{
    // Samples are read at the width of T, so the buffers must hold at least samples of them; the
    // caller checks this. Clamping: 30 minus 10 gives 20, while 10 minus 30 gives 0, not a wrapped
    // value.
    T *i = reinterpret_cast<T *>(image);
    const T *b = reinterpret_cast<const T *>(bias);
    for (size_t n = 0; n < samples; n++)
        i[n] = i[n] > b[n] ? T(i[n] - b[n]) : T(0);
}

// Subtracts a bias image (ctx.bias, already at its directory) row by row from a one-sample
// contiguous image of 8, 16 or 32 bits, then writes each row.
bool cpBiasedContig2Contig(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint32_t width,
                           uint16_t spp)
{
    TIFF *bias = ctx.bias;
    uint32_t biasWidth = 0, biasLength = 0;
    TIFFGetField(bias, TIFFTAG_IMAGEWIDTH, &biasWidth);
    TIFFGetField(bias, TIFFTAG_IMAGELENGTH, &biasLength);
    const tmsize_t lineSize = TIFFScanlineSize(in);
    // Reports the size mismatch and fails; it is used both for differing dimensions and for
    // differing scanline sizes.
    const auto sizeDiffers = [&] {
        ctx.report("Bias image %s,%u\nis not the same size as %s,%u\n", nameOf(bias),
                   unsigned(TIFFCurrentDirectory(bias)), nameOf(in),
                   unsigned(TIFFCurrentDirectory(in)));
        return false;
    };
    if (biasWidth != width || biasLength != length)
        return sizeDiffers();
    if (spp != 1) {
        ctx.report("Can't bias %s,%u as it has >1 Sample/Pixel\n", nameOf(in),
                   unsigned(TIFFCurrentDirectory(in)));
        return false;
    }
    const uint16_t bits = bitsPerSample(in);
    if (bits != 8 && bits != 16 && bits != 32) {
        ctx.report("No support for biasing %u bit pixels\n", unsigned(bits));
        return false;
    }
    // A bias of another sample size would be read past its rows.
    if (TIFFScanlineSize(bias) != lineSize)
        return sizeDiffers();
    Buffer line = allocBuffer(ctx, uint64_t(lineSize));
    Buffer biasLine = allocBuffer(ctx, uint64_t(lineSize));
    // Each row must hold width whole samples for subtract: width 100 at 16 bits needs 200 bytes.
    if (!line || !biasLine || uint64_t(lineSize) < uint64_t(width) * (bits / 8)) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate scanline buffer");
        return false;
    }
    for (uint32_t row = 0; row < length; row++) {
        // A bias row that cannot be read always fails, even under ctx.ignore.
        if (TIFFReadScanline(bias, biasLine.get(), row, 0) < 0) {
            TIFFErrorExtR(in, nameOf(in), "Error, can't read biased scanline %u", row);
            return false;
        }
        if (TIFFReadScanline(in, line.get(), row, 0) < 0 && !ctx.ignore) {
            TIFFErrorExtR(in, nameOf(in), "Error, can't read scanline %u", row);
            return false;
        }
        // bits is 8, 16 or 32 here, so the last branch handles exactly the 32-bit case.
        if (bits == 8)
            subtract<uint8_t>(line.get(), biasLine.get(), width);
        else if (bits == 16)
            subtract<uint16_t>(line.get(), biasLine.get(), width);
        else
            subtract<uint32_t>(line.get(), biasLine.get(), width);
        if (TIFFWriteScanline(out, line.get(), row, 0) < 0) {
            TIFFErrorExtR(out, nameOf(out), "Error, can't write scanline %u", row);
            return false;
        }
    }
    return true;
}

// Copies decoded strip s of the input to strip s of the output; pickContigStrips chooses it only
// when both sides have the same rows per strip.
bool cpDecodedStrips(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint32_t, uint16_t)
{
    if (parallelStrips(ctx, in, out, length))
        return copyToParallelStrips(ctx, in, out, length, true);
    const tmsize_t stripSize = TIFFStripSize(in);
    // A negative size from libtiff counts as 0; the buffer takes the larger strip size of the two
    // sides.
    const uint64_t size = std::max(uint64_t(std::max<tmsize_t>(stripSize, 0)),
                                   uint64_t(std::max<tmsize_t>(TIFFStripSize(out), 0)));
    Buffer buf = allocBuffer(ctx, size);
    if (!buf || stripSize <= 0) {
        TIFFErrorExtR(in, nameOf(in),
                      "Error, can't allocate memory buffer of size %ld to read strips", long(size));
        return false;
    }
    const uint32_t rows = stripRows(in, length);
    const uint32_t strips = TIFFNumberOfStrips(in);
    uint64_t row = 0;
    for (uint32_t s = 0; s < strips && row < length; s++, row += rows) {
        // Only the last strip is shorter: with length 1000 and 64 rows, row 960 plus 64 passes
        // 1000, so 40 rows are read and written.
        const tmsize_t cc =
            row + rows > length ? TIFFVStripSize(in, uint32_t(length - row)) : stripSize;
        if (TIFFReadEncodedStrip(in, s, buf.get(), cc) < 0 && !ctx.ignore) {
            TIFFErrorExtR(in, nameOf(in), "Error, can't read strip %u", s);
            return false;
        }
        if (TIFFWriteEncodedStrip(out, s, buf.get(), cc) < 0) {
            TIFFErrorExtR(out, nameOf(out), "Error, can't write strip %u", s);
            return false;
        }
    }
    return true;
}

// Interleaving and de-interleaving by row works on whole bytes: 8-bit samples, or one sample.
bool rowPlanesSupported(TIFF *in, uint16_t spp, const char *copier)
{
    // With one sample, or 8-bit samples, each sample is a single byte, which the per-byte
    // interleave loops below rely on.
    if (bitsPerSample(in) == 8 || spp == 1)
        return true;
    TIFFErrorExtR(in, nameOf(in), "Error, can only handle BitsPerSample=8 in %s", copier);
    return false;
}

// Splits contiguous rows into one output plane per sample, requiring 8-bit samples or a single
// sample.
bool cpContig2SeparateByRow(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length,
                            uint32_t width, uint16_t spp)
{
    if (!rowPlanesSupported(in, spp, "cpContig2SeparateByRow"))
        return false;
    // planeSize is one output plane row; the input buffer must also hold spp of them, since the
    // loop indexes up to width times spp.
    const uint64_t planeSize = TIFFScanlineSize64(out);
    Buffer inbuf = allocBuffer(ctx, std::max(TIFFScanlineSize64(in), planeSize * spp));
    Buffer outbuf = allocBuffer(ctx, planeSize);
    // The interleave loop writes width bytes into outbuf, so a plane row shorter than width is
    // rejected.
    if (!inbuf || !outbuf || (spp > 1 && planeSize < width)) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate scanline buffer");
        return false;
    }
    // Plane after plane: compressed output planes cannot be written interleaved.
    for (uint16_t s = 0; s < spp; s++) {
        // Every plane reads the whole input again, so the input is decoded spp times.
        for (uint32_t row = 0; row < length; row++) {
            if (TIFFReadScanline(in, inbuf.get(), row, 0) < 0 && !ctx.ignore) {
                TIFFErrorExtR(in, nameOf(in), "Error, can't read scanline %u", row);
                return false;
            }
            if (spp == 1)
                std::memcpy(outbuf.get(), inbuf.get(), size_t(planeSize));
            // Pixel x, sample s sits at byte x*spp+s: with spp 3, pixel 2, sample 1 is byte 7.
            for (uint32_t x = 0; spp > 1 && x < width; x++)
                outbuf[x] = inbuf[size_t(x) * spp + s];
            if (TIFFWriteScanline(out, outbuf.get(), row, s) < 0) {
                TIFFErrorExtR(out, nameOf(out), "Error, can't write scanline %u", row);
                return false;
            }
        }
    }
    return true;
}

// Reads the strip of every plane that holds `row` into planes, one strip after another.
bool readPlaneStrips(TiffcpContext &ctx, TIFF *in, uint8_t *planes, uint64_t stripSize,
                     uint32_t row, uint32_t rows, uint16_t spp)
{
    // The strip of plane s is read into slot s, which starts at s*stripSize; TIFFVStripSize(in,
    // rows) sizes the read for a short last strip.
    for (uint16_t s = 0; s < spp; s++) {
        const uint32_t strip = TIFFComputeStrip(in, row, s);
        if (TIFFReadEncodedStrip(in, strip, planes + s * stripSize, TIFFVStripSize(in, rows)) < 0 &&
            !ctx.ignore) {
            TIFFErrorExtR(in, nameOf(in), "Error, can't read strip %u", strip);
            return false;
        }
    }
    return true;
}

// Works strip by strip on the input: compressed planes cannot be read row-interleaved.
bool cpSeparate2ContigByRow(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length,
                            uint32_t width, uint16_t spp)
{
    if (!rowPlanesSupported(in, spp, "cpSeparate2ContigByRow"))
        return false;
    // planeSize is one input plane row and stripSize one plane strip, so a strip holds rows plane
    // rows laid end to end.
    const uint64_t planeSize = TIFFScanlineSize64(in);
    const uint64_t stripSize = TIFFStripSize64(in);
    const uint32_t rows = stripRows(in, length);
    Buffer planes = allocBuffer(ctx, stripSize * spp);
    Buffer outbuf = allocBuffer(ctx, std::max(TIFFScanlineSize64(out), planeSize * spp));
    // planeSize*rows must fit in a strip slot, or reading row r at r*planeSize would pass into the
    // next plane's slot.
    if (!planes || !outbuf || planeSize * rows > stripSize || (spp > 1 && planeSize < width)) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate scanline buffer");
        return false;
    }
    // Steps one input strip at a time, reading every plane's strip for those rows before writing
    // them out.
    for (uint64_t row = 0; row < length; row += rows) {
        const uint32_t n = uint32_t(std::min<uint64_t>(rows, length - row));
        if (!readPlaneStrips(ctx, in, planes.get(), stripSize, uint32_t(row), n, spp))
            return false;
        for (uint32_t r = 0; r < n; r++) {
            for (uint16_t s = 0; s < spp; s++) {
                const uint8_t *src = planes.get() + s * stripSize + r * planeSize;
                if (spp == 1)
                    std::memcpy(outbuf.get(), src, size_t(planeSize));
                // Sample s of pixel x goes to byte x*spp+s of the contiguous row.
                for (uint32_t x = 0; spp > 1 && x < width; x++)
                    outbuf[size_t(x) * spp + s] = src[x];
            }
            if (TIFFWriteScanline(out, outbuf.get(), uint32_t(row + r), 0) < 0) {
                TIFFErrorExtR(out, nameOf(out), "Error, can't write scanline %u",
                              unsigned(row + r));
                return false;
            }
        }
    }
    return true;
}

// Copies each plane separately, row by row, with plane index s on both the read and the write.
bool cpSeparate2SeparateByRow(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint32_t,
                              uint16_t spp)
{
    // Sized to the larger scanline so both the read and the write fit.
    Buffer buf = allocBuffer(ctx, std::max(TIFFScanlineSize64(in), TIFFScanlineSize64(out)));
    if (!buf) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate scanline buffer");
        return false;
    }
    for (uint16_t s = 0; s < spp; s++) {
        for (uint32_t row = 0; row < length; row++) {
            if (TIFFReadScanline(in, buf.get(), row, s) < 0 && !ctx.ignore) {
                TIFFErrorExtR(in, nameOf(in), "Error, can't read scanline %u", row);
                return false;
            }
            if (TIFFWriteScanline(out, buf.get(), row, s) < 0) {
                TIFFErrorExtR(out, nameOf(out), "Error, can't write scanline %u", row);
                return false;
            }
        }
    }
    return true;
}

// The whole image, samples interleaved, one row every `stride` bytes.
struct ImageBuffer {
    // data belongs to the Buffer in cpImage; stride is the input's raster scanline size, which
    // covers all samples of a row.
    uint8_t *data;
    uint64_t stride;
    uint32_t length;
    uint32_t width;
    uint16_t spp;
};

using ReadFunc = bool (*)(TiffcpContext &, TIFF *, const ImageBuffer &);
using WriteFunc = bool (*)(TiffcpContext &, TIFF *, const ImageBuffer &);

// Bytes per sample for plane (de)interleaving of tiles and strips; 0 when impossible.
uint16_t separateSampleBytes(TIFF *tif)
{
    // Gives 2 for 16-bit samples and rejects 0 or 12, since the copies below move whole bytes per
    // sample.
    uint16_t bits = 0;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits)) {
        TIFFErrorExtR(tif, nameOf(tif), "Error, cannot read BitsPerSample");
        return 0;
    }
    if (bits == 0 || bits % 8 != 0) {
        TIFFErrorExtR(tif, nameOf(tif),
                      "Error, cannot handle BitsPerSample that is not a multiple of 8");
        return 0;
    }
    return bits / 8;
}

bool tileRowFits(TIFF *tif, uint32_t tileWidth, uint16_t spp, uint16_t sampleBytes)
{
    // A tile row of all samples must fit in INT32_MAX bytes.
    if (uint64_t(tileWidth) * spp * sampleBytes <= uint64_t(INT32_MAX))
        return true;
    TIFFErrorExtR(tif, nameOf(tif),
                  "Error, cannot handle that much samples per tile row (Tile Width * "
                  "Samples/Pixel)");
    return false;
}

bool tileSize(TIFF *tif, uint32_t *tw, uint32_t *tl)
{
    // Both dimensions must be present and non-zero, or the tile loops, which step by tw and tl,
    // would never advance.
    return TIFFGetField(tif, TIFFTAG_TILEWIDTH, tw) && TIFFGetField(tif, TIFFTAG_TILELENGTH, tl) &&
           *tw > 0 && *tl > 0;
}

bool readContigStripsIntoBuffer(TiffcpContext &ctx, TIFF *in, const ImageBuffer &img)
{
    // Rows are stored stride bytes apart, so an input scanline of another size would overlap or
    // overrun the buffer rows.
    if (TIFFScanlineSize64(in) != img.stride) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't read scanline %u", 0u);
        return false;
    }
    for (uint32_t row = 0; row < img.length; row++) {
        if (TIFFReadScanline(in, img.data + row * img.stride, row, 0) < 0 && !ctx.ignore) {
            TIFFErrorExtR(in, nameOf(in), "Error, can't read scanline %u", row);
            return false;
        }
    }
    return true;
}

bool readSeparateStripsIntoBuffer(TiffcpContext &ctx, TIFF *in, const ImageBuffer &img)
{
    const uint16_t bytes = separateSampleBytes(in);
    if (bytes == 0)
        return false;
    const uint64_t planeSize = TIFFScanlineSize64(in);
    Buffer line = allocBuffer(ctx, planeSize);
    // A plane row shorter than width samples would be read past its end by the scatter loop.
    if (!line || planeSize < uint64_t(img.width) * bytes) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate scanline buffer");
        return false;
    }
    // Plane after plane, so that every plane is decoded in order.
    for (uint16_t s = 0; s < img.spp; s++) {
        for (uint32_t row = 0; row < img.length; row++) {
            if (TIFFReadScanline(in, line.get(), row, s) < 0 && !ctx.ignore) {
                TIFFErrorExtR(in, nameOf(in), "Error, can't read scanline %u", row);
                return false;
            }
            uint8_t *dst = img.data + row * img.stride;
            // Each sample goes to its interleaved slot: with spp 3 and 2 bytes, pixel 4, sample 1
            // starts at byte (4*3+1)*2 = 26.
            for (uint32_t x = 0; x < img.width; x++)
                std::memcpy(dst + (uint64_t(x) * img.spp + s) * bytes, line.get() + x * bytes,
                            bytes);
        }
    }
    return true;
}

bool readContigTilesIntoBuffer(TiffcpContext &ctx, TIFF *in, const ImageBuffer &img)
{
    uint32_t tw = 0, tl = 0;
    // tileRow is one row of a tile in bytes; a zero value is rejected below.
    const uint64_t tileRow = TIFFTileRowSize64(in);
    Buffer tile = allocBuffer(ctx, TIFFTileSize64(in));
    if (!tileSize(in, &tw, &tl) || !tile || tileRow == 0) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate tile buffer");
        return false;
    }
    const uint64_t pixelBits = uint64_t(bitsPerSample(in)) * img.spp;
    // Bottom tiles copy only the rows left in the image, and right-hand tiles only the bytes left
    // in a row.
    for (uint64_t row = 0; row < img.length; row += tl) {
        const uint64_t rows = std::min<uint64_t>(tl, img.length - row);
        for (uint64_t col = 0; col < img.width; col += tw) {
            if (TIFFReadTile(in, tile.get(), uint32_t(col), uint32_t(row), 0, 0) < 0 &&
                !ctx.ignore) {
                TIFFErrorExtR(in, nameOf(in), "Error, can't read tile at %u %u", unsigned(col),
                              unsigned(row));
                return false;
            }
            // Byte offset of the tile's first column within an image row, from bits per pixel: 64
            // columns of 3 8-bit samples start at byte 192.
            const uint64_t offset = col * pixelBits / 8;
            // Clips the rightmost tile: with a 300-byte stride and a 192-byte tile row, the tile
            // at offset 192 copies 108 bytes per row.
            const uint64_t count = std::min(tileRow, img.stride - offset);
            for (uint64_t r = 0; r < rows; r++)
                std::memcpy(img.data + (row + r) * img.stride + offset, tile.get() + r * tileRow,
                            size_t(count));
        }
    }
    return true;
}

bool readSeparateTilesIntoBuffer(TiffcpContext &ctx, TIFF *in, const ImageBuffer &img)
{
    uint32_t tw = 0, tl = 0;
    const uint16_t bytes = separateSampleBytes(in);
    if (bytes == 0 || !tileSize(in, &tw, &tl) || !tileRowFits(in, tw, img.spp, bytes))
        return false;
    const uint64_t tileRow = TIFFTileRowSize64(in);
    Buffer tile = allocBuffer(ctx, TIFFTileSize64(in));
    // The tile row must hold tw samples, since the scatter loop reads up to cols of them.
    if (!tile || tileRow < uint64_t(tw) * bytes) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate tile buffer");
        return false;
    }
    for (uint64_t row = 0; row < img.length; row += tl) {
        const uint64_t rows = std::min<uint64_t>(tl, img.length - row);
        for (uint64_t col = 0; col < img.width; col += tw) {
            // cols clips the tile at the right edge, so tile columns past the image width are
            // skipped.
            const uint64_t cols = std::min<uint64_t>(tw, img.width - col);
            for (uint16_t s = 0; s < img.spp; s++) {
                // One tile per sample plane is read at the same position and scattered into slot s
                // of each pixel.
                if (TIFFReadTile(in, tile.get(), uint32_t(col), uint32_t(row), 0, s) < 0 &&
                    !ctx.ignore) {
                    TIFFErrorExtR(in, nameOf(in), "Error, can't read tile at %u %u, sample %u",
                                  unsigned(col), unsigned(row), unsigned(s));
                    return false;
                }
                for (uint64_t r = 0; r < rows; r++) {
                    uint8_t *dst = img.data + (row + r) * img.stride;
                    const uint8_t *src = tile.get() + r * tileRow;
                    for (uint64_t x = 0; x < cols; x++)
                        std::memcpy(dst + ((col + x) * img.spp + s) * bytes, src + x * bytes,
                                    bytes);
                }
            }
        }
    }
    return true;
}

bool writeBufferToContigStrips(TiffcpContext &, TIFF *out, const ImageBuffer &img)
{
    // Each strip is written straight from the buffer rows, so the output scanline must equal the
    // stride.
    if (TIFFScanlineSize64(out) != img.stride) {
        TIFFErrorExtR(out, nameOf(out), "Error, can't write strip %u", 0u);
        return false;
    }
    const uint32_t rows = stripRows(out, img.length);
    uint32_t strip = 0;
    for (uint64_t row = 0; row < img.length; row += rows, strip++) {
        // n rows go into strip number strip; a short last strip writes only n*stride bytes.
        const uint64_t n = std::min<uint64_t>(rows, img.length - row);
        if (TIFFWriteEncodedStrip(out, strip, img.data + row * img.stride,
                                  tmsize_t(n * img.stride)) < 0) {
            TIFFErrorExtR(out, nameOf(out), "Error, can't write strip %u", strip);
            return false;
        }
    }
    return true;
}

bool writeBufferToSeparateStrips(TiffcpContext &ctx, TIFF *out, const ImageBuffer &img)
{
    const uint16_t bytes = separateSampleBytes(out);
    if (bytes == 0)
        return false;
    const uint32_t rows = stripRows(out, img.length);
    // planeRow is one sample plane row of whole bytes; it must equal the output scanline, which
    // the check below requires.
    const uint64_t planeRow = uint64_t(img.width) * bytes;
    Buffer strip = allocBuffer(ctx, planeRow * rows);
    if (!strip || TIFFScanlineSize64(out) != planeRow) {
        TIFFErrorExtR(out, nameOf(out), "Error, can't allocate strip buffer");
        return false;
    }
    // Plane after plane, each strip of plane s is gathered from the interleaved buffer, then
    // written to its index from TIFFComputeStrip.
    for (uint16_t s = 0; s < img.spp; s++) {
        for (uint64_t row = 0; row < img.length; row += rows) {
            const uint64_t n = std::min<uint64_t>(rows, img.length - row);
            for (uint64_t r = 0; r < n; r++) {
                const uint8_t *src = img.data + (row + r) * img.stride;
                uint8_t *dst = strip.get() + r * planeRow;
                for (uint64_t x = 0; x < img.width; x++)
                    std::memcpy(dst + x * bytes, src + (x * img.spp + s) * bytes, bytes);
            }
            const uint32_t index = TIFFComputeStrip(out, uint32_t(row), s);
            if (TIFFWriteEncodedStrip(out, index, strip.get(), tmsize_t(n * planeRow)) < 0) {
                TIFFErrorExtR(out, nameOf(out), "Error, can't write strip %u", index);
                return false;
            }
        }
    }
    return true;
}

bool writeBufferToContigTiles(TiffcpContext &ctx, TIFF *out, const ImageBuffer &img)
{
    uint32_t tw = 0, tl = 0;
    const uint64_t tileRow = TIFFTileRowSize64(out);
    Buffer tile = allocBuffer(ctx, TIFFTileSize64(out));
    if (!tileSize(out, &tw, &tl) || !tile || tileRow == 0) {
        TIFFErrorExtR(out, nameOf(out), "Error, can't allocate tile buffer");
        return false;
    }
    // The full tile size is used for clearing the tile before each write.
    const uint64_t tileBytes = uint64_t(TIFFTileSize64(out));
    // A subsampled YCbCr tile holds less than its rows of whole pixels: the buffer's rows do
    // not fit its layout, and copying them in would run past the tile.
    if (tileRow * tl > tileBytes) {
        TIFFErrorExtR(out, nameOf(out), "Error, can't write subsampled tiles from whole pixels");
        return false;
    }
    const uint64_t pixelBits = uint64_t(bitsPerSample(out)) * img.spp;
    for (uint64_t row = 0; row < img.length; row += tl) {
        const uint64_t rows = std::min<uint64_t>(tl, img.length - row);
        for (uint64_t col = 0; col < img.width; col += tw) {
            const uint64_t offset = col * pixelBits / 8;
            // Clips the rightmost tile as in readContigTilesIntoBuffer, so no read passes the end
            // of a buffer row.
            const uint64_t count = std::min(tileRow, img.stride - offset);
            // Cleared before every tile so that the rows and columns past the image edge are
            // zeros, not left from the previous tile.
            std::memset(tile.get(), 0, size_t(tileBytes));
            for (uint64_t r = 0; r < rows; r++)
                std::memcpy(tile.get() + r * tileRow, img.data + (row + r) * img.stride + offset,
                            size_t(count));
            if (TIFFWriteTile(out, tile.get(), uint32_t(col), uint32_t(row), 0, 0) < 0) {
                TIFFErrorExtR(out, nameOf(out), "Error, can't write tile at %u %u", unsigned(col),
                              unsigned(row));
                return false;
            }
        }
    }
    return true;
}

bool writeBufferToSeparateTiles(TiffcpContext &ctx, TIFF *out, const ImageBuffer &img)
{
    uint32_t tw = 0, tl = 0;
    const uint16_t bytes = separateSampleBytes(out);
    if (bytes == 0 || !tileSize(out, &tw, &tl) || !tileRowFits(out, tw, img.spp, bytes))
        return false;
    const uint64_t tileRow = TIFFTileRowSize64(out);
    const uint64_t tileBytes = TIFFTileSize64(out);
    Buffer tile = allocBuffer(ctx, tileBytes);
    // The tile row must hold tw samples of bytes each, the most that the gather loop writes.
    if (!tile || tileRow < uint64_t(tw) * bytes) {
        TIFFErrorExtR(out, nameOf(out), "Error, can't allocate tile buffer");
        return false;
    }
    for (uint64_t row = 0; row < img.length; row += tl) {
        const uint64_t rows = std::min<uint64_t>(tl, img.length - row);
        for (uint64_t col = 0; col < img.width; col += tw) {
            const uint64_t cols = std::min<uint64_t>(tw, img.width - col);
            for (uint16_t s = 0; s < img.spp; s++) {
                // Cleared per plane and tile, so that edge-tile padding is zeros.
                std::memset(tile.get(), 0, size_t(tileBytes));
                for (uint64_t r = 0; r < rows; r++) {
                    const uint8_t *src = img.data + (row + r) * img.stride;
                    uint8_t *dst = tile.get() + r * tileRow;
                    for (uint64_t x = 0; x < cols; x++)
                        std::memcpy(dst + x * bytes, src + ((col + x) * img.spp + s) * bytes,
                                    bytes);
                }
                if (TIFFWriteTile(out, tile.get(), uint32_t(col), uint32_t(row), 0, s) < 0) {
                    TIFFErrorExtR(out, nameOf(out), "Error, can't write tile at %u %u sample %u",
                                  unsigned(col), unsigned(row), unsigned(s));
                    return false;
                }
            }
        }
    }
    return true;
}

// Copies through one buffer holding the whole image: the tile copiers.
bool cpImage(TiffcpContext &ctx, TIFF *in, TIFF *out, ReadFunc reader, WriteFunc writer,
             uint32_t length, uint32_t width, uint16_t spp)
{
    // One interleaved row of the input; stride times length must fit in INT64_MAX: a 300-byte
    // stride over 1000 rows takes 300,000 bytes.
    const uint64_t stride = TIFFRasterScanlineSize64(in);
    if (stride == 0 || length == 0 || stride > uint64_t(INT64_MAX) / length) {
        TIFFErrorExtR(in, nameOf(in), "Error, no space for image buffer");
        return false;
    }
    Buffer buf = allocBuffer(ctx, stride * length);
    if (!buf) {
        TIFFErrorExtR(in, nameOf(in), "Error, can't allocate space for image buffer");
        return false;
    }
    const ImageBuffer img{buf.get(), stride, length, width, spp};
    // The writer runs only if the reader fully succeeded.
    return reader(ctx, in, img) && writer(ctx, out, img);
}

// Defines a copier with the CopyFunc signature that hands a fixed reader and writer to cpImage.
#define KORVEX_TILE_COPIER(name, reader, writer)                                                   \
    bool name(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint32_t width,            \
              uint16_t spp)                                                                        \
    {                                                                                              \
        return cpImage(ctx, in, out, reader, writer, length, width, spp);                          \
    }

KORVEX_TILE_COPIER(cpContigStrips2ContigTiles, readContigStripsIntoBuffer, writeBufferToContigTiles)
KORVEX_TILE_COPIER(cpContigTiles2ContigStrips, readContigTilesIntoBuffer, writeBufferToContigStrips)
KORVEX_TILE_COPIER(cpContigTiles2ContigTiles, readContigTilesIntoBuffer, writeBufferToContigTiles)
KORVEX_TILE_COPIER(cpContigStrips2SeparateTiles, readContigStripsIntoBuffer,
                   writeBufferToSeparateTiles)
KORVEX_TILE_COPIER(cpContigTiles2SeparateStrips, readContigTilesIntoBuffer,
                   writeBufferToSeparateStrips)
KORVEX_TILE_COPIER(cpContigTiles2SeparateTiles, readContigTilesIntoBuffer,
                   writeBufferToSeparateTiles)
KORVEX_TILE_COPIER(cpSeparateStrips2ContigTiles, readSeparateStripsIntoBuffer,
                   writeBufferToContigTiles)
KORVEX_TILE_COPIER(cpSeparateTiles2ContigStrips, readSeparateTilesIntoBuffer,
                   writeBufferToContigStrips)
KORVEX_TILE_COPIER(cpSeparateTiles2ContigTiles, readSeparateTilesIntoBuffer,
                   writeBufferToContigTiles)
KORVEX_TILE_COPIER(cpSeparateStrips2SeparateTiles, readSeparateStripsIntoBuffer,
                   writeBufferToSeparateTiles)
KORVEX_TILE_COPIER(cpSeparateTiles2SeparateStrips, readSeparateTilesIntoBuffer,
                   writeBufferToSeparateStrips)
KORVEX_TILE_COPIER(cpSeparateTiles2SeparateTiles, readSeparateTilesIntoBuffer,
                   writeBufferToSeparateTiles)

#undef KORVEX_TILE_COPIER

// Strips to strips, contiguous: whole strips when both sides share the layout.
CopyFunc pickContigStrips(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length)
{
    // Bias always takes the biased copier, even when both sides share rows per strip; without
    // bias, unequal rows per strip fall back to the row copy.
    if (!ctx.bias && stripRows(in, length) == stripRows(out, length))
        return cpDecodedStrips;
    return ctx.bias ? cpBiasedContig2Contig : cpContig2ContigByRow;
}

CopyFunc pickCopyFunc(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint16_t spp)
{
    uint16_t inPlanar = PLANARCONFIG_CONTIG, outPlanar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &inPlanar);
    TIFFGetFieldDefaulted(out, TIFFTAG_PLANARCONFIG, &outPlanar);
    // Changing planar layout works on single bytes, so it needs 8-bit samples or one sample,
    // matching rowPlanesSupported.
    if (inPlanar != outPlanar && bitsPerSample(in) != 8 && spp != 1) {
        ctx.report("%s: Cannot handle different planar configuration w/ bits/sample != 8\n",
                   nameOf(in));
        return nullptr;
    }
    const bool inTiled = TIFFIsTiled(in), outTiled = TIFFIsTiled(out);
    // The biased copier works only on strips, so any tiled side together with a bias is refused.
    if ((inTiled || outTiled) && ctx.bias) {
        ctx.report("%s: Cannot handle tiled configuration w/bias image\n", nameOf(in));
        return nullptr;
    }
    // Maps contiguous to 0, separate to 1 and any other planar value to -1, which is refused.
    const auto planeIndex = [](uint16_t planar) {
        return planar == PLANARCONFIG_CONTIG ? 0 : planar == PLANARCONFIG_SEPARATE ? 1 : -1;
    };
    const int inIndex = planeIndex(inPlanar), outIndex = planeIndex(outPlanar);
    if (inIndex < 0 || outIndex < 0) {
        ctx.report("tiffcp: %s: Don't know how to copy/convert image.\n", nameOf(in));
        return nullptr;
    }
    // [input planar][output planar][input tiled][output tiled]
    static const CopyFunc table[2][2][2][2] = {
        {{{nullptr, cpContigStrips2ContigTiles},
          {cpContigTiles2ContigStrips, cpContigTiles2ContigTiles}},
         {{cpContig2SeparateByRow, cpContigStrips2SeparateTiles},
          {cpContigTiles2SeparateStrips, cpContigTiles2SeparateTiles}}},
        {{{cpSeparate2ContigByRow, cpSeparateStrips2ContigTiles},
          {cpSeparateTiles2ContigStrips, cpSeparateTiles2ContigTiles}},
         {{cpSeparate2SeparateByRow, cpSeparateStrips2SeparateTiles},
          {cpSeparateTiles2SeparateStrips, cpSeparateTiles2SeparateTiles}}},
    };
    // Contiguous strips to contiguous strips is answered here, so the empty table entry for that
    // case is never returned.
    if (inIndex == 0 && outIndex == 0 && !inTiled && !outTiled)
        return pickContigStrips(ctx, in, out, length);
    return table[inIndex][outIndex][inTiled][outTiled];
}

} // namespace

// Returns 1 only when a copier is found and succeeds; otherwise 0, after pickCopyFunc or the
// copier has reported the reason.
int copyPixels(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint32_t width,
               uint16_t spp)
{
    const CopyFunc copy = pickCopyFunc(ctx, in, out, length, spp);
    return copy && copy(ctx, in, out, length, width, spp) ? 1 : 0;
}
