// The PDF text: header, catalog, info, page tree, per page its objects and image streams,
// then the cross-reference table and the trailer, in one forward pass.

#include "tiff2pdf.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>

namespace
{

// Object numbers of one page: the page, its extras and its image streams.
struct PageObjects {
    // A zero in gstate, transfer, palette or icc means the page has no such object.
    uint32_t page = 0;
    uint32_t gstate = 0;
    uint32_t transfer = 0;
    uint32_t palette = 0;
    uint32_t icc = 0;
    uint32_t image = 0;
};

// The layout runs from number: the page, then its content stream at number+1 and that stream's
// length at number+2. From number+3 come the graphics state, page_transfercount transfer
// functions, the palette and the ICC profile, each only if present. The image always sits at
// number+3+page_extra.
PageObjects page_objects(const T2P_PAGE &page, uint32_t number)
{
    PageObjects o;
    o.page = number;
    uint32_t next = number + 3;
    if (page.page_transfercount) {
        o.gstate = next++;
        o.transfer = next;
        next += page.page_transfercount;
    }
    if (page.page_palette)
        o.palette = next++;
    if (page.page_icc)
        o.icc = next++;
    o.image = number + page.page_extra + 3;
    return o;
}

// Each image takes two objects, the stream and its length. With page_extra 0, an untiled page at
// 10 frees 15, and a page of 4 tiles frees 21.
uint32_t next_page_object(const T2P_PAGE &page, uint32_t number)
{
    uint32_t images = page.page_tilecount ? page.page_tilecount : 1;
    return number + page.page_extra + 3 + 2 * images;
}

// The current byte offset is recorded in slot number-1 of the cross-reference table; numbers
// outside the table are written but not recorded.
void obj_start(T2P *t2p, TIFF *output, uint32_t number)
{
    if (number >= 1 && number <= t2p->pdf_xrefoffsets.size())
        t2p->pdf_xrefoffsets[number - 1] = t2p->outputwritten;
    t2p_write(output, "%lu 0 obj\n", (unsigned long)number);
}

void obj_end(TIFF *output)
{
    t2p_write(output, "endobj\n");
}

void stream_object(T2P *t2p, TIFF *output, uint32_t number, const std::string &dict,
                   const void *data, size_t size)
{
    obj_start(t2p, output, number);
    // The caller's dictionary text comes first; the length is written directly, since the data
    // size is already known.
    t2pWriteFile(output, "<< \n", 4);
    t2pWriteFile(output, dict.data(), tmsize_t(dict.size()));
    t2p_write(output, "/Length %lu \n >>\nstream\n", (unsigned long)size);
    t2pWriteFile(output, data, tmsize_t(size));
    t2p_write(output, "\nendstream\n");
    obj_end(output);
}

void write_header(T2P *t2p, TIFF *output)
{
    t2p_write(output, "%%PDF-%u.%u ", unsigned(t2p->pdf_majorversion),
              unsigned(t2p->pdf_minorversion));
    // A comment line of high-bit bytes, as PDF recommends for files holding binary data.
    static const uint8_t binary[] = {'\n', '%', 0xe2, 0xe3, 0xcf, 0xd3, '\n'};
    t2pWriteFile(output, binary, sizeof binary);
}

void write_catalog(T2P *t2p, TIFF *output)
{
    obj_start(t2p, output, t2p->pdf_catalog);
    t2p_write(output, "<< \n/Type /Catalog \n/Pages %lu 0 R \n", (unsigned long)t2p->pdf_pages);
    if (t2p->pdf_fitwindow)
        t2p_write(output, "/ViewerPreferences <</FitWindow true>>\n");
    t2p_write(output, ">>\n");
    obj_end(output);
}

// Returns empty when the tag is absent or null, and keeps at most 511 characters.
std::string tag_text(TIFF *input, ttag_t tag)
{
    char *text = nullptr;
    if (!TIFFGetField(input, tag, &text) || !text)
        return std::string();
    return std::string(text).substr(0, 511);
}

bool has_tag_text(TIFF *input, ttag_t tag)
{
    char *text = nullptr;
    return TIFFGetField(input, tag, &text) && text;
}

// An explicitly set date wins. Otherwise a DateTime tag of at least 19 characters supplies digits
// at positions 0-3, 5-6, 8-9, 11-12, 14-15 and 17-18, giving "D:" and 14 digits. Failing that, the
// local current time is used.
void pdf_date(T2P *t2p, TIFF *input)
{
    if (t2p->pdf_datetime_set)
        return;
    std::string datetime = tag_text(input, TIFFTAG_DATETIME);
    if (datetime.size() > 18) {
        t2p->pdf_datetime = "D:" + datetime.substr(0, 4) + datetime.substr(5, 2) +
                            datetime.substr(8, 2) + datetime.substr(11, 2) +
                            datetime.substr(14, 2) + datetime.substr(17, 2);
        return;
    }
    time_t now = time(nullptr);
    struct tm local;
    // If the clock cannot be read, the epoch is used so a date is still written.
    if (now == time_t(-1)) {
        t2p_warning(t2p, "Can't get the current time: %s", strerror(errno));
        now = 0;
    }
    localtime_r(&now, &local);
    char text[32];
    // Each field is clamped so the text stays "D:" plus 14 digits within the 32-byte buffer.
    snprintf(text, sizeof text, "D:%.4u%.2u%.2u%.2u%.2u%.2u",
             std::min(unsigned(local.tm_year + 1900), 9999u),
             std::min(unsigned(local.tm_mon + 1), 12u), std::min(unsigned(local.tm_mday), 31u),
             std::min(unsigned(local.tm_hour), 23u), std::min(unsigned(local.tm_min), 59u),
             std::min(unsigned(local.tm_sec), 60u));
    t2p->pdf_datetime = text;
}

void write_info(T2P *t2p, TIFF *input, TIFF *output)
{
    // The date is computed once and reused for both CreationDate and ModDate, and later for the
    // file ID.
    pdf_date(t2p, input);
    obj_start(t2p, output, t2p->pdf_info);
    t2p_write(output, "<< \n/CreationDate ");
    t2p_write_pdf_string(t2p->pdf_datetime, output);
    t2p_write(output, "\n/ModDate ");
    t2p_write_pdf_string(t2p->pdf_datetime, output);
    t2p_write(output, "\n/Producer ");
    char producer[64];
    snprintf(producer, sizeof producer, "libtiff / tiff2pdf - %d", 20201219);
    t2p_write_pdf_string(producer, output);
    t2p_write(output, "\n");

    // For each key, an explicitly set value wins, then the tag, then the fallback tag; with none
    // of these the key is left out. Keywords has no tag, so it comes only from an explicit value.
    struct Entry {
        const char *key;
        bool set;
        std::string value;
        ttag_t tag;
        ttag_t fallback;
    } entries[] = {
        {"/Creator ", t2p->pdf_creator_set, t2p->pdf_creator, TIFFTAG_SOFTWARE, 0},
        {"/Author ", t2p->pdf_author_set, t2p->pdf_author, TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT},
        {"/Title ", t2p->pdf_title_set, t2p->pdf_title, TIFFTAG_DOCUMENTNAME, 0},
        {"/Subject ", t2p->pdf_subject_set, t2p->pdf_subject, TIFFTAG_IMAGEDESCRIPTION, 0},
        {"/Keywords ", t2p->pdf_keywords_set, t2p->pdf_keywords, 0, 0},
    };
    for (const Entry &entry : entries) {
        std::string value;
        if (entry.set)
            value = entry.value.substr(0, 511);
        else if (entry.tag && has_tag_text(input, entry.tag))
            value = tag_text(input, entry.tag);
        else if (entry.fallback && has_tag_text(input, entry.fallback))
            value = tag_text(input, entry.fallback);
        else
            continue;
        t2p_write(output, "%s", entry.key);
        t2p_write_pdf_string(value, output);
        t2p_write(output, "\n");
    }
    t2p_write(output, ">> \n");
    obj_end(output);
}

void write_pages(T2P *t2p, TIFF *output)
{
    obj_start(t2p, output, t2p->pdf_pages);
    t2p_write(output, "<< \n/Type /Pages \n/Kids [ ");
    // Kid numbering starts at pdf_pages+1 and advances with next_page_object, matching the numbers
    // t2p_write_pdf later gives each page. A line break follows every eighth reference.
    uint32_t number = t2p->pdf_pages + 1;
    for (size_t i = 0; i < t2p->tiff_pages.size(); i++) {
        t2p_write(output, "%lu 0 R ", (unsigned long)number);
        if ((i + 1) % 8 == 0)
            t2p_write(output, "\n");
        number = next_page_object(t2p->tiff_pages[i], number);
    }
    t2p_write(output, "] \n/Count %u \n>> \n", unsigned(t2p->tiff_pagecount));
    obj_end(output);
}

void write_page(T2P *t2p, TIFF *output, const PageObjects &o, const T2P_PAGE &page)
{
    // Page numbers in image names are 1-based, as in /Im1 or /Im1_3.
    unsigned pageno = unsigned(t2p->pdf_page) + 1;
    obj_start(t2p, output, o.page);
    t2p_write(output, "<<\n/Type /Page \n/Parent %lu 0 R \n", (unsigned long)t2p->pdf_pages);
    t2p_write(output, "/MediaBox [%.4f %.4f %.4f %.4f] \n", double(t2p->pdf_mediabox.x1),
              double(t2p->pdf_mediabox.y1), double(t2p->pdf_mediabox.x2),
              double(t2p->pdf_mediabox.y2));
    t2p_write(output, "/Contents %lu 0 R \n/Resources << \n/XObject <<\n",
              (unsigned long)(o.page + 1));
    if (page.page_tilecount == 0) {
        t2p_write(output, "/Im%u %lu 0 R ", pageno, (unsigned long)o.image);
    } else {
        for (uint32_t t = 0; t < page.page_tilecount; t++) {
            // Tile t is named with t+1 and lives at o.image+2t, because every tile stream is
            // followed by its length object. With o.image 20, the third tile is 24.
            t2p_write(output, "/Im%u_%u %lu 0 R ", pageno, unsigned(t + 1),
                      (unsigned long)(o.image + 2 * t));
            if (t % 4 == 3)
                t2p_write(output, "\n");
        }
    }
    t2p_write(output, ">>\n");
    if (page.page_transfercount)
        t2p_write(output, "/ExtGState <</GS1 %lu 0 R >> \n", (unsigned long)o.gstate);
    t2p_write(output, "/ProcSet [ ");
    // Bilevel and gray pages take /ImageB; all others take /ImageC, plus /ImageI for a palette.
    if (t2p->pdf_colorspace & (T2P_CS_BILEVEL | T2P_CS_GRAY)) {
        t2p_write(output, "/ImageB ");
    } else {
        t2p_write(output, "/ImageC ");
        if (t2p->pdf_colorspace & T2P_CS_PALETTE)
            t2p_write(output, "/ImageI ");
    }
    t2p_write(output, "]\n>>\n>>\n");
    obj_end(output);
}

void write_content(T2P *t2p, TIFF *output, const PageObjects &o, const T2P_PAGE &page)
{
    unsigned pageno = unsigned(t2p->pdf_page) + 1;
    // When the page has transfer functions, its graphics state is applied before drawing.
    const char *gs = page.page_transfercount ? "/GS1 gs" : "";
    obj_start(t2p, output, o.page + 1);
    // The length is an indirect reference because it is only known after the stream; object
    // o.page+2 receives it afterwards.
    t2p_write(output, "<< \n/Length %lu 0 R \n >>\nstream\n", (unsigned long)(o.page + 2));
    uint64_t start = t2p->outputwritten;
    if (page.page_tilecount == 0) {
        const float *m = t2p->pdf_imagebox.mat;
        // The six affine entries are taken from the 3x3 image matrix, skipping indices 2, 5 and 8.
        t2p_write(output, "q %s %.4f %.4f %.4f %.4f %.4f %.4f cm /Im%u Do Q\n", gs, double(m[0]),
                  double(m[1]), double(m[3]), double(m[4]), double(m[6]), double(m[7]), pageno);
    } else {
        for (uint32_t t = 0; t < page.page_tilecount; t++) {
            float m[6];
            t2p_tile_matrix(t2p, t, m);
            t2p_write(output, "q %s %.4f %.4f %.4f %.4f %.4f %.4f cm /Im%u_%u Do Q\n", gs,
                      double(m[0]), double(m[1]), double(m[2]), double(m[3]), double(m[4]),
                      double(m[5]), pageno, unsigned(t + 1));
        }
    }
    // Counts only the drawing operators, not the "stream" keywords around them.
    uint64_t length = t2p->outputwritten - start;
    t2p_write(output, "\nendstream\n");
    obj_end(output);
    obj_start(t2p, output, o.page + 2);
    t2p_write(output, "%ld\n", long(length));
    obj_end(output);
}

// PDF sample data is big-endian whatever the host.
std::vector<uint8_t> big_endian(const std::vector<uint16_t> &table)
{
    // Each entry becomes two bytes, high byte first: 0x1234 gives 0x12 then 0x34.
    std::vector<uint8_t> bytes(table.size() * 2);
    for (size_t i = 0; i < table.size(); i++) {
        bytes[2 * i] = uint8_t(table[i] >> 8);
        bytes[2 * i + 1] = uint8_t(table[i] & 0xff);
    }
    return bytes;
}

// Declared early because write_extras needs the base colour space for the ICC alternate.
std::string color_space(const T2P *t2p, const PageObjects &o, bool base = false);

void write_extras(T2P *t2p, TIFF *output, const PageObjects &o, const T2P_PAGE &page)
{
    if (page.page_transfercount) {
        obj_start(t2p, output, o.gstate);
        t2p_write(output, "<< /Type /ExtGState \n/TR ");
        // One table is shared by all components. Otherwise exactly three table references follow,
        // with /Identity for a fourth component.
        if (page.page_transfercount == 1) {
            t2p_write(output, "%lu 0 R ", (unsigned long)o.transfer);
        } else {
            t2p_write(output, "[ ");
            for (uint32_t t = 0; t < 3; t++)
                t2p_write(output, "%lu 0 R ", (unsigned long)(o.transfer + t));
            t2p_write(output, "/Identity ] ");
        }
        t2p_write(output, " >> \n");
        obj_end(output);
        // One sample per entry of the table as read, 2^BitsPerSample of the stored samples.
        char dict[160];
        // Size is taken from the first table and used for every transfer stream.
        snprintf(dict, sizeof dict,
                 "/FunctionType 0 \n/Domain [0.0 1.0] \n/Range [0.0 1.0] \n/Size [%u] \n"
                 "/BitsPerSample 16 \n",
                 unsigned(t2p->tiff_transferfunction[0].size()));
        for (uint32_t t = 0; t < page.page_transfercount; t++) {
            std::vector<uint8_t> bytes = big_endian(t2p->tiff_transferfunction[t]);
            stream_object(t2p, output, o.transfer + t, dict, bytes.data(), bytes.size());
        }
    }
    if (page.page_palette)
        stream_object(t2p, output, o.palette, std::string(), t2p->pdf_palette.data(),
                      t2p->pdf_palette.size());
    if (page.page_icc) {
        char dict[32];
        // The profile's component count is the palette's when indexed, else the samples per pixel.
        uint16_t n =
            (t2p->pdf_colorspace & T2P_CS_PALETTE) ? t2p->pdf_palettecs : t2p->tiff_samplesperpixel;
        snprintf(dict, sizeof dict, "/N %u \n/Alternate ", unsigned(n));
        // The alternate space is the base space, used by readers that cannot apply the profile.
        stream_object(t2p, output, o.icc, dict + color_space(t2p, o, true), t2p->pdf_icc.data(),
                      t2p->pdf_icc.size());
    }
}

std::string format(const char *fmt, ...) TIFF_ATTRIBUTE((__format__(__printf__, 1, 2)));
// Output longer than 255 characters is truncated.
std::string format(const char *fmt, ...)
{
    char buffer[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    return buffer;
}

std::string white_point(float x, float y)
{
    // Converts chromaticity x,y to XYZ with Y = 1. The fallback 0.3457, 0.3585 gives X = 0.9643
    // and Z = 0.8251.
    return format("[%.4f %.4f %.4f] \n", double(x / y), 1.0, double((1.0f - x - y) / y));
}

// XYZ of the three primaries, scaled so that they add up to the white point with Y = 1.
std::string calrgb_matrix(const float *p, double wx, double wy)
{
    // The fallback primaries replace the tag's values whenever any of the tag's y values is zero,
    // since each y is a divisor.
    double prim[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    if (p[1] != 0.0f && p[3] != 0.0f && p[5] != 0.0f)
        for (int i = 0; i < 6; i++)
            prim[i] = p[i];
    double W[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    double M[3][3];
    for (int c = 0; c < 3; c++) {
        double x = prim[2 * c], y = prim[2 * c + 1];
        // Column c is the XYZ of primary c with Y = 1.
        M[0][c] = x / y, M[1][c] = 1.0, M[2][c] = (1.0 - x - y) / y;
    }
    double det = M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
                 M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                 M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
    // S solves M*S = W by Cramer's rule, so the scaled primaries sum to the white point. When the
    // determinant is near zero, S stays at 1.
    double S[3] = {1.0, 1.0, 1.0};
    if (std::fabs(det) > 1e-12) {
        for (int c = 0; c < 3; c++) {
            double A[3][3];
            memcpy(A, M, sizeof A);
            for (int r = 0; r < 3; r++)
                A[r][c] = W[r];
            S[c] = (A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                    A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                    A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0])) /
                   det;
        }
    }
    // The nine values are written primary by primary, each primary's X, Y and Z scaled by its S.
    return format("[%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f] \n", M[0][0] * S[0],
                  M[1][0] * S[0], M[2][0] * S[0], M[0][1] * S[1], M[1][1] * S[1], M[2][1] * S[1],
                  M[0][2] * S[2], M[1][2] * S[2], M[2][2] * S[2]);
}

// The colour-space text of the image; with base set, the space that the samples of a
// palette or an ICC profile stand for.
std::string color_space(const T2P *t2p, const PageObjects &o, bool base)
{
    uint16_t cs = t2p->pdf_colorspace;
    // An indexed space wraps the base (or ICC) space, then gives hival 2^bits - 1 (255 at 8 bits)
    // and the palette stream as lookup.
    if (!base && (cs & T2P_CS_PALETTE)) {
        std::string inner = (cs & T2P_CS_ICCBASED)
                                ? format("[/ICCBased %lu 0 R] \n", (unsigned long)o.icc)
                                : color_space(t2p, o, true);
        return "[ /Indexed " + inner +
               format("%u %lu 0 R ]\n", (1u << t2p->tiff_bitspersample) - 1,
                      (unsigned long)o.palette);
    }
    if (!base && (cs & T2P_CS_ICCBASED))
        return format("[/ICCBased %lu 0 R] \n", (unsigned long)o.icc);
    float wx = t2p->tiff_whitechromaticities[0], wy = t2p->tiff_whitechromaticities[1];
    // A zero white y would divide by zero, so the fallback white point is used instead.
    if (wy == 0.0f)
        wx = 0.3457f, wy = 0.3585f;
    if (cs & T2P_CS_CALGRAY)
        return "[/CalGray << \n/WhitePoint " + white_point(wx, wy) + "/Gamma 2.2 \n>>] \n";
    if (cs & T2P_CS_CALRGB) {
        return "[/CalRGB << \n/WhitePoint " + white_point(wx, wy) + "/Matrix " +
               calrgb_matrix(t2p->tiff_primarychromaticities, wx, wy) +
               "/Gamma [2.2 2.2 2.2] \n>>] \n";
    }
    if (cs & T2P_CS_LAB)
        return "[/Lab << \n/WhitePoint " + white_point(wx, wy) +
               format("/Range [%d %d %d %d] \n>>] \n", t2p->pdf_labrange[0], t2p->pdf_labrange[1],
                      t2p->pdf_labrange[2], t2p->pdf_labrange[3]);
    // The checks run in order and the first matching flag wins; with no flag set, gray is the
    // result.
    if (cs & T2P_CS_CMYK)
        return "/DeviceCMYK \n";
    if (cs & T2P_CS_RGB)
        return "/DeviceRGB \n";
    return "/DeviceGray \n";
}

std::string filter_entry(const T2P *t2p, uint32_t width, uint32_t length)
{
    switch (t2p->pdf_compression) {
    case T2P_COMPRESS_NONE:
        return std::string();
    case T2P_COMPRESS_G4:
        // K -1 selects Group 4 coding. BlackIs1 is added unless pdf_switchdecode is set.
        return format("/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %lu /Rows %lu",
                      (unsigned long)width, (unsigned long)length) +
               (t2p->pdf_switchdecode ? "" : " /BlackIs1 true ") + ">>\n";
    case T2P_COMPRESS_JPEG:
        if (t2p->tiff_photometric == PHOTOMETRIC_YCBCR)
            return "/Filter /DCTDecode ";
        // Stored RGB or CMYK JPEG data carries its components untransformed, and so does
        // CMYK data from the encoder (it writes no Adobe marker that would say so).
        if ((t2p->pdf_transcode == T2P_TRANSCODE_RAW && t2p->tiff_samplesperpixel >= 3) ||
            t2p->tiff_samplesperpixel == 4)
            return "/Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>\n";
        return "/Filter /DCTDecode /DecodeParms << /ColorTransform 1 >>\n";
    case T2P_COMPRESS_ZIP:
        // The quality modulo 100 is the predictor: 112 gives predictor 12, and 0 writes no
        // DecodeParms.
        if (t2p->pdf_compressionquality % 100 == 0)
            return "/Filter /FlateDecode ";
        return format("/Filter /FlateDecode /DecodeParms << /Predictor %u /Columns %lu /Colors "
                      "%u /BitsPerComponent %u>>\n",
                      unsigned(t2p->pdf_compressionquality % 100), (unsigned long)width,
                      unsigned(t2p->tiff_samplesperpixel), unsigned(t2p->tiff_bitspersample));
    }
    return std::string();
}

void write_image_dict(T2P *t2p, TIFF *output, const PageObjects &o, uint32_t number, uint32_t tile,
                      uint32_t width, uint32_t length)
{
    // The length is indirect in object number+1, filled once the data has been written.
    t2p_write(output, "<< \n/Length %lu 0 R \n/Type /XObject \n/Subtype /Image \n/Name /Im%u",
              (unsigned long)(number + 1), unsigned(t2p->pdf_page) + 1);
    if (tile)
        t2p_write(output, "_%u", unsigned(tile));
    t2p_write(output, "\n/Width %lu\n/Height %lu\n/BitsPerComponent %u\n/ColorSpace ",
              (unsigned long)width, (unsigned long)length, unsigned(t2p->tiff_bitspersample));
    std::string cs = color_space(t2p, o);
    t2pWriteFile(output, cs.data(), tmsize_t(cs.size()));
    if (t2p->pdf_image_interpolate)
        t2p_write(output, "\n/Interpolate true");
    // Each component's range is inverted when switching decode, except for G4 bilevel images,
    // where leaving out BlackIs1 already inverts them.
    if (t2p->pdf_switchdecode &&
        !((t2p->pdf_colorspace & T2P_CS_BILEVEL) && t2p->pdf_compression == T2P_COMPRESS_G4)) {
        t2p_write(output, "/Decode [ ");
        for (uint16_t s = 0; s < t2p->tiff_samplesperpixel; s++)
            t2p_write(output, "1 0 ");
        t2p_write(output, "]\n");
    }
    std::string filter = filter_entry(t2p, width, length);
    t2pWriteFile(output, filter.data(), tmsize_t(filter.size()));
    t2p_write(output, " >>\nstream\n");
}

// One image XObject and its length object; any error stops the whole write.
bool write_image(T2P *t2p, TIFF *input, TIFF *output, const PageObjects &o, uint32_t tile)
{
    // Tile 1 uses o.image and tile 3 uses o.image+4, since every image is followed by its length
    // object.
    uint32_t number = tile ? o.image + 2 * (tile - 1) : o.image;
    uint32_t width = t2p->tiff_width, length = t2p->tiff_length;
    if (tile) {
        const T2P_TILES &tiles = t2p->tiff_tiles[t2p->pdf_page];
        uint32_t t = tile - 1;
        // The last column (t+1 a multiple of tilecountx) and the last row (t >=
        // tilecountx*(tilecounty-1)) take the edge sizes. With 4x3 tiles, t=11 is both and t=8 is
        // only in the last row.
        bool edgex = tiles.tiles_edgetilewidth && (t + 1) % tiles.tiles_tilecountx == 0;
        bool edgey = tiles.tiles_edgetilelength &&
                     t >= tiles.tiles_tilecountx * (tiles.tiles_tilecounty - 1);
        width = edgex ? tiles.tiles_edgetilewidth : tiles.tiles_tilewidth;
        length = edgey ? tiles.tiles_edgetilelength : tiles.tiles_tilelength;
        // Sizes are read before the object is opened, so an error leaves no partial object behind.
        t2p_read_tiff_size_tile(t2p, input, t);
    } else {
        t2p_read_tiff_size(t2p, input);
    }
    if (t2p->t2p_error)
        return false;
    obj_start(t2p, output, number);
    write_image_dict(t2p, output, o, number, tile, width, length);
    tmsize_t written = tile ? t2p_readwrite_pdf_image_tile(t2p, input, output, tile - 1)
                            : t2p_readwrite_pdf_image(t2p, input, output);
    if (t2p->t2p_error)
        return false;
    t2p_write(output, "\nendstream\n");
    obj_end(output);
    obj_start(t2p, output, number + 1);
    // The length object holds the byte count returned by the image writer.
    t2p_write(output, "%ld\n", long(written));
    obj_end(output);
    return true;
}

// The ID is MD5 over the date, the input name and the bytes written so far, as 32 upper-case hex
// digits; it is used for both halves of /ID.
std::string file_id(const T2P *t2p)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(t2p->pdf_datetime.data(), int(t2p->pdf_datetime.size()));
    hash.addData(t2p->inputname.data(), int(t2p->inputname.size()));
    QByteArray size = QByteArray::number(qulonglong(t2p->outputwritten));
    hash.addData(size);
    return hash.result().toHex().toUpper().toStdString();
}

void write_xref_trailer(T2P *t2p, TIFF *output)
{
    // startxref must point at the "xref" keyword itself.
    t2p->pdf_startxref = t2p->outputwritten;
    // Entry 0 is the head of the free list with generation 65535, so the table holds
    // pdf_xrefcount+1 entries.
    t2p_write(output, "xref\n0 %lu \n0000000000 65535 f \n",
              (unsigned long)(t2p->pdf_xrefcount + 1));
    for (uint32_t i = 0; i < t2p->pdf_xrefcount; i++)
        t2p_write(output, "%.10lu 00000 n \n", (unsigned long)t2p->pdf_xrefoffsets[i]);
    t2p->pdf_fileid = file_id(t2p);
    t2p_write(output, "trailer\n<<\n/Size %lu\n/Root %lu 0 R \n/Info %lu 0 R \n/ID[<%s><%s>]\n",
              (unsigned long)(t2p->pdf_xrefcount + 1), (unsigned long)t2p->pdf_catalog,
              (unsigned long)t2p->pdf_info, t2p->pdf_fileid.c_str(), t2p->pdf_fileid.c_str());
    t2p_write(output, ">>\nstartxref\n%lu\n%%%%EOF\n", (unsigned long)t2p->pdf_startxref);
}

} // namespace

