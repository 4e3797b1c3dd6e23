// Reading the TIFF: the page list, each page's properties and compression, its data size.

#include "tiff2pdf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{

// The pointer stays valid only while inputname is unchanged; t2p_read_tiff_init sets inputname
// before any message can use it.
const char *name(const T2P *t2p)
{
    return t2p->inputname.c_str();
}

// Ties of page numbers keep the directory order.
bool t2p_cmp_t2p_page(const T2P_PAGE &a, const T2P_PAGE &b)
{
    // Page number decides first. The directory index breaks ties, so two different directories
    // never compare equal.
    if (a.page_number != b.page_number)
        return a.page_number < b.page_number;
    return a.page_directory < b.page_directory;
}

// Decides whether the current directory is a page and reports whether it carries its own number.
// PageNumber takes precedence over the subfile tags. Without it, a SubfileType of 0 or one with
// the page bit counts as a page, so a value with only FILETYPE_REDUCEDIMAGE set is skipped. A
// directory with none of the three tags is a page.
bool is_page(TIFF *input, uint32_t *number, bool *numbered)
{
    uint16_t pagen = 0, paged = 0;
    uint32_t subfiletype = 0;
    uint16_t osubfiletype = 0;
    *numbered = false;
    if (TIFFGetField(input, TIFFTAG_PAGENUMBER, &pagen, &paged)) {
        *numbered = true;
        *number = (pagen > paged && paged != 0) ? paged : pagen;
        return true;
    }
    if (TIFFGetField(input, TIFFTAG_SUBFILETYPE, &subfiletype))
        return subfiletype == 0 || (subfiletype & FILETYPE_PAGE) != 0;
    if (TIFFGetField(input, TIFFTAG_OSUBFILETYPE, &osubfiletype))
        return osubfiletype == 0 || osubfiletype == OFILETYPE_IMAGE ||
               osubfiletype == OFILETYPE_PAGE;
    return true;
}

// Entries of each table libtiff holds for a per-value tag (TransferFunction, ColorMap): one
// per value of a stored sample, whatever the writer makes of the samples later; 0 when the
// sample size allows no table.
size_t table_entries(TIFF *input)
{
    uint16_t bits = 0;
    TIFFGetFieldDefaulted(input, TIFFTAG_BITSPERSAMPLE, &bits);
    // Eight bits give 256 entries and sixteen give 65536; seventeen or more give 0, so callers
    // never size a table from an out-of-range shift.
    return bits == 0 || bits > 16 ? 0 : size_t(1) << bits;
}

// Number of distinct transfer tables of the current directory: 0, 1 or 3.
uint16_t transfer_tables(TIFF *input, uint16_t **tables)
{
    const size_t entries = table_entries(input);
    tables[0] = tables[1] = tables[2] = nullptr;
    // Since 1 << bits is at least 2, entries < 2 only catches the 0 case. A null first table is
    // also treated as having no transfer function.
    if (entries < 2 ||
        !TIFFGetField(input, TIFFTAG_TRANSFERFUNCTION, &tables[0], &tables[1], &tables[2]) ||
        !tables[0])
        return 0;
    size_t bytes = entries * sizeof(uint16_t);
    // Three tables are kept only when the second and third exist, are not the same buffer as the
    // first, and differ in content from it. Three identical tables collapse to 1.
    if (tables[1] && tables[2] && tables[1] != tables[0] &&
        (memcmp(tables[0], tables[1], bytes) != 0 || memcmp(tables[0], tables[2], bytes) != 0))
        return 3;
    return 1;
}

bool has_palette(TIFF *input)
{
    uint16_t photometric = 0, indexed = 0;
    if (TIFFGetField(input, TIFFTAG_PHOTOMETRIC, &photometric) &&
        photometric == PHOTOMETRIC_PALETTE)
        return true;
    // Indexed = 1 covers palettes that PhotometricInterpretation does not name, such as indexed
    // CMYK.
    return TIFFGetField(input, TIFFTAG_INDEXED, &indexed) && indexed == 1;
}

