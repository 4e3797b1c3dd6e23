// Image data of a page or tile: stored data copied as it is, or decoded, converted and
// encoded again as one strip of a virtual TIFF whose only bytes reaching the PDF are that
// strip's.

#include "tiff2pdf.h"

#include "stripreader.h"
#include "tiffhandle.h"

#include <cstring>
#include <new>
#include <thread>

namespace
{

const char *name(const T2P *t2p)
{
    return t2p->inputname.c_str();
}

// A limit of zero means no limit. With a limit of 1000, a size of 1000 passes and 1001 reports the
// error and returns false, which each caller turns into a return of 0.
bool t2p_within_limit(T2P *t2p, uint64_t size)
{
    if (t2p->tiff_maxdatasize && size > t2p->tiff_maxdatasize) {
        t2p_error(t2p,
                  "Allocation of %lu bytes is forbidden. Limit is %lu. Use -m option to change "
                  "limit",
                  (unsigned long)size, (unsigned long)t2p->tiff_maxdatasize);
        return false;
    }
    return true;
}

// Checks the limit before allocating, then fills the buffer with zeros. Running out of memory is
// reported through t2p_error instead of escaping as an exception, so callers only have to test the
// result.
bool t2p_allocate(T2P *t2p, std::vector<uint8_t> &buffer, uint64_t size)
{
    if (!t2p_within_limit(t2p, size))
        return false;
    try {
        buffer.assign(size_t(size), 0);
    } catch (const std::bad_alloc &) {
        t2p_error(t2p, "Can't allocate %ld bytes of memory for t2p_readwrite_pdf_image, %s",
                  long(size), name(t2p));
        return false;
    }
    return true;
}

// A short write is reported but not treated as fatal. The count of bytes that did reach the output
// is returned, with a negative result from the write turned into 0.
tmsize_t t2p_write_data(T2P *t2p, TIFF *output, const uint8_t *data, size_t size)
{
    tmsize_t written = t2pWriteFile(output, data, tmsize_t(size));
    if (written != tmsize_t(size))
        t2p_error(t2p, "Error writing image data to output PDF %s", TIFFFileName(output));
    return written < 0 ? 0 : written;
}

// Stored JPEG strips of an untiled image joined into one stream.
tmsize_t t2p_write_raw_jpeg_strips(T2P *t2p, TIFF *input, TIFF *output)
{
    // The whole image's data size is checked up front. Each strip's buffer is checked again in
    // t2p_allocate as it is sized from its byte count.
    if (!t2p_within_limit(t2p, t2p->tiff_datasize))
        return 0;
    uint32_t count = TIFFNumberOfStrips(input);
    uint64_t *bytecounts = nullptr;
    // Without byte counts the strips cannot be sized, so the failure is reported as a raw strip
    // read error.
    if (!TIFFGetField(input, TIFFTAG_STRIPBYTECOUNTS, &bytecounts) || !bytecounts) {
        t2p_error(t2p, "TIFFReadRawStrip() failed");
        return 0;
    }
    std::vector<std::vector<uint8_t>> strips(count);
    for (uint32_t s = 0; s < count; s++) {
        if (!t2p_allocate(t2p, strips[s], bytecounts[s]))
            return 0;
        // The buffer is as long as the stored byte count. The resize below trims it to what was
        // actually read, so only real data reaches the join.
        tmsize_t got = TIFFReadRawStrip(input, s, strips[s].data(), tmsize_t(strips[s].size()));
        if (got < 0) {
            t2p_error(t2p, "TIFFReadRawStrip() failed");
            return 0;
        }
        strips[s].resize(size_t(got));
    }
    uint32_t tablessize = 0, rowsperstrip = 0;
    uint8_t *tables = nullptr;
    // With no shared tables, the join uses only the headers in the strips themselves.
    if (!TIFFGetField(input, TIFFTAG_JPEGTABLES, &tablessize, &tables))
        tablessize = 0;
    // Rows per strip sets how many MCU rows each strip fills, and so the restart interval of the
    // joined image.
    TIFFGetFieldDefaulted(input, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
    std::vector<uint8_t> jpeg;
    if (!t2p_join_jpeg_strips(tables, tablessize, strips, t2p->tiff_width, t2p->tiff_length,
                              rowsperstrip, jpeg)) {
        t2p_error(t2p, "Can't process JPEG data in input file %s", name(t2p));
        return 0;
    }
    return t2p_write_data(t2p, output, jpeg.data(), jpeg.size());
}

// Copies one stored strip or tile; Group 4 and Deflate data as it is, JPEG with its tables.
tmsize_t t2p_write_raw(T2P *t2p, TIFF *input, TIFF *output, uint32_t index, bool tile)
{
    // Old-style JPEG is always written as one stream built from every strip of the image. The
    // index and tile arguments are not used on this path.
    if (t2p->tiff_compression == COMPRESSION_OJPEG) {
        if (!t2p_within_limit(t2p, t2p->tiff_datasize))
            return 0;
        std::vector<uint8_t> jpeg;
        if (!t2p_process_ojpeg_tables(input, jpeg)) {
            t2p_error(t2p, "No support for OJPEG image %s with bad tables", name(t2p));
            return 0;
        }
        return t2p_write_data(t2p, output, jpeg.data(), jpeg.size());
    }
    // Several untiled JPEG strips are joined into one stream. A single strip or a tile goes on to
    // the per-strip path below.
    if (!tile && t2p->pdf_compression == T2P_COMPRESS_JPEG && TIFFNumberOfStrips(input) > 1)
        return t2p_write_raw_jpeg_strips(t2p, input, output);
    std::vector<uint8_t> buffer;
    if (!t2p_allocate(t2p, buffer, t2p->tiff_datasize))
        return 0;
    tmsize_t got = tile ? TIFFReadRawTile(input, index, buffer.data(), tmsize_t(buffer.size()))
                        : TIFFReadRawStrip(input, index, buffer.data(), tmsize_t(buffer.size()));
    if (got < 0) {
        t2p_error(t2p, tile ? "TIFFReadRawTile() failed" : "TIFFReadRawStrip() failed");
        return 0;
    }
    // Bits are reversed in place so that data stored least significant bit first reaches the PDF
    // in the usual order.
    if (t2p->tiff_fillorder == FILLORDER_LSB2MSB)
        TIFFReverseBits(buffer.data(), got);
    if (t2p->pdf_compression != T2P_COMPRESS_JPEG)
        return t2p_write_data(t2p, output, buffer.data(), size_t(got));
    uint32_t tablessize = 0;
    uint8_t *tables = nullptr;
    if (!TIFFGetField(input, TIFFTAG_JPEGTABLES, &tablessize, &tables))
        tablessize = 0;
    std::vector<uint8_t> jpeg;
    // Puts the shared tables in front of the strip's frame and scan so the JPEG stream stands
    // alone.
    if (!t2p_process_jpeg_strip(tables, tablessize, buffer.data(), got, jpeg)) {
        t2p_error(t2p, "Can't process JPEG data in input file %s", name(t2p));
        return 0;
    }
    return t2p_write_data(t2p, output, jpeg.data(), jpeg.size());
}

// The flag is raised only while the directory is written and is cleared whatever the result.
// TIFFWriteDirectory also starts a fresh directory, so the next page or tile can set its fields
// from scratch.
bool t2p_write_advance_directory(T2P *t2p, TIFF *output)
{
    t2p->outputdisable = 1;
    int ok = TIFFWriteDirectory(output);
    t2p->outputdisable = 0;
    if (!ok)
        t2p_error(t2p, "Error writing virtual directory to output PDF %s", TIFFFileName(output));
    return ok != 0;
}

// Rows per strip equal to the length gives the virtual TIFF a single strip. For Deflate, quality
// splits in two: 1502 gives predictor 2 and zip quality 15, 100 gives no predictor and quality 1,
// and 0 sets neither.
bool t2p_set_virtual_fields(T2P *t2p, TIFF *input, TIFF *output, uint32_t width, uint32_t length)
{
    uint16_t photometric = t2p->tiff_photometric;
    const bool jpeg = t2p->pdf_compression == T2P_COMPRESS_JPEG;
    // RGB and Lab samples are converted to YCbCr by the encoder; stored YCbCr goes as it is.
    const bool from_rgb =
        jpeg && (photometric == PHOTOMETRIC_RGB || (t2p->pdf_colorspace & T2P_CS_LAB));
    if (from_rgb)
        photometric = PHOTOMETRIC_YCBCR;
    TIFFSetField(output, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(output, TIFFTAG_BITSPERSAMPLE, t2p->tiff_bitspersample);
    TIFFSetField(output, TIFFTAG_SAMPLESPERPIXEL, t2p->tiff_samplesperpixel);
    TIFFSetField(output, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(output, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(output, TIFFTAG_ROWSPERSTRIP, length);
    TIFFSetField(output, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(output, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    switch (t2p->pdf_compression) {
    case T2P_COMPRESS_G4:
        return TIFFSetField(output, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) != 0;
    case T2P_COMPRESS_NONE:
        return TIFFSetField(output, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != 0;
    case T2P_COMPRESS_ZIP:
        if (!TIFFSetField(output, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE))
            return false;
        if (t2p->pdf_compressionquality % 100)
            TIFFSetField(output, TIFFTAG_PREDICTOR, t2p->pdf_compressionquality % 100);
        if (t2p->pdf_compressionquality > 99)
            TIFFSetField(output, TIFFTAG_ZIPQUALITY, t2p->pdf_compressionquality / 100);
        return true;
    case T2P_COMPRESS_JPEG:
        break;
    }
    // The JPEG path accepts only 8-bit samples. Any other depth fails here before the encoder is
    // used.
    if (t2p->tiff_bitspersample != 8 ||
        !TIFFSetField(output, TIFFTAG_COMPRESSION, COMPRESSION_JPEG)) {
        t2p_error(t2p, "Unable to use JPEG compression for input %s and output %s", name(t2p),
                  TIFFFileName(output));
        return false;
    }
    // Mode 0 writes the tables inside the strip itself rather than in a shared tag, so the strip's
    // bytes alone form a complete JPEG stream.
    TIFFSetField(output, TIFFTAG_JPEGTABLESMODE, 0);
    if (from_rgb) {
        // Lets the codec take RGB rows and do the conversion to YCbCr itself.
        TIFFSetField(output, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else if (photometric == PHOTOMETRIC_YCBCR) {
        uint16_t h = 0, v = 0;
        float *refbw = nullptr;
        // Subsampling and reference levels are copied from the input so the stored YCbCr keeps its
        // meaning. A zero factor leaves the output's default.
        TIFFGetFieldDefaulted(input, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        if (h != 0 && v != 0)
            TIFFSetField(output, TIFFTAG_YCBCRSUBSAMPLING, h, v);
        if (TIFFGetField(input, TIFFTAG_REFERENCEBLACKWHITE, &refbw) && refbw)
            TIFFSetField(output, TIFFTAG_REFERENCEBLACKWHITE, refbw);
    }
    // A quality of zero leaves the codec's default quality.
    if (t2p->pdf_compressionquality)
        TIFFSetField(output, TIFFTAG_JPEGQUALITY, int(t2p->pdf_compressionquality));
    return true;
}

// Encodes decoded data as the single strip of a virtual TIFF on the output handle.
tmsize_t t2p_write_encoded(T2P *t2p, TIFF *input, TIFF *output, uint8_t *data, tmsize_t size,
                           uint32_t width, uint32_t length, bool tile)
{
    t2p->outputdisable = 1;
    bool fields = t2p_set_virtual_fields(t2p, input, output, width, length);
    t2p->outputdisable = 0;
    if (!fields)
        return 0;
    // The result is the growth of outputwritten during the strip write, so it counts the encoded
    // bytes sent to the PDF, not the size of the decoded data.
    uint64_t before = t2p->outputwritten;
    if (TIFFWriteEncodedStrip(output, 0, data, size) == -1) {
        t2p_error(t2p,
                  tile ? "Error writing encoded tile to output PDF %s"
                       : "Error writing encoded strip to output PDF %s",
                  TIFFFileName(output));
        return 0;
    }
    tmsize_t written = tmsize_t(t2p->outputwritten - before);
    if (!t2p_write_advance_directory(t2p, output))
        return 0;
    return written;
}

// Whether the decoded rows of the untiled image go to the JPEG encoder as they are: no
// sample conversion, one plane, several strips, rows the size the encoder takes.
bool t2p_rows_pass_through(T2P *t2p, TIFF *input)
{
    // Packed row size in bytes: width 100 with 8 bits and 3 samples gives 300, and width 10 at 1
    // bit gives (10 + 7) / 8 = 2. The input's scanline size must match it, so that decoded rows
    // can go to TIFFWriteScanline unchanged.
    const uint64_t line =
        (uint64_t(t2p->tiff_width) * t2p->tiff_bitspersample * t2p->tiff_samplesperpixel + 7) / 8;
    return t2p->pdf_compression == T2P_COMPRESS_JPEG && t2p->pdf_sample == T2P_SAMPLE_NOTHING &&
           t2p->tiff_photometric != PHOTOMETRIC_YCBCR &&
           t2p->tiff_planar != PLANARCONFIG_SEPARATE && !TIFFIsTiled(input) &&
           TIFFNumberOfStrips(input) > 1 && line > 0 && TIFFScanlineSize64(input) == line;
}

// Returns 1 and reports nothing, since the twin would repeat the warnings the first handle already
// gave.
int t2p_ignore_warning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// A second read handle on the input file, on the same image; null when there is none to be
// had or only one core to run it on. Its warnings are those the first handle gave already.
TIFF *t2p_open_twin(TIFF *input)
{
    // With fewer than two cores a second decoder would only compete for the same core.
    if (std::thread::hardware_concurrency() < 2)
        return nullptr;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, t2p_tiff_error_handler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, t2p_ignore_warning, nullptr);
    // In "rm" the m stops libtiff from memory-mapping the file.
    TIFF *twin = TIFFOpenExt(TIFFFileName(input), "rm", options);
    TIFFOpenOptionsFree(options);
    // The twin is kept only if it reaches the same directory with the same strip count and
    // scanline size, so either handle decodes any strip into the same rows.
    if (twin && (!TIFFSetDirectory(twin, TIFFCurrentDirectory(input)) ||
                 TIFFNumberOfStrips(twin) != TIFFNumberOfStrips(input) ||
                 TIFFScanlineSize64(twin) != TIFFScanlineSize64(input))) {
        TIFFClose(twin);
        twin = nullptr;
    }
    return twin;
}

// Encodes the image row by row as its strips are decoded on other threads: decoding and
// encoding share the cores, and only a few decoded strips are held instead of the page.
// The rows form the single strip of the virtual TIFF, the same data as in one piece.
tmsize_t t2p_write_encoded_rows(T2P *t2p, TIFF *input, TIFF *output)
{
    // Uses the same size limit as decoding the whole page, although only a few strips are held at
    // once.
    if (!t2p_within_limit(t2p, t2p->tiff_datasize))
        return 0;
    t2p->outputdisable = 1;
    bool fields = t2p_set_virtual_fields(t2p, input, output, t2p->tiff_width, t2p->tiff_length);
    t2p->outputdisable = 0;
    if (!fields)
        return 0;
    // Row size is taken from the output handle, which is set up with the same width, bits and
    // samples as the input.
    const tmsize_t line = TIFFScanlineSize(output);
    std::vector<uint8_t> blank;
    // TIFFWriteScanline is given rows in order 0, 1, 2 and so on into strip 0. A failure is
    // reported once, and the callers return 0.
    const auto write_row = [&](const uint8_t *data, uint32_t row) {
        if (TIFFWriteScanline(output, const_cast<uint8_t *>(data), row, 0) != -1)
            return true;
        t2p_error(t2p, "Error writing encoded strip to output PDF %s", TIFFFileName(output));
        return false;
    };
    // A second handle on the file decodes every other strip; without one, the first does all.
    std::vector<TIFF *> handles{input};
    TiffPtr twin(t2p_open_twin(input));
    if (twin)
        handles.push_back(twin.get());
    uint64_t before = t2p->outputwritten;
    uint32_t row = 0;
    {
        StripReader reader(handles);
        StripReader::Strip strip;
        // Stops once the image's length is reached or when the reader has no more strips. A failed
        // strip ends the whole page.
        while (row < t2p->tiff_length && reader.next(strip)) {
            if (!strip.ok) {
                t2p_error(t2p, "Error on decoding strip %u of %s", unsigned(strip.index),
                          name(t2p));
                return 0;
            }
            // Only whole rows are taken from a strip. A 1000-byte strip with 300-byte rows gives 3
            // rows, and the last 100 bytes are dropped. Rows past the image length are dropped
            // too.
            for (size_t at = 0; at + size_t(line) <= strip.data.size() && row < t2p->tiff_length;
                 at += size_t(line), row++)
                if (!write_row(strip.data.data() + at, row))
                    return 0;
        }
    }
    // Rows no strip holds stay blank, as in a page decoded into a cleared buffer.
    if (row < t2p->tiff_length)
        blank.assign(size_t(line), 0);
    // Every row up to the image length is written, so the encoder always receives the full height.
    for (; row < t2p->tiff_length; row++)
        if (!write_row(blank.data(), row))
            return 0;
    // The flush makes the encoder send the finished strip to the output before the bytes written
    // are counted.
    if (!TIFFFlushData(output)) {
        t2p_error(t2p, "Error writing encoded strip to output PDF %s", TIFFFileName(output));
        return 0;
    }
    tmsize_t written = tmsize_t(t2p->outputwritten - before);
    if (!t2p_write_advance_directory(t2p, output))
        return 0;
    return written;
}

// Applies the per-pixel conversions to contiguous decoded data of width x length pixels.
tmsize_t t2p_convert_samples(T2P *t2p, std::vector<uint8_t> &buffer, tmsize_t size, uint32_t width,
                             uint32_t length)
{
    // Applied in a fixed order: palette expansion first, then the alpha removals, then the Lab
    // sign shift. Each step returns the new data size, and the last step that runs sets the
    // result.
    uint32_t pixels = width * length;
    if (t2p->pdf_sample & T2P_SAMPLE_REALIZE_PALETTE)
        size = t2p_sample_realize_palette(t2p, buffer, width, length, t2p->tiff_palettebits);
    if (t2p->pdf_sample & T2P_SAMPLE_RGBA_TO_RGB)
        size = t2p_sample_rgba_to_rgb(buffer.data(), pixels);
    if (t2p->pdf_sample & T2P_SAMPLE_RGBAA_TO_RGB)
        size = t2p_sample_rgbaa_to_rgb(buffer.data(), pixels);
    if (t2p->pdf_sample & T2P_SAMPLE_SIGNED_TO_UNSIGNED)
        size = t2p_sample_lab_signed_to_unsigned(buffer.data(), pixels);
    return size;
}

// Decodes the whole untiled image into the buffer; returns its size or -1.
tmsize_t t2p_read_image(T2P *t2p, TIFF *input, std::vector<uint8_t> &buffer)
{
    // The RGBA pixels are read into the same buffer as 32-bit words and then packed to 3 bytes
    // each. Writes for pixel i end at byte 3i+2, before pixel i+1's word at byte 4i+4 is read, so
    // the forward loop can pack in place. Two pixels return 6.
    if (t2p->pdf_sample & T2P_SAMPLE_YCBCR_TO_RGB) {
        uint32_t *rgba = reinterpret_cast<uint32_t *>(buffer.data());
        if (!TIFFReadRGBAImageOriented(input, t2p->tiff_width, t2p->tiff_length, rgba,
                                       ORIENTATION_TOPLEFT, 0)) {
            t2p_error(t2p, "Can't use TIFFReadRGBAImageOriented to extract RGB image from %s",
                      name(t2p));
            return -1;
        }
        size_t pixels = size_t(t2p->tiff_width) * t2p->tiff_length;
        for (size_t i = 0; i < pixels; i++) {
            uint32_t p = rgba[i];
            buffer[i * 3] = uint8_t(TIFFGetR(p));
            buffer[i * 3 + 1] = uint8_t(TIFFGetG(p));
            buffer[i * 3 + 2] = uint8_t(TIFFGetB(p));
        }
        return tmsize_t(pixels * 3);
    }
    // Strips are decoded one after another into the buffer at a running offset. When the buffer
    // has no room left, a further strip counts as a decoding failure.
    tmsize_t offset = 0;
    uint32_t strips = TIFFNumberOfStrips(input);
    for (uint32_t s = 0; s < strips; s++) {
        tmsize_t room = tmsize_t(buffer.size()) - offset;
        tmsize_t got = room > 0 ? TIFFReadEncodedStrip(input, s, buffer.data() + offset, room) : -1;
        if (got == -1) {
            t2p_error(t2p, "Error on decoding strip %u of %s", unsigned(s), name(t2p));
            return -1;
        }
        offset += got;
    }
    // Separate planes are interleaved only after all strips are in the buffer, and the result is
    // their contiguous size.
    if (t2p->pdf_sample & T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG)
        offset = t2p_sample_planar_separate_to_contig(t2p, buffer, offset);
    return offset;
}

} // namespace

// Three paths: raw copy of stored data, rows streamed straight to the JPEG encoder, or decode,
// convert and re-encode the whole page. Conversion errors are reported through t2p_error, which is
// why the flag is tested after them.
tmsize_t t2p_readwrite_pdf_image(T2P *t2p, TIFF *input, TIFF *output)
{
    if (t2p->pdf_transcode == T2P_TRANSCODE_RAW)
        return t2p_write_raw(t2p, input, output, 0, false);
    if (t2p_rows_pass_through(t2p, input))
        return t2p_write_encoded_rows(t2p, input, output);
    std::vector<uint8_t> buffer;
    if (!t2p_allocate(t2p, buffer, t2p->tiff_datasize))
        return 0;
    tmsize_t size = t2p_read_image(t2p, input, buffer);
    if (size < 0)
        return 0;
    size = t2p_convert_samples(t2p, buffer, size, t2p->tiff_width, t2p->tiff_length);
    if (t2p->t2p_error)
        return 0;
    return t2p_write_encoded(t2p, input, output, buffer.data(), size, t2p->tiff_width,
                             t2p->tiff_length, false);
}

// The same paths for one tile, except that rows are never streamed. YCbCr to RGB conversion reads
// whole images, so for tiles it is refused.
tmsize_t t2p_readwrite_pdf_image_tile(T2P *t2p, TIFF *input, TIFF *output, uint32_t tile)
{
    if (t2p->pdf_transcode == T2P_TRANSCODE_RAW)
        return t2p_write_raw(t2p, input, output, tile, true);
    if (t2p->pdf_sample & T2P_SAMPLE_YCBCR_TO_RGB) {
        t2p_error(t2p, "No support for YCbCr to RGB in tile for %s", name(t2p));
        return 0;
    }
    const T2P_TILES &tiles = t2p->tiff_tiles[t2p->pdf_page];
    std::vector<uint8_t> buffer;
    if (!t2p_allocate(t2p, buffer, t2p->tiff_datasize))
        return 0;
    tmsize_t tilesize = TIFFTileSize(input);
    uint16_t planes = t2p->tiff_planar == PLANARCONFIG_SEPARATE ? t2p->tiff_samplesperpixel : 1;
    for (uint16_t p = 0; p < planes; p++) {
        // In separate planes each plane holds its own full set of tiles. With 12 tiles, tile 5 of
        // plane 2 has index 29.
        uint32_t index = tile + p * tiles.tiles_tilecount;
        // Plane p is decoded into slot p of tilesize bytes, after checking that the slot fits
        // inside the buffer.
        if (uint64_t(tilesize) * (p + 1u) > buffer.size() ||
            TIFFReadEncodedTile(input, index, buffer.data() + p * tilesize, tilesize) == -1) {
            t2p_error(t2p, "Error on decoding tile %u of %s", unsigned(index), name(t2p));
            return 0;
        }
    }
    tmsize_t size = tilesize * planes;
    if (planes > 1)
        size = t2p_sample_planar_separate_to_contig(t2p, buffer, size);

    // With 4 tiles across, tile 7 gives (7 + 1) % 4 == 0, so it is in the last column. Tiles from
    // index countx × (county − 1) onward are in the last row. Neither case applies when the image
    // divides evenly.
    bool edgex = tiles.tiles_edgetilewidth && (tile + 1) % tiles.tiles_tilecountx == 0;
    bool edgey =
        tiles.tiles_edgetilelength && tile >= tiles.tiles_tilecountx * (tiles.tiles_tilecounty - 1);
    uint32_t width = edgex ? tiles.tiles_edgetilewidth : tiles.tiles_tilewidth;
    uint32_t length = edgey ? tiles.tiles_edgetilelength : tiles.tiles_tilelength;
    // Bits and samples describe the decoded tile before conversion. They set the byte length of a
    // full tile row and of the part of it inside the image.
    uint16_t bits = t2p->tiff_palettebits ? t2p->tiff_palettebits : t2p->tiff_bitspersample;
    uint16_t spp = (t2p->pdf_sample & T2P_SAMPLE_REALIZE_PALETTE) ? 1 : t2p->tiff_samplesperpixel;
    if (t2p->pdf_sample & (T2P_SAMPLE_RGBA_TO_RGB | T2P_SAMPLE_RGBAA_TO_RGB))
        spp = 4;
    // A full row of a 256-wide 8-bit 3-sample tile is 768 bytes. An edge tile 100 pixels wide
    // keeps 300 of them.
    size_t rowbytes = (size_t(tiles.tiles_tilewidth) * bits * spp + 7) / 8;
    size_t edgerow = (size_t(width) * bits * spp + 7) / 8;
    uint32_t rows = length;
    uint16_t h = 1, v = 1;
    if (t2p->tiff_photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(input, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    // With h = v = 2 a block is 6 bytes. A 256-wide tile then has 128 blocks, or 768 bytes, per
    // block row, and a length of 15 gives 8 block rows.
    if (h * v > 1) {
        // Subsampled YCbCr is stored in blocks of h x v luma samples and one Cb and Cr: a
        // row of blocks covers v image rows.
        if (h == 0 || v == 0 || tiles.tiles_tilewidth % h != 0) {
            t2p_error(t2p, "Don't know how to collapse tile to the left");
            return 0;
        }
        const size_t block = size_t(h) * v + 2;
        rowbytes = size_t(tiles.tiles_tilewidth / h) * block;
        edgerow = size_t((width + h - 1) / h) * block;
        rows = (length + v - 1) / v;
    }
    // The rows to be kept must fit in the buffer before they are moved.
    if (rowbytes * rows > buffer.size()) {
        t2p_error(t2p, "Don't know how to collapse tile to the left");
        return 0;
    }
    // Edge tiles keep only the rows and columns that lie inside the image.
    if (edgex)
        for (uint32_t y = 0; y < rows; y++)
            memmove(buffer.data() + y * edgerow, buffer.data() + y * rowbytes, edgerow);
    // Rows move in ascending order, and row y's destination y × edgerow never lies after its
    // source y × rowbytes, so each earlier move leaves later rows intact. For tiles not in the
    // last column, edgerow equals rowbytes and the data stays where it is. Rows past the image's
    // length are dropped simply by the size.
    size = tmsize_t(edgerow * rows);

    // Conversions are given the kept width and length, so they count only the pixels that lie
    // inside the image.
    size = t2p_convert_samples(t2p, buffer, size, width, length);
    if (t2p->t2p_error)
        return 0;
    return t2p_write_encoded(t2p, input, output, buffer.data(), size, width, length, true);
}