void t2p_write_pdf_head(T2P *t2p, TIFF *input, TIFF *output)
{
    write_header(t2p, output);
    write_catalog(t2p, output);
    write_info(t2p, input, output);
    write_pages(t2p, output);
}

// Returns the first object number after this page, or 0 once an error stops the write.
uint32_t t2p_write_pdf_page(T2P *t2p, TIFF *input, TIFF *output, uint32_t number)
{
    const T2P_PAGE &page = t2p->tiff_pages[t2p->pdf_page];
    t2p_read_tiff_data(t2p, input);
    if (t2p->t2p_error)
        return 0;
    const uint32_t next = next_page_object(page, number);
    // The table grows if a page runs past the count computed up front.
    if (t2p->pdf_xrefoffsets.size() < next - 1)
        t2p->pdf_xrefoffsets.resize(next - 1, 0);
    PageObjects o = page_objects(page, number);
    write_page(t2p, output, o, page);
    write_content(t2p, output, o, page);
    write_extras(t2p, output, o, page);
    bool ok = true;
    // An untiled page has one image; the tile loop stops at the first failing tile.
    if (page.page_tilecount == 0)
        ok = write_image(t2p, input, output, o, 0);
    for (uint32_t t = 1; ok && t <= page.page_tilecount; t++)
        ok = write_image(t2p, input, output, o, t);
    return ok ? next : 0;
}

