#pragma once
// The TIFF-to-PDF writer context and the steps of the writer shared between its source files.

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Colour-space flags of a page.
enum : uint16_t {
    T2P_CS_BILEVEL = 1,
    T2P_CS_GRAY = 2,
    T2P_CS_RGB = 4,
    T2P_CS_CMYK = 8,
    T2P_CS_LAB = 16,
    T2P_CS_CALGRAY = 32,
    T2P_CS_CALRGB = 64,
    T2P_CS_ICCBASED = 128,
    T2P_CS_PALETTE = 4096,
};

// PDF compression codes.
enum t2p_compress_t : uint16_t {
    T2P_COMPRESS_NONE = 0,
    T2P_COMPRESS_G4 = 1,
    T2P_COMPRESS_JPEG = 2,
    T2P_COMPRESS_ZIP = 4,
};

// Whether page data is copied from the TIFF or decoded and encoded again.
enum t2p_transcode_t { T2P_TRANSCODE_RAW = 1, T2P_TRANSCODE_ENCODE = 2 };

// Sample conversions applied to decoded image data.
enum : uint16_t {
    T2P_SAMPLE_NOTHING = 0,
    T2P_SAMPLE_RGBA_TO_RGB = 2,
    T2P_SAMPLE_RGBAA_TO_RGB = 4,
    T2P_SAMPLE_YCBCR_TO_RGB = 8,
    T2P_SAMPLE_REALIZE_PALETTE = 32,
    T2P_SAMPLE_SIGNED_TO_UNSIGNED = 64,
    T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG = 256,
};