// Fills the tile grid for one page. Every inconsistency is reported only through t2p_error, and on
// those paths the count fields keep their old values. The caller must therefore test
// t2p->t2p_error afterwards.
void read_tile_layout(T2P *t2p, TIFF *input, T2P_PAGE &page, T2P_TILES &tiles)
{
    uint32_t width = 0, length = 0;
    uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
    TIFFGetField(input, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(input, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(input, TIFFTAG_TILEWIDTH, &tiles.tiles_tilewidth);
    TIFFGetField(input, TIFFTAG_TILELENGTH, &tiles.tiles_tilelength);
    TIFFGetFieldDefaulted(input, TIFFTAG_PLANARCONFIG, &planar);
    uint32_t count = TIFFNumberOfTiles(input);
    if (planar == PLANARCONFIG_SEPARATE) {
        if (!TIFFGetField(input, TIFFTAG_SAMPLESPERPIXEL, &spp)) {
            t2p_error(t2p, "Missing SamplesPerPixel, %s", name(t2p));
            return;
        }
        if (spp == 0) {
            t2p_error(t2p, "Invalid tile count, %s", name(t2p));
            return;
        }
        // With separate planes, the file holds one tile set per sample and TIFFNumberOfTiles
        // counts all of them. For example, 3 samples and 12 tiles give 4 tiles per plane.
        count /= spp;
    }
    if (tiles.tiles_tilewidth == 0 || tiles.tiles_tilelength == 0 || width == 0 || length == 0) {
        t2p_error(t2p, "Invalid tile count, %s", name(t2p));
        return;
    }
    // Ceiling division: width 1000 with tiles of 256 gives 4 across and an edge width of 1000 %
    // 256 = 232. An edge value of 0 means the image divides evenly.
    tiles.tiles_tilecountx = (width + tiles.tiles_tilewidth - 1) / tiles.tiles_tilewidth;
    tiles.tiles_tilecounty = (length + tiles.tiles_tilelength - 1) / tiles.tiles_tilelength;
    tiles.tiles_edgetilewidth = width % tiles.tiles_tilewidth;
    tiles.tiles_edgetilelength = length % tiles.tiles_tilelength;
    // The product is taken in 64 bits so a large grid cannot wrap and falsely match the stored
    // count.
    if (count == 0 || uint64_t(tiles.tiles_tilecountx) * tiles.tiles_tilecounty != count) {
        t2p_error(t2p, "Invalid tile count, %s", name(t2p));
        return;
    }
    tiles.tiles_tilecount = count;
    page.page_tilecount = count;
}

} // namespace

// Must run before t2p_read_tiff_data, which indexes tiff_pages and tiff_tiles by pdf_page. The
// first pass collects and sorts the page directories. The second pass reads, in sorted order, what
// each page adds: transfer tables, palette, ICC profile and tile layout.
void t2p_read_tiff_init(T2P *t2p, TIFF *input)
{
    t2p->inputname = TIFFFileName(input);
    tdir_t directorycount = TIFFNumberOfDirectories(input);
    // page_directory is stored as uint16_t, so larger directory indexes could not be kept.
    if (directorycount >= 65535) {
        t2p_error(t2p, "TIFF contains too many directories, %s", name(t2p));
        return;
    }
    try {
        // Reserving up front turns an allocation failure into a reported error here; push_back
        // below then stays within the reserved capacity.
        t2p->tiff_pages.reserve(directorycount);
        t2p->tiff_tiles.reserve(directorycount);
    } catch (const std::bad_alloc &) {
        t2p_error(t2p, "Can't allocate %zu bytes of memory for tiff_pages array, %s",
                  size_t(directorycount) * sizeof(T2P_PAGE), name(t2p));
        return;
    }
    for (tdir_t i = 0; i < directorycount; i++) {
        if (!TIFFSetDirectory(input, i)) {
            t2p_error(t2p, "Can't set directory %u of input file %s", unsigned(i), name(t2p));
            return;
        }
        T2P_PAGE page;
        bool numbered = false;
        if (!is_page(input, &page.page_number, &numbered))
            continue;
        // An unnumbered page gets the count of pages kept so far, numbered or not. For example,
        // directories 0 (unnumbered), 1 (numbered 0) and 2 (unnumbered) get 0, 0 and 2. The tie
        // between the first two keeps directory order.
        if (!numbered)
            page.page_number = uint32_t(t2p->tiff_pages.size());
        page.page_directory = uint16_t(i);
        t2p->tiff_pages.push_back(page);
    }
    std::stable_sort(t2p->tiff_pages.begin(), t2p->tiff_pages.end(), t2p_cmp_t2p_page);
    t2p->tiff_pagecount = uint16_t(t2p->tiff_pages.size());
    // tiff_tiles is indexed by position in the sorted page list, not by directory, and matches
    // tiff_pages one to one.
    t2p->tiff_tiles.assign(t2p->tiff_pagecount, T2P_TILES());

    // The first page with transfer tables sets the reference. Every later page with tables must
    // match it in table count, entry count and contents, or processing stops. Pages without tables
    // are not compared.
    std::vector<uint16_t> firsttransfer[3];
    uint16_t firsttransfercount = 0;
    for (size_t i = 0; i < t2p->tiff_pages.size(); i++) {
        T2P_PAGE &page = t2p->tiff_pages[i];
        if (!TIFFSetDirectory(input, page.page_directory)) {
            t2p_error(t2p, "Can't set directory %u of input file %s", unsigned(page.page_directory),
                      name(t2p));
            return;
        }
        uint16_t *tables[3];
        uint16_t count = transfer_tables(input, tables);
        if (count != 0) {
            const size_t entries = table_entries(input);
            if (firsttransfercount == 0) {
                firsttransfercount = count;
                for (uint16_t t = 0; t < count; t++)
                    firsttransfer[t].assign(tables[t], tables[t] + entries);
            } else {
                bool same = firsttransfercount == count;
                for (uint16_t t = 0; same && t < count; t++)
                    same = firsttransfer[t].size() == entries &&
                           std::equal(tables[t], tables[t] + entries, firsttransfer[t].begin());
                if (!same) {
                    t2p_error(t2p, "Different transfer function on page %u", unsigned(i));
                    return;
                }
            }
            page.page_transfercount = count;
            page.page_extra += count == 1 ? 2 : 4;
            // The minor version is only ever raised, so a higher value set by an earlier page or
            // option survives.
            if (t2p->pdf_minorversion < 2)
                t2p->pdf_minorversion = 2;
        }
        // A palette is expanded, not written, when the page is JPEG-encoded.
        if (has_palette(input) && t2p->pdf_defaultcompression != T2P_COMPRESS_JPEG) {
            page.page_palette = true;
            page.page_extra++;
        }
        uint32_t iccsize = 0;
        void *icc = nullptr;
        if (TIFFGetField(input, TIFFTAG_ICCPROFILE, &iccsize, &icc)) {
            page.page_icc = true;
            page.page_extra++;
            if (t2p->pdf_minorversion < 3)
                t2p->pdf_minorversion = 3;
        }
        if (TIFFIsTiled(input)) {
            read_tile_layout(t2p, input, page, t2p->tiff_tiles[i]);
            // read_tile_layout reports failure only through the error flag.
            if (t2p->t2p_error)
                return;
        }
    }
}

namespace
{

// The ColorMap of the current directory as the file stores it: libtiff keeps only maps of
// three components, so a map over CMYK (four values per entry) is read from the file's
// directory entry. True when it holds exactly `values` SHORT values.
bool read_stored_colormap(TIFF *input, size_t values, std::vector<uint16_t> &map)
{
    std::vector<uint64_t> stored;
    // For 8-bit indexed CMYK this asks for 4 * 256 = 1024 values. Any other stored count fails,
    // and map is left unchanged.
    if (!t2p_read_directory_entry(input, TIFFTAG_COLORMAP, values, stored) ||
        stored.size() != values)
        return false;
    // Each stored SHORT value is narrowed to 16 bits.
    map.assign(stored.begin(), stored.end());
    return true;
}

// Whether stored YCbCr samples are what a JPEG encoder takes as they are: the usual
// coefficients and the full code range. Others are converted to RGB first.
bool ycbcr_fits_jpeg(TIFF *input)
{
    float *coefficients = nullptr, *refbw = nullptr;
    static const float jpeg_coefficients[3] = {0.299f, 0.587f, 0.114f};
    static const float jpeg_range[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};
    // TIFFGetFieldDefaulted supplies libtiff's defaults for absent tags, so a file without these
    // tags is judged by those defaults.
    if (!TIFFGetFieldDefaulted(input, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) ||
        !TIFFGetFieldDefaulted(input, TIFFTAG_REFERENCEBLACKWHITE, &refbw) || !coefficients ||
        !refbw)
        return false;
    for (int i = 0; i < 3; i++)
        if (std::fabs(coefficients[i] - jpeg_coefficients[i]) > 0.001f)
            return false;
    // Each reference value must be within 0.5 of the full-range set. For example, a range starting
    // at 16 fails on its first entry.
    for (int i = 0; i < 6; i++)
        if (std::fabs(refbw[i] - jpeg_range[i]) > 0.5f)
            return false;
    return true;
}

// Maps PhotometricInterpretation and sample layout to pdf_colorspace and adds conversion flags to
// pdf_sample. For RGB read as CMYK and for one-sample YCbCr, it rewrites tiff_photometric so later
// steps see the interpretation actually used. It can also fill pdf_palette. Failure is signalled
// only through t2p_error.
void read_color_space(T2P *t2p, TIFF *input)
{
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    uint16_t count = 0, *types = nullptr, indexed = 0, inkset = INKSET_CMYK;
    switch (t2p->tiff_photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        if (t2p->tiff_samplesperpixel != 1) {
            t2p_error(t2p, "No support for %s with %u samples per pixel", name(t2p),
                      unsigned(t2p->tiff_samplesperpixel));
            return;
        }
        if (t2p->tiff_photometric == PHOTOMETRIC_MINISWHITE)
            t2p->pdf_switchdecode ^= 1;
        t2p->pdf_colorspace = t2p->tiff_bitspersample == 1 ? T2P_CS_BILEVEL : T2P_CS_GRAY;
        return;
    case PHOTOMETRIC_RGB:
        if (t2p->tiff_samplesperpixel == 3) {
            t2p->pdf_colorspace = T2P_CS_RGB;
            return;
        }
        if (t2p->tiff_samplesperpixel != 4) {
            t2p_error(t2p, "No support for RGB image %s with %u samples per pixel", name(t2p),
                      unsigned(t2p->tiff_samplesperpixel));
            return;
        }
        // With exactly one extra sample, the fourth sample is dropped as alpha whatever its
        // declared type; an unexpected type only draws a warning.
        if (TIFFGetField(input, TIFFTAG_EXTRASAMPLES, &count, &types) && count == 1) {
            if (types[0] != EXTRASAMPLE_ASSOCALPHA && types[0] != EXTRASAMPLE_UNASSALPHA)
                t2p_warning(t2p, "RGB image %s has 4 samples per pixel, assuming RGBA", name(t2p));
            if (t2p->tiff_bitspersample != 8) {
                t2p_error(t2p, "No support for BitsPerSample=%u for RGBA",
                          unsigned(t2p->tiff_bitspersample));
                return;
            }
            t2p->pdf_sample |= types[0] == EXTRASAMPLE_ASSOCALPHA ? T2P_SAMPLE_RGBAA_TO_RGB
                                                                  : T2P_SAMPLE_RGBA_TO_RGB;
            t2p->pdf_colorspace = T2P_CS_RGB;
            return;
        }
        // Without a single extra-sample declaration, four samples are read as inverted CMYK: the
        // decode is flipped and the photometric value is rewritten to separated.
        t2p_warning(t2p, "RGB image %s has 4 samples per pixel, assuming inverse CMYK", name(t2p));
        t2p->pdf_colorspace = T2P_CS_CMYK;
        t2p->pdf_switchdecode ^= 1;
        t2p->tiff_photometric = PHOTOMETRIC_SEPARATED;
        return;
    case PHOTOMETRIC_PALETTE:
        if (t2p->tiff_samplesperpixel != 1) {
            t2p_error(t2p, "No support for palettized image %s with not one sample per pixel",
                      name(t2p));
            return;
        }
        if (!TIFFGetField(input, TIFFTAG_COLORMAP, &r, &g, &b)) {
            t2p_error(t2p, "Palettized image %s has no color map", name(t2p));
            return;
        }
        // The map has an entry for every value of the stored sample size; an index size
        // taken for a missing one may reach further than that.
        if (!r || !g || !b || table_entries(input) < (size_t(1) << t2p->tiff_bitspersample)) {
            t2p_error(t2p, "Error getting 3 components from color map");
            return;
        }
        t2p->pdf_colorspace = T2P_CS_RGB | T2P_CS_PALETTE;
        t2p->pdf_palettecs = 3;
        // Three bytes per entry, each the high byte of a 16-bit component: 0xFFFF gives 0xFF and
        // 0x8000 gives 0x80. A 4-bit image yields 16 entries, or 48 bytes.
        t2p->pdf_palette.resize((size_t(1) << t2p->tiff_bitspersample) * 3);
        for (size_t i = 0; i < (size_t(1) << t2p->tiff_bitspersample); i++) {
            t2p->pdf_palette[i * 3] = uint8_t(r[i] >> 8);
            t2p->pdf_palette[i * 3 + 1] = uint8_t(g[i] >> 8);
            t2p->pdf_palette[i * 3 + 2] = uint8_t(b[i] >> 8);
        }
        return;
    case PHOTOMETRIC_SEPARATED:
        if (TIFFGetField(input, TIFFTAG_INDEXED, &indexed) && indexed == 1) {
            if (t2p->tiff_samplesperpixel != 1) {
                t2p_error(t2p,
                          "No support for palettized CMYK image %s with not one sample per "
                          "pixel",
                          name(t2p));
                return;
            }
            const size_t entries = size_t(1) << t2p->tiff_bitspersample;
            std::vector<uint16_t> map;
            // libtiff's table size must equal the image's index range before the four-component
            // map is read from the stored entry.
            if (table_entries(input) != entries || !read_stored_colormap(input, 4 * entries, map)) {
                t2p_error(t2p, "Error getting 4 components from color map");
                return;
            }
            // The map holds all cyan values, then magenta, yellow and black.
            t2p->pdf_colorspace = T2P_CS_CMYK | T2P_CS_PALETTE;
            t2p->pdf_palettecs = 4;
            t2p->pdf_palette.resize(entries * 4);
            // Transposes the component-by-component map into interleaved CMYK entries: entry i's
            // black is map[3 * entries + i].
            for (size_t i = 0; i < entries; i++)
                for (size_t c = 0; c < 4; c++)
                    t2p->pdf_palette[i * 4 + c] = uint8_t(map[c * entries + i] >> 8);
            return;
        }
        // inkset starts as CMYK, so a missing tag is accepted as CMYK.
        TIFFGetFieldDefaulted(input, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK) {
            t2p_error(t2p, "No support for %s because its inkset is not CMYK", name(t2p));
            return;
        }
        if (t2p->tiff_samplesperpixel != 4) {
            t2p_error(t2p, "No support for %s because it has %u samples per pixel", name(t2p),
                      unsigned(t2p->tiff_samplesperpixel));
            return;
        }
        t2p->pdf_colorspace = T2P_CS_CMYK;
        return;
    case PHOTOMETRIC_YCBCR:
        // A single YCbCr sample is luminance only, so it is handled as gray with the photometric
        // value rewritten to MinIsBlack.
        if (t2p->tiff_samplesperpixel == 1) {
            t2p->pdf_colorspace = T2P_CS_GRAY;
            t2p->tiff_photometric = PHOTOMETRIC_MINISBLACK;
            return;
        }
        if (t2p->tiff_samplesperpixel != 3 || t2p->tiff_bitspersample != 8) {
            t2p_error(t2p, "No support for %s with %u samples per pixel", name(t2p),
                      unsigned(t2p->tiff_samplesperpixel));
            return;
        }
        // The JPEG encoder takes the stored samples (subsampled or not) as YCbCr; other
        // output needs RGB.
        // Old-style JPEG that is not passed through is decoded through libtiff's RGBA reader.
        t2p->pdf_colorspace = T2P_CS_RGB;
        // For example, JPEG output from LZW-stored YCbCr with the usual coefficients and full
        // range adds no flag. Deflate output or a studio-range ReferenceBlackWhite adds the RGB
        // conversion.
        if (t2p->pdf_defaultcompression != T2P_COMPRESS_JPEG || !ycbcr_fits_jpeg(input) ||
            t2p->tiff_compression == COMPRESSION_OJPEG)
            t2p->pdf_sample |= T2P_SAMPLE_YCBCR_TO_RGB;
        return;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: {
        const char *kind = t2p->tiff_photometric == PHOTOMETRIC_ITULAB ? "ITULAB" : "CIELAB";
        if (t2p->tiff_samplesperpixel != 3) {
            t2p_error(t2p, "Unsupported samplesperpixel = %u for %s",
                      unsigned(t2p->tiff_samplesperpixel), kind);
            return;
        }
        if (t2p->tiff_bitspersample != 8) {
            t2p_error(t2p, "Invalid bitspersample = %u for %s", unsigned(t2p->tiff_bitspersample),
                      kind);
            return;
        }
        static const int ranges[3][4] = {
            {-127, 127, -127, 127}, {0, 255, 0, 255}, {-85, 85, -75, 124}};
        // Row 1 (ICCLAB) is the only range whose stored samples are unsigned, so only it skips the
        // signed-to-unsigned conversion.
        int which = t2p->tiff_photometric == PHOTOMETRIC_CIELAB   ? 0
                    : t2p->tiff_photometric == PHOTOMETRIC_ICCLAB ? 1
                                                                  : 2;
        memcpy(t2p->pdf_labrange, ranges[which], sizeof t2p->pdf_labrange);
        if (which != 1)
            t2p->pdf_sample |= T2P_SAMPLE_SIGNED_TO_UNSIGNED;
        t2p->pdf_colorspace = T2P_CS_LAB;
        return;
    }
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
        t2p_error(t2p, "No support for %s with photometric interpretation LogL/LogLuv", name(t2p));
        return;
    default:
        t2p_error(t2p, "No support for %s with photometric interpretation %u", name(t2p),
                  unsigned(t2p->tiff_photometric));
        return;
    }
}

// Loads and checks the image's basic fields into t2p; returns false only after reporting an error.
// Width and length are read without checking the call's result. reset_page has already zeroed
// both, so a missing tag shows up as zero and is rejected.
bool read_basic_fields(T2P *t2p, TIFF *input)
{
    TIFFGetField(input, TIFFTAG_IMAGEWIDTH, &t2p->tiff_width);
    if (t2p->tiff_width == 0) {
        t2p_error(t2p, "No support for %s with zero width", name(t2p));
        return false;
    }
    TIFFGetField(input, TIFFTAG_IMAGELENGTH, &t2p->tiff_length);
    if (t2p->tiff_length == 0) {
        t2p_error(t2p, "No support for %s with zero length", name(t2p));
        return false;
    }
    if (!TIFFGetField(input, TIFFTAG_COMPRESSION, &t2p->tiff_compression)) {
        t2p_error(t2p, "No support for %s with no compression tag", name(t2p));
        return false;
    }
    if (!TIFFIsCODECConfigured(t2p->tiff_compression)) {
        t2p_error(t2p, "No support for %s with compression type %u:  not configured", name(t2p),
                  unsigned(t2p->tiff_compression));
        return false;
    }
    TIFFGetFieldDefaulted(input, TIFFTAG_BITSPERSAMPLE, &t2p->tiff_bitspersample);
    // Only 1, 2, 4 and 8 bits pass. This keeps later shifts such as 1 << bits, used to size
    // palettes, at 256 or less.
    switch (t2p->tiff_bitspersample) {
    case 1:
    case 2:
    case 4:
    case 8:
        break;
    case 0:
        t2p_warning(t2p, "Image %s has 0 bits per sample, assuming 1", name(t2p));
        t2p->tiff_bitspersample = 1;
        break;
    default:
        t2p_error(t2p, "No support for %s with %u bits per sample", name(t2p),
                  unsigned(t2p->tiff_bitspersample));
        return false;
    }
    TIFFGetFieldDefaulted(input, TIFFTAG_SAMPLESPERPIXEL, &t2p->tiff_samplesperpixel);
    // After this check and the next one, samples per pixel lies in 1 to 4.
    if (t2p->tiff_samplesperpixel > 4) {
        t2p_error(t2p, "No support for %s with %u samples per pixel", name(t2p),
                  unsigned(t2p->tiff_samplesperpixel));
        return false;
    }
    if (t2p->tiff_samplesperpixel == 0) {
        t2p_warning(t2p, "Image %s has 0 samples per pixel, assuming 1", name(t2p));
        t2p->tiff_samplesperpixel = 1;
    }
    uint16_t sampleformat = 0;
    // An absent SampleFormat is accepted; formats 1, 2 and 4 pass and anything else is rejected.
    if (TIFFGetField(input, TIFFTAG_SAMPLEFORMAT, &sampleformat) && sampleformat != 1 &&
        sampleformat != 2 && sampleformat != 4) {
        t2p_error(t2p, "No support for %s with sample format %u", name(t2p),
                  unsigned(sampleformat));
        return false;
    }
    TIFFGetFieldDefaulted(input, TIFFTAG_FILLORDER, &t2p->tiff_fillorder);
    if (!TIFFGetField(input, TIFFTAG_PHOTOMETRIC, &t2p->tiff_photometric)) {
        t2p_error(t2p, "No support for %s with no photometric interpretation tag", name(t2p));
        return false;
    }
    return true;
}

// Validates the planar configuration and orientation and reads the resolution. Returns false only
// after reporting an error.
bool read_layout(T2P *t2p, TIFF *input)
{
    TIFFGetFieldDefaulted(input, TIFFTAG_PLANARCONFIG, &t2p->tiff_planar);
    switch (t2p->tiff_planar) {
    case 0:
        t2p_warning(t2p, "Image %s has planar configuration 0, assuming 1", name(t2p));
        t2p->tiff_planar = PLANARCONFIG_CONTIG;
        break;
    case PLANARCONFIG_CONTIG:
        break;
    case PLANARCONFIG_SEPARATE:
        // Separate planes are accepted only with 8-bit samples and are marked for interleaving.
        if (t2p->tiff_bitspersample != 8) {
            t2p_error(t2p,
                      "No support for %s with separated planar configuration and %u bits per "
                      "sample",
                      name(t2p), unsigned(t2p->tiff_bitspersample));
            return false;
        }
        t2p->pdf_sample |= T2P_SAMPLE_PLANAR_SEPARATE_TO_CONTIG;
        break;
    default:
        t2p_error(t2p, "No support for %s with planar configuration %u", name(t2p),
                  unsigned(t2p->tiff_planar));
        return false;
    }
    TIFFGetFieldDefaulted(input, TIFFTAG_ORIENTATION, &t2p->tiff_orientation);
    if (t2p->tiff_orientation > 8) {
        t2p_warning(t2p, "Image %s has orientation %u, assuming 0", name(t2p),
                    unsigned(t2p->tiff_orientation));
        t2p->tiff_orientation = 0;
    }
    // A missing resolution is recorded as 0 rather than left at a prior value.
    if (!TIFFGetField(input, TIFFTAG_XRESOLUTION, &t2p->tiff_xres))
        t2p->tiff_xres = 0.0f;
    if (!TIFFGetField(input, TIFFTAG_YRESOLUTION, &t2p->tiff_yres))
        t2p->tiff_yres = 0.0f;
    TIFFGetFieldDefaulted(input, TIFFTAG_RESOLUTIONUNIT, &t2p->tiff_resunit);
    // Per-centimeter values are scaled to per-inch: 118.11 per cm times 2.54 is about 300 per
    // inch. A unit of None is scaled the same way only when pdf_centimeters is set.
    if (t2p->tiff_resunit == RESUNIT_CENTIMETER ||
        (t2p->tiff_resunit == RESUNIT_NONE && t2p->pdf_centimeters)) {
        t2p->tiff_xres *= 2.54f;
        t2p->tiff_yres *= 2.54f;
    }
    return true;
}

// Passthrough copies the stored data as it is, so it needs data that needs no conversion.
void choose_compression(T2P *t2p, TIFF *input)
{
    // tiles is read only when the directory is tiled.
    const T2P_TILES &tiles = t2p->tiff_tiles[t2p->pdf_page];
    // Encoding with the default compression is the starting choice. Raw copy is chosen below only
    // for JPEG, G4 and Deflate inputs that need no sample conversion.
    t2p->pdf_transcode = T2P_TRANSCODE_ENCODE;
    t2p->pdf_compression = t2p->pdf_defaultcompression;
    t2p->pdf_compressionquality = t2p->pdf_defaultcompressionquality;
    uint16_t c = t2p->tiff_compression;
    if (t2p->tiff_planar == PLANARCONFIG_SEPARATE &&
        (c == COMPRESSION_JPEG || c == COMPRESSION_OJPEG)) {
        t2p_error(t2p,
                  c == COMPRESSION_JPEG
                      ? "No support for %s with JPEG compression and separated planar "
                        "configuration"
                      : "No support for %s with OJPEG compression and separated planar "
                        "configuration",
                  name(t2p));
        return;
    }
    // JPEG output carries no palette, so the palette is marked for expansion and its bit cleared;
    // XOR clears it because the test above proved it set. This happens before the passthrough
    // checks, so it applies even when passthrough is off.
    if (t2p->pdf_defaultcompression == T2P_COMPRESS_JPEG &&
        (t2p->pdf_colorspace & T2P_CS_PALETTE)) {
        t2p->pdf_sample |= T2P_SAMPLE_REALIZE_PALETTE;
        t2p->pdf_colorspace ^= T2P_CS_PALETTE;
    }
    if (t2p->pdf_nopassthrough || t2p->tiff_planar == PLANARCONFIG_SEPARATE)
        return;
    bool tiled = TIFFIsTiled(input);
    // Edge tiles are stored at full size; their data cannot stand for the narrower image.
    if (tiled && (tiles.tiles_edgetilewidth || tiles.tiles_edgetilelength))
        return;
    // Raw data must form one stream: a tiled image copies tile by tile, and an untiled one needs a
    // single strip. JPEG is exempt below because raw_size allows for joining strips.
    bool single = tiled || TIFFNumberOfStrips(input) == 1;
    bool onebit = t2p->tiff_bitspersample == 1 && t2p->tiff_samplesperpixel == 1;
    uint16_t conversions = t2p->pdf_sample;
    // The only pending conversion JPEG passthrough tolerates is YCbCr to RGB. pdf_sample is then
    // cleared, since the stored stream is copied unchanged.
    const bool jpeg_ready = (conversions & ~T2P_SAMPLE_YCBCR_TO_RGB) == 0;
    // Old-style JPEG layouts that cannot be joined into one stream are decoded instead.
    if (jpeg_ready && (c == COMPRESSION_JPEG ||
                       (c == COMPRESSION_OJPEG && !tiled && t2p_ojpeg_can_pass(input)))) {
        t2p->pdf_transcode = T2P_TRANSCODE_RAW;
        t2p->pdf_compression = T2P_COMPRESS_JPEG;
        t2p->pdf_sample = T2P_SAMPLE_NOTHING;
    } else if (conversions != T2P_SAMPLE_NOTHING || !single) {
        return;
    } else if (c == COMPRESSION_CCITTFAX4) {
        t2p->pdf_transcode = T2P_TRANSCODE_RAW;
        t2p->pdf_compression = T2P_COMPRESS_G4;
    } else if ((c == COMPRESSION_ADOBE_DEFLATE || c == COMPRESSION_DEFLATE) && !onebit) {
        uint16_t predictor = 1;
        TIFFGetFieldDefaulted(input, TIFFTAG_PREDICTOR, &predictor);
        t2p->pdf_transcode = T2P_TRANSCODE_RAW;
        t2p->pdf_compression = T2P_COMPRESS_ZIP;
        // The Deflate predictor travels in pdf_compressionquality.
        t2p->pdf_compressionquality = predictor;
    }
}

// Copies the page's transfer tables, white point, primaries and ICC profile into t2p and adds
// calibration bits to pdf_colorspace. Both table helpers query libtiff, so they see the stored
// BitsPerSample, not the 8 bits set for a realized palette.
void read_calibration(T2P *t2p, TIFF *input)
{
    const T2P_PAGE &page = t2p->tiff_pages[t2p->pdf_page];
    if (page.page_transfercount) {
        // As many entries as libtiff holds: a realized palette has 8-bit samples by now, but
        // its table has one entry per palette index.
        uint16_t *tables[3];
        transfer_tables(input, tables);
        const size_t entries = table_entries(input);
        t2p->tiff_transferfunctioncount = page.page_transfercount;
        for (uint16_t t = 0; t < page.page_transfercount; t++)
            t2p->tiff_transferfunction[t].assign(tables[t], tables[t] + entries);
    }
    float *xfloat = nullptr;
    // Both tests are taken before any calibration bits are added.
    bool rgb = (t2p->pdf_colorspace & T2P_CS_RGB) != 0;
    bool gray = (t2p->pdf_colorspace & T2P_CS_GRAY) != 0;
    if (TIFFGetField(input, TIFFTAG_WHITEPOINT, &xfloat)) {
        t2p->tiff_whitechromaticities[0] = xfloat[0];
        t2p->tiff_whitechromaticities[1] = xfloat[1];
        if (gray)
            t2p->pdf_colorspace |= T2P_CS_CALGRAY;
        if (rgb)
            t2p->pdf_colorspace |= T2P_CS_CALRGB;
    } else if (t2p->pdf_colorspace & T2P_CS_LAB) {
        // Lab without a WhitePoint tag gets the D50 chromaticities.
        t2p->tiff_whitechromaticities[0] = 0.3457f;
        t2p->tiff_whitechromaticities[1] = 0.3585f;
    }
    // Primaries alone also switch on calibrated RGB, even without a white point.
    if (rgb && TIFFGetField(input, TIFFTAG_PRIMARYCHROMATICITIES, &xfloat)) {
        memcpy(t2p->tiff_primarychromaticities, xfloat, sizeof t2p->tiff_primarychromaticities);
        t2p->pdf_colorspace |= T2P_CS_CALRGB;
    }
    if (page.page_icc) {
        uint32_t size = 0;
        uint8_t *icc = nullptr;
        TIFFGetField(input, TIFFTAG_ICCPROFILE, &size, &icc);
        // page_icc was set only when the first pass found this tag, so the read here targets the
        // same profile.
        t2p->pdf_icc.assign(icc, icc + size);
        t2p->pdf_colorspace |= T2P_CS_ICCBASED;
    }
}

// Clears per-page state before each page so nothing from the previous page carries over.
// pdf_switchdecode restarts from the user's invert option.
void reset_page(T2P *t2p)
{
    t2p->pdf_colorspace = 0;
    t2p->pdf_switchdecode = t2p->pdf_colorspace_invert;
    t2p->pdf_sample = T2P_SAMPLE_NOTHING;
    t2p->pdf_palette.clear();
    t2p->pdf_palettecs = 0;
    t2p->tiff_palettebits = 0;
    t2p->tiff_transferfunctioncount = 0;
    for (auto &table : t2p->tiff_transferfunction)
        table.clear();
    t2p->pdf_icc.clear();
    t2p->tiff_whitechromaticities[0] = t2p->tiff_whitechromaticities[1] = 0.0f;
    t2p->tiff_width = t2p->tiff_length = 0;
    t2p->tiff_orientation = 0;
    t2p->tiff_datasize = 0;
}

} // namespace

// Reads one page's description in a fixed order. It resets state, selects the directory, reads the
// basic fields, maps the color space, reads the layout, composes the page and chooses compression.
// It then rewrites the sample description to what the encoder will receive and reads calibration
// last. Each step can set the error flag, after which the rest is skipped.
void t2p_read_tiff_data(T2P *t2p, TIFF *input)
{
    reset_page(t2p);
    const T2P_PAGE &page = t2p->tiff_pages[t2p->pdf_page];
    if (!TIFFSetDirectory(input, page.page_directory)) {
        t2p_error(t2p, "Can't set directory %u of input file %s", unsigned(page.page_directory),
                  name(t2p));
        return;
    }
    if (!read_basic_fields(t2p, input))
        return;
    // read_color_space returns nothing, so its failure is caught by the flag test that follows.
    read_color_space(t2p, input);
    if (t2p->t2p_error || !read_layout(t2p, input))
        return;
    t2p_compose_pdf_page(t2p);
    choose_compression(t2p, input);
    if (t2p->t2p_error)
        return;
    if (t2p->pdf_sample & T2P_SAMPLE_REALIZE_PALETTE) {
        // After expansion, each pixel is pdf_palettecs 8-bit samples, and the index size is kept
        // in tiff_palettebits. For example, a 4-bit RGB palette becomes 3 samples of 8 bits.
        t2p->tiff_palettebits = t2p->tiff_bitspersample;
        t2p->tiff_samplesperpixel = t2p->pdf_palettecs;
        t2p->tiff_photometric = t2p->pdf_palettecs == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB;
        t2p->tiff_bitspersample = 8;
    }
    if (t2p->pdf_sample & (T2P_SAMPLE_RGBA_TO_RGB | T2P_SAMPLE_RGBAA_TO_RGB))
        t2p->tiff_samplesperpixel = 3;
    if (t2p->pdf_sample & T2P_SAMPLE_YCBCR_TO_RGB)
        t2p->tiff_photometric = PHOTOMETRIC_RGB;
    read_calibration(t2p, input);
    // One-bit, one-sample images are written as G4. Raw copy survives only when the input is
    // already G4, otherwise the data is re-encoded.
    if (t2p->tiff_bitspersample == 1 && t2p->tiff_samplesperpixel == 1) {
        if (t2p->pdf_transcode == T2P_TRANSCODE_RAW &&
            t2p->tiff_compression != COMPRESSION_CCITTFAX4)
            t2p->pdf_transcode = T2P_TRANSCODE_ENCODE;
        t2p->pdf_compression = T2P_COMPRESS_G4;
    }
}

namespace
{

// Stored bytes of one tile, or of the untiled image: its one strip, or for JPEG all strips
// with room for the markers that join them.
uint64_t raw_size(TIFF *input, uint32_t index, bool tile)
{
    uint64_t *counts = nullptr;
    if (!TIFFGetField(input, tile ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !counts)
        return 0;
    // Untiled callers pass index 0, the single strip's count, which the multi-strip total below
    // replaces.
    uint64_t size = counts[index];
    uint32_t strips = TIFFNumberOfStrips(input);
    if (!tile && strips > 1) {
        // Each strip gets 2 extra bytes plus 8 overall: strips of 1000, 1000 and 500 bytes give 8
        // + 2500 + 6 = 2514.
        size = 8;
        for (uint32_t s = 0; s < strips; s++)
            size += counts[s] + 2;
    }
    uint16_t compression = 0;
    uint32_t tablessize = 0;
    void *tables = nullptr;
    TIFFGetField(input, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG &&
        TIFFGetField(input, TIFFTAG_JPEGTABLES, &tablessize, &tables))
        size += tablessize;
    // Old-style JPEG: the rebuilt marker segments, or the whole interchange stream.
    if (compression == COMPRESSION_OJPEG && !tile) {
        std::vector<uint64_t> length;
        size = 8;
        for (uint32_t s = 0; s < strips; s++)
            size += counts[s] + 2;
        // 4096 bytes are added, plus the interchange stream's length when that tag is present.
        size += 4096;
        if (t2p_read_directory_entry(input, TIFFTAG_JPEGIFBYTECOUNT, 1, length))
            size += length[0];
    }
    return size;
}

// Records the size in tiff_datasize. Zero sets the error flag without a message; sizes above
// 2147483647 are reported as overflow.
void check_size(T2P *t2p, uint64_t size)
{
    t2p->tiff_datasize = size;
    if (size == 0)
        t2p->t2p_error = 1;
    else if (size > 2147483647u)
        t2p_error(t2p, "Integer overflow");
}

} // namespace

// Sizes the buffer for a whole untiled page: the stored bytes for raw copy, otherwise the decoded
// bytes the encoder will receive.
void t2p_read_tiff_size(T2P *t2p, TIFF *input)
{
    if (t2p->pdf_transcode == T2P_TRANSCODE_RAW) {
        check_size(t2p, raw_size(input, 0, false));
        return;
    }
    uint64_t size = 0;
    uint64_t pixels = uint64_t(t2p->tiff_width) * t2p->tiff_length;
    if (t2p->pdf_sample & T2P_SAMPLE_YCBCR_TO_RGB) {
        // The RGB conversion path produces 4 bytes per pixel: 100 by 50 pixels need 20000 bytes.
        size = pixels * 4;
    } else if (t2p->tiff_photometric == PHOTOMETRIC_YCBCR) {
        // Stored YCbCr goes to the encoder as it is, subsampled blocks and all.
        size = uint64_t(TIFFStripSize64(input)) * TIFFNumberOfStrips(input);
    } else {
        size = uint64_t(TIFFScanlineSize64(input)) * t2p->tiff_length;
        if (t2p->tiff_planar == PLANARCONFIG_SEPARATE) {
            uint16_t spp = 1;
            TIFFGetFieldDefaulted(input, TIFFTAG_SAMPLESPERPIXEL, &spp);
            // With separate planes, a scanline covers one plane, so the total is multiplied by the
            // sample count.
            size *= spp;
        }
    }
    if (t2p->pdf_sample & T2P_SAMPLE_REALIZE_PALETTE)
        size = std::max<uint64_t>(size, pixels * t2p->pdf_palettecs);
    check_size(t2p, size);
}

// Same as t2p_read_tiff_size for one tile; tile selects the stored count for raw copy.
void t2p_read_tiff_size_tile(T2P *t2p, TIFF *input, uint32_t tile)
{
    if (t2p->pdf_transcode == T2P_TRANSCODE_RAW) {
        check_size(t2p, raw_size(input, tile, true));
        return;
    }
    const T2P_TILES &tiles = t2p->tiff_tiles[t2p->pdf_page];
    uint64_t size = uint64_t(TIFFTileSize64(input));
    if (t2p->tiff_planar == PLANARCONFIG_SEPARATE) {
        uint16_t spp = 1;
        TIFFGetFieldDefaulted(input, TIFFTAG_SAMPLESPERPIXEL, &spp);
        // TIFFTileSize64 covers one plane's tile, so separate planes multiply it by the sample
        // count.
        size *= spp;
    }
    if (t2p->pdf_sample & T2P_SAMPLE_REALIZE_PALETTE)
        size = std::max<uint64_t>(size, uint64_t(tiles.tiles_tilewidth) * tiles.tiles_tilelength *
                                            t2p->pdf_palettecs);
    check_size(t2p, size);
}