void t2p_write_pdf_trailer(T2P *t2p, TIFF *output)
{
    write_xref_trailer(t2p, output);
}

tmsize_t t2p_write_pdf(T2P *t2p, TIFF *input, TIFF *output)
{
    uint64_t start = t2p->outputwritten;
    t2p_read_tiff_init(t2p, input);
    if (t2p->t2p_error)
        return 0;
    // Starting from 3, each page begins at count+1 and ends at next-1. One untiled page with
    // page_extra 0 spans 4 to 8, giving count 8.
    uint32_t count = 3;
    for (const T2P_PAGE &page : t2p->tiff_pages)
        count = next_page_object(page, count + 1) - 1;
    t2p->pdf_xrefcount = count;
    try {
        t2p->pdf_xrefoffsets.assign(count, 0);
    } catch (const std::bad_alloc &) {
        t2p_error(t2p, "Can't allocate %zu bytes of memory for t2p_write_pdf",
                  size_t(count) * sizeof(uint64_t));
        return 0;
    }
    t2p_write_pdf_head(t2p, input, output);
    // Page numbering starts where write_pages began counting its kids, so the references match.
    uint32_t number = t2p->pdf_pages + 1;
    for (t2p->pdf_page = 0; t2p->pdf_page < t2p->tiff_pagecount; t2p->pdf_page++) {
        number = t2p_write_pdf_page(t2p, input, output, number);
        if (number == 0)
            break;
    }
    // On error no trailer is written and the output stops where the failure occurred.
    if (!t2p->t2p_error)
        t2p_write_pdf_trailer(t2p, output);
    t2p->outputdisable = 1;
    // Returns only the bytes written during this call.
    return tmsize_t(t2p->outputwritten - start);
}