// A rectangle on the page (points) and the matrix that draws an image into it.
struct T2P_BOX {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float mat[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// One page image of the TIFF.
struct T2P_PAGE {
    uint16_t page_directory = 0;
    uint32_t page_number = 0;
    uint32_t page_tilecount = 0;
    uint32_t page_extra = 0;
    // Extra objects of the page, decided when the TIFF is first read.
    uint16_t page_transfercount = 0;
    bool page_palette = false;
    bool page_icc = false;
};

// The tile layout of one page.
struct T2P_TILES {
    uint32_t tiles_tilecount = 0;
    uint32_t tiles_tilewidth = 0;
    uint32_t tiles_tilelength = 0;
    uint32_t tiles_tilecountx = 0;
    uint32_t tiles_tilecounty = 0;
    uint32_t tiles_edgetilewidth = 0;
    uint32_t tiles_edgetilelength = 0;
};

// Writer context: everything one conversion needs, created by t2p_init and freed by t2p_free.
struct T2P {
    int t2p_error = 0;

    std::vector<T2P_PAGE> tiff_pages;
    std::vector<T2P_TILES> tiff_tiles;
    uint16_t tiff_pagecount = 0;
    uint16_t pdf_page = 0;

    uint16_t tiff_compression = 0;
    uint16_t tiff_photometric = 0;
    uint16_t tiff_fillorder = 1;
    uint16_t tiff_bitspersample = 0;
    uint16_t tiff_samplesperpixel = 0;
    uint16_t tiff_planar = 1;
    uint32_t tiff_width = 0;
    uint32_t tiff_length = 0;
    float tiff_xres = 0;
    float tiff_yres = 0;
    uint16_t tiff_resunit = RESUNIT_INCH;
    uint16_t tiff_orientation = 0;
    uint64_t tiff_datasize = 0;
    uint16_t tiff_palettebits = 0; // index size of a palette being realized

    uint64_t tiff_maxdatasize = 268435456;

    int pdf_centimeters = 0;
    int pdf_overrideres = 0;
    int pdf_overridepagesize = 0;
    int pdf_image_fillpage = 0;

    float pdf_defaultxres = 300.0f;
    float pdf_defaultyres = 300.0f;
    float pdf_defaultpagewidth = 612.0f;
    float pdf_defaultpagelength = 792.0f;

    float pdf_xres = 0;
    float pdf_yres = 0;
    float pdf_pagewidth = 0;
    float pdf_pagelength = 0;
    float pdf_imagewidth = 0;
    float pdf_imagelength = 0;
    T2P_BOX pdf_mediabox;
    T2P_BOX pdf_imagebox;

    uint16_t pdf_majorversion = 1;
    uint16_t pdf_minorversion = 1;
    uint32_t pdf_catalog = 1;
    uint32_t pdf_info = 2;
    uint32_t pdf_pages = 3;
    int pdf_fitwindow = 0;
    uint64_t pdf_startxref = 0;

    std::string pdf_fileid;
    std::string pdf_datetime;
    std::string pdf_creator;
    std::string pdf_author;
    std::string pdf_title;
    std::string pdf_subject;
    std::string pdf_keywords;
    bool pdf_creator_set = false;
    bool pdf_author_set = false;
    bool pdf_title_set = false;
    bool pdf_subject_set = false;
    bool pdf_keywords_set = false;
    bool pdf_datetime_set = false;

    uint16_t pdf_colorspace = 0;
    int pdf_colorspace_invert = 0;
    int pdf_switchdecode = 0;
    std::vector<uint8_t> pdf_palette;
    uint16_t pdf_palettecs = 0; // components per palette entry
    int pdf_labrange[4] = {0, 0, 0, 0};
    float tiff_whitechromaticities[2] = {0, 0};
    float tiff_primarychromaticities[6] = {0, 0, 0, 0, 0, 0};
    std::vector<uint16_t> tiff_transferfunction[3];
    uint16_t tiff_transferfunctioncount = 0;
    std::vector<uint8_t> pdf_icc;
    int pdf_image_interpolate = 0;

    t2p_compress_t pdf_defaultcompression = T2P_COMPRESS_NONE;
    uint16_t pdf_defaultcompressionquality = 0;
    t2p_compress_t pdf_compression = T2P_COMPRESS_NONE;
    uint16_t pdf_compressionquality = 0;
    int pdf_nopassthrough = 0;
    t2p_transcode_t pdf_transcode = T2P_TRANSCODE_ENCODE;
    uint16_t pdf_sample = T2P_SAMPLE_NOTHING;

    std::vector<uint64_t> pdf_xrefoffsets;
    uint32_t pdf_xrefcount = 0;
    FILE *outputfile = nullptr;
    int outputdisable = 0;
    uint64_t outputwritten = 0;
    std::string inputname;
};

// Diagnostics of the writer: one line on standard error under the module name "tiff2pdf".
void t2p_error(T2P *t2p, const char *fmt, ...) TIFF_ATTRIBUTE((__format__(__printf__, 2, 3)));
void t2p_warning(T2P *t2p, const char *fmt, ...) TIFF_ATTRIBUTE((__format__(__printf__, 2, 3)));

// Output of PDF text through the libtiff client handle.
tmsize_t t2pWriteFile(TIFF *tif, const void *data, tmsize_t size);
toff_t t2pSeekFile(TIFF *tif, toff_t offset, int whence);
tmsize_t t2p_write(TIFF *output, const char *fmt, ...)
    TIFF_ATTRIBUTE((__format__(__printf__, 2, 3)));
tmsize_t t2p_write_pdf_string(const std::string &text, TIFF *output);

// Bytes of the input file, read through the handle's own procedures.
bool t2p_read_input(TIFF *input, uint64_t offset, void *data, size_t size);
// Values of a SHORT or LONG entry of the current directory as the file stores it; false
// when the entry is missing, of another type or holds more than maxcount values.
bool t2p_read_directory_entry(TIFF *input, uint16_t tag, size_t maxcount,
                              std::vector<uint64_t> &values);

// Reading the TIFF.
void t2p_read_tiff_init(T2P *t2p, TIFF *input);
void t2p_read_tiff_data(T2P *t2p, TIFF *input);
void t2p_read_tiff_size(T2P *t2p, TIFF *input);
void t2p_read_tiff_size_tile(T2P *t2p, TIFF *input, uint32_t tile);

// Page geometry.
void t2p_compose_pdf_page(T2P *t2p);
void t2p_tile_matrix(const T2P *t2p, uint32_t tile, float mat[6]);

// Image data of one page or tile; returns the number of bytes written into the PDF stream.
tmsize_t t2p_readwrite_pdf_image(T2P *t2p, TIFF *input, TIFF *output);
tmsize_t t2p_readwrite_pdf_image_tile(T2P *t2p, TIFF *input, TIFF *output, uint32_t tile);

// Sample conversions on decoded data; each returns the new data size or 0 on failure.
tmsize_t t2p_sample_planar_separate_to_contig(T2P *t2p, std::vector<uint8_t> &buffer,
                                              tmsize_t size);
tmsize_t t2p_sample_realize_palette(T2P *t2p, std::vector<uint8_t> &buffer, uint32_t width,
                                    uint32_t length, uint16_t bits);
tmsize_t t2p_sample_rgba_to_rgb(uint8_t *data, uint32_t samplecount);
tmsize_t t2p_sample_rgbaa_to_rgb(uint8_t *data, uint32_t samplecount);
tmsize_t t2p_sample_lab_signed_to_unsigned(uint8_t *data, uint32_t samplecount);

// Joins the JPEGTables header and one JPEG strip or tile into one self-contained JPEG stream.
bool t2p_process_jpeg_strip(const uint8_t *tables, uint32_t tablessize, const uint8_t *strip,
                            tmsize_t stripsize, std::vector<uint8_t> &out);
// Whether the old-style JPEG data of the current image can be copied into one JPEG stream:
// tables in their own tags and strips of entropy-coded data, or one complete interchange
// stream that holds every strip.
bool t2p_ojpeg_can_pass(TIFF *input);
// Builds that stream, its tables rebuilt as marker segments; false when the tables cannot be
// read or make no JPEG.
bool t2p_process_ojpeg_tables(TIFF *input, std::vector<uint8_t> &out);
// Joins the JPEG strips of one image into one JPEG stream, one restart interval per strip.
bool t2p_join_jpeg_strips(const uint8_t *tables, uint32_t tablessize,
                          const std::vector<std::vector<uint8_t>> &strips, uint32_t width,
                          uint32_t length, uint32_t rowsperstrip, std::vector<uint8_t> &out);
