/*
 * Turns compression option text into the context's codec defaults, then copies the selected images
 * of a source TIFF into an open output TIFF. copySrcImages opens the source through openSrcImage.
 * It then walks the images either through an explicit directory list (nextSrcImage advancing a
 * cursor) or in file order. For each image it calls ctx.beginImage and then tiffcp. tiffcp sets
 * the output's size fields, compression, photometric, layout and codec fields, carries descriptive
 * tags through cpTag, and finally hands the pixels to copyPixels. The context is shared across
 * images: tiling chosen for the first image stays for the run, and the page counter advances with
 * every image.
 */
#include "tiffcp.h"

#include "tiffcopiers.h"
#include "tiffhandle.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Marks a 16-bit setting as "take the input's value"; it matches the 0xffff defaults of
// TiffcpImageSettings.
const uint16_t Unset16 = 0xffff;

// Splits the text after the scheme name at ':' (nothing when there is no colon).
std::vector<std::string> subOptions(const char *opt)
{
    // Each part runs from one colon to the next or to the end. For example "jpeg:r:90" gives {"r",
    // "90"}, and "zip::" gives two empty parts, which every caller rejects.
    std::vector<std::string> parts;
    const char *cp = std::strchr(opt, ':');
    while (cp) {
        const char *next = std::strchr(cp + 1, ':');
        parts.emplace_back(cp + 1, next ? size_t(next - cp - 1) : std::strlen(cp + 1));
        cp = next;
    }
    return parts;
}

// Reads a non-empty run of decimal digits no larger than max.
bool parseNumber(const std::string &text, long max, long *value)
{
    // Nine digits at most keeps strtol inside a 32-bit long (999999999 < 2^31); signs and spaces
    // fail the digit test.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    *value = std::strtol(text.c_str(), nullptr, 10);
    return *value <= max;
}

// Reports the offending part and returns CompressMalformed, so callers can return its result
// directly.
int badSubOption(TiffcpContext &ctx, const char *opt, const std::string &sub)
{
    ctx.report("tiffcp: unknown sub-option \"%s\" in compression \"%s\"\n", sub.c_str(), opt);
    return CompressMalformed;
}

// Each part is either a quality from 0 to 100 or "r" for raw colour mode, and later parts override
// earlier ones. For example "jpeg:r:90" gives raw mode with quality 90, while "jpeg:101" is
// malformed.
int processJpegOptions(TiffcpContext &ctx, const char *opt)
{
    for (const std::string &sub : subOptions(opt)) {
        long quality = 0;
        if (parseNumber(sub, 100, &quality))
            ctx.quality = int(quality);
        else if (sub == "r")
            ctx.jpegcolormode = JPEGCOLORMODE_RAW;
        else
            return badSubOption(ctx, opt, sub);
    }
    return CompressOk;
}

int processG3Options(TiffcpContext &ctx, const char *opt)
{
    const std::vector<std::string> subs = subOptions(opt);
    // Any sub-option starts from zero rather than from the previous options. So "g3:fill" means 1D
    // coding with fill bits; with no sub-options, defg3opts keeps its value, -1 meaning the
    // input's.
    if (!subs.empty())
        ctx.defg3opts = 0;
    for (const std::string &sub : subs) {
        if (sub == "1d")
            ctx.defg3opts &= ~GROUP3OPT_2DENCODING;
        else if (sub == "2d")
            ctx.defg3opts |= GROUP3OPT_2DENCODING;
        else if (sub == "fill")
            ctx.defg3opts |= GROUP3OPT_FILLBITS;
        else
            return badSubOption(ctx, opt, sub);
    }
    return CompressOk;
}

int processLzwOptions(TiffcpContext &ctx, const char *opt)
{
    const std::vector<std::string> subs = subOptions(opt);
    if (subs.empty())
        return CompressOk;
    long predictor = 0;
    // At most one sub-option, a predictor from 0 to 0xfffe (0xffff is the unset marker). "lzw:2:3"
    // is rejected, and the last part is the one named in the message.
    if (subs.size() > 1 || !parseNumber(subs[0], 0xfffe, &predictor))
        return badSubOption(ctx, opt, subs.back());
    ctx.defpredictor = uint16_t(predictor);
    return CompressOk;
}

bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// Shared sub-option syntax of Deflate, LZMA, ZSTD and WebP. A bare number sets the predictor, "pN"
// the preset and "sN" the Deflate subcodec; for example "zip:2:p9" gives predictor 2 and preset 9.
// It reports nothing and returns 0 on the first bad part; an empty part also fails, since sub[0]
// is then the terminating NUL.
int processZIPOptions(TiffcpContext &ctx, const char *cp)
{
    for (const std::string &sub : subOptions(cp)) {
        long value = 0;
        if (parseNumber(sub, 0xfffe, &value))
            ctx.defpredictor = uint16_t(value);
        else if (sub[0] == 'p' && parseNumber(sub.substr(1), INT_MAX, &value))
            ctx.defpreset = int(value);
        else if (sub[0] == 's' && parseNumber(sub.substr(1), INT_MAX, &value))
            ctx.subcodec = int(value);
        else
            return 0;
    }
    return 1;
}

// Schemes are tried in table order. Exact entries need the whole text to match, so "g4:x" is
// unknown. The others only need the name as a prefix, with their sub-options after the first
// colon. defcompression is set before the sub-options are parsed, so a malformed sub-option still
// leaves the scheme selected.
int processCompressOptions(TiffcpContext &ctx, const char *opt)
{
    struct Scheme {
        const char *name;
        bool exact;
        uint16_t code;
        int (*sub)(TiffcpContext &, const char *);
    };
    static const Scheme schemes[] = {
        {"none", true, COMPRESSION_NONE, nullptr},
        {"packbits", true, COMPRESSION_PACKBITS, nullptr},
        {"jpeg", false, COMPRESSION_JPEG, processJpegOptions},
        {"g3", false, COMPRESSION_CCITTFAX3, processG3Options},
        {"g4", true, COMPRESSION_CCITTFAX4, nullptr},
        {"lzw", false, COMPRESSION_LZW, processLzwOptions},
        {"zip", false, COMPRESSION_ADOBE_DEFLATE, nullptr},
        {"lzma", false, COMPRESSION_LZMA, nullptr},
        {"zstd", false, COMPRESSION_ZSTD, nullptr},
        {"webp", false, COMPRESSION_WEBP, nullptr},
        {"jbig", false, COMPRESSION_JBIG, nullptr},
        {"sgilog", false, COMPRESSION_SGILOG, nullptr},
    };
    for (const Scheme &scheme : schemes) {
        if (scheme.exact ? std::strcmp(opt, scheme.name) != 0 : !startsWith(opt, scheme.name))
            continue;
        ctx.defcompression = scheme.code;
        if (scheme.sub)
            return scheme.sub(ctx, opt);
        // These four codecs take their sub-options through processZIPOptions; jbig, sgilog and the
        // rest ignore anything after the name.
        const bool zipLike = scheme.code == COMPRESSION_ADOBE_DEFLATE ||
                             scheme.code == COMPRESSION_LZMA || scheme.code == COMPRESSION_ZSTD ||
                             scheme.code == COMPRESSION_WEBP;
        if (zipLike && !processZIPOptions(ctx, opt)) {
            ctx.report("tiffcp: bad sub-option in compression \"%s\"\n", opt);
            return CompressMalformed;
        }
        return CompressOk;
    }
    return CompressUnknown;
}

// The file name ends at the first separator. For example "a.tif,2,5" opens a.tif, then
// nextSrcImage moves to directory 2 and leaves the cursor on ",5". A missing or trailing separator
// ("a.tif,") leaves cursor null, so every image is read in file order. If positioning fails, the
// handle is closed here and nullptr is returned.
TIFF *openSrcImage(TiffcpContext &ctx, const char *source, const char **cursor)
{
    *cursor = nullptr;
    const char *sep = ctx.imageListSep ? std::strchr(source, ctx.imageListSep) : nullptr;
    const std::string name = sep ? std::string(source, sep) : std::string(source);
    // Strip chopping would hand the JBIG codec partial stripes.
    TIFF *tif = ctx.open(name.c_str(), ctx.defcompression == COMPRESSION_JBIG ? "rc" : "r");
    if (!tif || !sep || sep[1] == '\0')
        return tif;
    *cursor = sep;
    if (nextSrcImage(ctx, tif, cursor) != 1) {
        TIFFClose(tif);
        return nullptr;
    }
    return tif;
}

// strtol with base 0 also accepts hex ("0x10") and octal ("010") numbers. An empty entry, as in
// ",,3", parses nothing and keeps the current directory, so that image is copied again. The return
// is 0 once the cursor is null, at the terminating NUL, or at a trailing separator.
int nextSrcImage(TiffcpContext &ctx, TIFF *tif, const char **cursor)
{
    const char sep = ctx.imageListSep;
    const char *at = *cursor;
    if (!at || *at != sep || at[1] == '\0')
        return 0;
    const char *start = at + 1;
    char *end = nullptr;
    const long number = std::strtol(start, &end, 0);
    if (*end != '\0' && *end != sep) {
        ctx.report("Expected a %c separated image # list after %s\n", sep, at);
        return -1;
    }
    *cursor = end;
    const tdir_t dir = end == start ? TIFFCurrentDirectory(tif) : tdir_t(number);
    // The range check comes first, so TIFFSetDirectory only ever sees a number that fits tdir_t.
    if (number < 0 || number > long(UINT32_MAX) || !TIFFSetDirectory(tif, dir)) {
        ctx.report("%s%c%u not found!\n", TIFFFileName(tif), sep, unsigned(dir));
        return -1;
    }
    return 1;
}

// The type is checked before presence, so an unsupported type is reported even for a tag the input
// lacks. The tag must be known to both handles' field tables. The call shape is then chosen by
// count first and by libtiff's storage size for the field second.
void cpTag(TIFF *in, TIFF *out, uint16_t tag, uint16_t count, TIFFDataType type)
{
    const TIFFField *fip = TIFFFindField(in, tag, TIFF_ANY);
    if (type != TIFF_SHORT && type != TIFF_LONG && type != TIFF_RATIONAL && type != TIFF_DOUBLE &&
        type != TIFF_ASCII) {
        TIFFErrorExtR(in, TIFFFileName(in), "Data type %u is not supported, tag %d skipped.",
                      unsigned(type), int(tag));
        return;
    }
    if (!fip || !TIFFFindField(out, tag, TIFF_ANY))
        return;
    if (type == TIFF_ASCII) {
        char *text = nullptr;
        if (TIFFGetField(in, tag, &text) && text)
            TIFFSetField(out, tag, text);
    } else if (count == 0xffff && TIFFFieldPassCount(fip)) {
        void *data = nullptr;
        if (TIFFFieldSetGetCountSize(fip) == 4) {
            uint32_t n = 0;
            if (TIFFGetField(in, tag, &n, &data) && data)
                TIFFSetField(out, tag, n, data);
        } else {
            uint16_t n = 0;
            if (TIFFGetField(in, tag, &n, &data) && data)
                TIFFSetField(out, tag, int(n), data);
        }
    } else if (count == 0xffff) {
        void *data = nullptr;
        if (TIFFGetField(in, tag, &data) && data)
            TIFFSetField(out, tag, data);
    } else if (count == 4) {
        // libtiff holds 2^BitsPerSample entries per table and copies as many as the output's
        // BitsPerSample asks for: tables of another size, or of no sensible size, are dropped.
        uint16_t inBits = 1, outBits = 1;
        TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &inBits);
        TIFFGetFieldDefaulted(out, TIFFTAG_BITSPERSAMPLE, &outBits);
        // Tables hold 2^BitsPerSample entries, hence the limit of 16 bits and the requirement that
        // input and output agree.
        if (inBits != outBits || inBits == 0 || inBits > 16)
            return;
        uint16_t *a = nullptr, *b = nullptr, *c = nullptr;
        // A single-channel function leaves b and c unset; the output may expect three.
        if (TIFFGetField(in, tag, &a, &b, &c) && a)
            TIFFSetField(out, tag, a, b ? b : a, c ? c : a);
    } else if (count == 2) {
        uint16_t a = 0, b = 0;
        if (TIFFGetField(in, tag, &a, &b))
            TIFFSetField(out, tag, a, b);
    } else if (TIFFFieldSetGetSize(fip) == 2) {
        uint16_t v = 0;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, v);
    } else if (TIFFFieldSetGetSize(fip) == 8) {
        double v = 0;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, v);
    } else if (type == TIFF_RATIONAL || type == TIFF_DOUBLE) {
        float v = 0;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, double(v));
    } else if (TIFFFieldSetGetSize(fip) == 4) {
        uint32_t v = 0;
        if (TIFFGetField(in, tag, &v))
            TIFFSetField(out, tag, v);
    }
}

namespace
{

// One descriptive tag to copy, with count and type following cpTag's conventions.
struct TagRule {
    uint16_t tag;
    uint16_t count;
    TIFFDataType type;
};

// Descriptive tags carried across as they are, in writing order.
const TagRule descriptiveTags[] = {
    {TIFFTAG_SUBFILETYPE, 1, TIFF_LONG},
    {TIFFTAG_THRESHHOLDING, 1, TIFF_SHORT},
    {TIFFTAG_DOCUMENTNAME, 1, TIFF_ASCII},
    {TIFFTAG_IMAGEDESCRIPTION, 1, TIFF_ASCII},
    {TIFFTAG_MAKE, 1, TIFF_ASCII},
    {TIFFTAG_MODEL, 1, TIFF_ASCII},
    {TIFFTAG_MINSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_MAXSAMPLEVALUE, 1, TIFF_SHORT},
    {TIFFTAG_XRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_YRESOLUTION, 1, TIFF_RATIONAL},
    {TIFFTAG_PAGENAME, 1, TIFF_ASCII},
    {TIFFTAG_XPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_YPOSITION, 1, TIFF_RATIONAL},
    {TIFFTAG_RESOLUTIONUNIT, 1, TIFF_SHORT},
    {TIFFTAG_SOFTWARE, 1, TIFF_ASCII},
    {TIFFTAG_DATETIME, 1, TIFF_ASCII},
    {TIFFTAG_ARTIST, 1, TIFF_ASCII},
    {TIFFTAG_HOSTCOMPUTER, 1, TIFF_ASCII},
    {TIFFTAG_WHITEPOINT, 0xffff, TIFF_RATIONAL},
    {TIFFTAG_PRIMARYCHROMATICITIES, 0xffff, TIFF_RATIONAL},
    {TIFFTAG_HALFTONEHINTS, 2, TIFF_SHORT},
    {TIFFTAG_INKSET, 1, TIFF_SHORT},
    {TIFFTAG_DOTRANGE, 2, TIFF_SHORT},
    {TIFFTAG_TARGETPRINTER, 1, TIFF_ASCII},
    {TIFFTAG_SAMPLEFORMAT, 1, TIFF_SHORT},
    {TIFFTAG_YCBCRCOEFFICIENTS, 0xffff, TIFF_RATIONAL},
    {TIFFTAG_YCBCRSUBSAMPLING, 2, TIFF_SHORT},
    {TIFFTAG_YCBCRPOSITIONING, 1, TIFF_SHORT},
    {TIFFTAG_REFERENCEBLACKWHITE, 0xffff, TIFF_RATIONAL},
    {TIFFTAG_EXTRASAMPLES, 0xffff, TIFF_SHORT},
    {TIFFTAG_SMINSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_SMAXSAMPLEVALUE, 1, TIFF_DOUBLE},
    {TIFFTAG_STONITS, 1, TIFF_DOUBLE},
};

// Fax tags kept with Group 3 and Group 4 output.
void copyFaxTags(TIFF *in, TIFF *out)
{
    cpTag(in, out, TIFFTAG_BADFAXLINES, 1, TIFF_LONG);
    cpTag(in, out, TIFFTAG_CLEANFAXDATA, 1, TIFF_SHORT);
    cpTag(in, out, TIFFTAG_CONSECUTIVEBADFAXLINES, 1, TIFF_LONG);
    cpTag(in, out, TIFFTAG_FAXRECVPARAMS, 1, TIFF_LONG);
    cpTag(in, out, TIFFTAG_FAXRECVTIME, 1, TIFF_LONG);
    cpTag(in, out, TIFFTAG_FAXSUBADDRESS, 1, TIFF_ASCII);
}

// JPEG output from RGB input in RGB colour mode becomes YCbCr. SGILog output becomes LogL for one
// sample and LogLuv otherwise. JPEG input with three samples becomes RGB, because tiffcp makes its
// decoder deliver RGB. Otherwise the input's value is kept, which is Unset16 when the input had
// none; tiffcp then writes no photometric tag.
uint16_t outputPhotometric(const TiffcpContext &ctx, uint16_t compression, uint16_t inCompression,
                           uint16_t inPhotometric, uint16_t samples)
{
    if (compression == COMPRESSION_JPEG)
        return inPhotometric == PHOTOMETRIC_RGB && ctx.jpegcolormode == JPEGCOLORMODE_RGB
                   ? uint16_t(PHOTOMETRIC_YCBCR)
                   : inPhotometric;
    if (compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24)
        return samples == 1 ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV;
    if (inCompression == COMPRESSION_JPEG && samples == 3)
        return PHOTOMETRIC_RGB;
    return inPhotometric;
}

void copyOrientation(TIFF *in, TIFF *out)
{
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(in, TIFFTAG_ORIENTATION, &orientation);
    // Bottom-right and right-bottom become bottom-left. Top-right, right-top and any unknown value
    // become top-left, with a warning on the input handle.
    switch (orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_LEFTBOT:
        break;
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        TIFFWarningExtR(in, TIFFFileName(in), "using bottom-left orientation");
        orientation = ORIENTATION_BOTLEFT;
        break;
    default:
        TIFFWarningExtR(in, TIFFFileName(in), "using top-left orientation");
        orientation = ORIENTATION_TOPLEFT;
        break;
    }
    TIFFSetField(out, TIFFTAG_ORIENTATION, orientation);
}

// Decides strips or tiles for the output and sets their size; false when impossible.
bool setLayout(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint16_t compression)
{
    TiffcpImageSettings &s = ctx.cur;
    // Decided once, from the first input, and kept for every later image of the run.
    if (ctx.outtiled == -1)
        ctx.outtiled = TIFFIsTiled(in) ? 1 : 0;
    if (ctx.outtiled) {
        uint32_t tw = 0, tl = 0;
        if (s.tilewidth != UINT32_MAX)
            tw = s.tilewidth;
        else
            TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
        if (s.tilelength != UINT32_MAX)
            tl = s.tilelength;
        else
            TIFFGetField(in, TIFFTAG_TILELENGTH, &tl);
        // The chosen or inherited sizes are adjusted by libtiff's default tiling rules and then
        // stored back into cur, so the copiers see the final tile size. A zero dimension fails the
        // layout.
        TIFFDefaultTileSize(out, &tw, &tl);
        s.tilewidth = tw;
        s.tilelength = tl;
        return tw != 0 && tl != 0 && TIFFSetField(out, TIFFTAG_TILEWIDTH, tw) &&
               TIFFSetField(out, TIFFTAG_TILELENGTH, tl);
    }
    uint32_t rows = s.rowsperstrip;
    if (rows == 0) {
        if (!TIFFGetField(in, TIFFTAG_ROWSPERSTRIP, &rows))
            rows = TIFFDefaultStripSize(out, 0);
        // UINT32_MAX is kept as libtiff's value for a single strip; any other count larger than
        // the image is cut to its length.
        if (rows > length && rows != UINT32_MAX)
            rows = length;
    } else if (rows == UINT32_MAX) {
        rows = length;
    }
    // An image of zero length would otherwise ask for zero rows per strip.
    if (rows == 0)
        rows = 1;
    // The JPEG codec needs whole MCU rows in every strip but the last.
    if (compression == COMPRESSION_JPEG && rows < length && rows % 16 != 0)
        rows = std::min<uint32_t>(length, (rows / 16 + 1) * 16);
    s.rowsperstrip = rows;
    return TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
}

// Codec-specific fields of the output compression; false when one cannot be set.
bool setCodecFields(TiffcpContext &ctx, TIFF *in, TIFF *out, uint16_t compression)
{
    // Per-image settings, when set, win over the input's tag, which cpTag copies otherwise. Only a
    // rejected Deflate subcodec makes this return false.
    const TiffcpImageSettings &s = ctx.cur;
    switch (compression) {
    case COMPRESSION_CCITTFAX3:
        if (s.g3opts != -1)
            TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, uint32_t(s.g3opts));
        else
            cpTag(in, out, TIFFTAG_GROUP3OPTIONS, 1, TIFF_LONG);
        copyFaxTags(in, out);
        break;
    case COMPRESSION_CCITTFAX4:
        cpTag(in, out, TIFFTAG_GROUP4OPTIONS, 1, TIFF_LONG);
        copyFaxTags(in, out);
        break;
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
        if (s.predictor != Unset16)
            TIFFSetField(out, TIFFTAG_PREDICTOR, s.predictor);
        else
            cpTag(in, out, TIFFTAG_PREDICTOR, 1, TIFF_SHORT);
        if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) {
            if (ctx.subcodec != -1 &&
                TIFFSetField(out, TIFFTAG_DEFLATE_SUBCODEC, ctx.subcodec) != 1)
                return false;
            if (s.preset != -1)
                TIFFSetField(out, TIFFTAG_ZIPQUALITY, s.preset);
        } else if (compression == COMPRESSION_LZMA && s.preset != -1) {
            TIFFSetField(out, TIFFTAG_LZMAPRESET, s.preset);
        } else if (compression == COMPRESSION_ZSTD && s.preset != -1) {
            TIFFSetField(out, TIFFTAG_ZSTD_LEVEL, s.preset);
        }
        break;
    case COMPRESSION_WEBP:
        // For WebP, a preset of 100 means lossless output rather than a quality level.
        if (s.preset == 100)
            TIFFSetField(out, TIFFTAG_WEBP_LOSSLESS, 1);
        else if (s.preset != -1)
            TIFFSetField(out, TIFFTAG_WEBP_LEVEL, s.preset);
        break;
    // JPEG quality and colour mode always come from the context, never from the input.
    case COMPRESSION_JPEG:
        TIFFSetField(out, TIFFTAG_JPEGQUALITY, ctx.quality);
        TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, ctx.jpegcolormode);
        break;
    case COMPRESSION_JBIG:
        cpTag(in, out, TIFFTAG_FAXRECVPARAMS, 1, TIFF_LONG);
        cpTag(in, out, TIFFTAG_FAXRECVTIME, 1, TIFF_LONG);
        cpTag(in, out, TIFFTAG_FAXSUBADDRESS, 1, TIFF_ASCII);
        cpTag(in, out, TIFFTAG_FAXDCS, 1, TIFF_ASCII);
        break;
    default:
        break;
    }
    return true;
}

// The ICC profile is copied independently of the ink tags.
void copyInks(TIFF *in, TIFF *out)
{
    uint32_t iccLength = 0;
    void *icc = nullptr;
    if (TIFFGetField(in, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc)
        TIFFSetField(out, TIFFTAG_ICCPROFILE, iccLength, icc);
    uint16_t inks = 0;
    if (!TIFFGetField(in, TIFFTAG_NUMBEROFINKS, &inks))
        return;
    TIFFSetField(out, TIFFTAG_NUMBEROFINKS, inks);
    const char *names = nullptr;
    if (!TIFFGetField(in, TIFFTAG_INKNAMES, &names) || !names)
        return;
    // libtiff keeps exactly NumberOfInks NUL-terminated names here.
    size_t total = 0;
    // Walks NumberOfInks NUL-terminated names to measure the whole block. For example, 2 inks
    // "Cyan" and "Black" give 5 + 6 = 11 bytes. Blocks over 65535 bytes are not copied.
    for (uint16_t i = 0; i < inks; i++)
        total += std::strlen(names + total) + 1;
    if (total <= 0xffff)
        TIFFSetField(out, TIFFTAG_INKNAMES, int(total), names);
}

// With pageNum at zero or above, every output image that either has a PageNumber or is numbered by
// pageInSeq gets pageNum with a total of 0. With the defaults, inputs carrying PageNumber are
// therefore renumbered 0, 1, 2 and so on. A negative pageNum copies the input's pair unchanged.
// The counter stops at 0xffff to stay within 16 bits.
void copyPageNumber(TiffcpContext &ctx, TIFF *in, TIFF *out)
{
    uint16_t page = 0, pages = 0;
    const bool has = TIFFGetField(in, TIFFTAG_PAGENUMBER, &page, &pages);
    if (!ctx.pageInSeq && !has)
        return;
    if (ctx.pageNum < 0) {
        if (has)
            TIFFSetField(out, TIFFTAG_PAGENUMBER, page, pages);
        return;
    }
    TIFFSetField(out, TIFFTAG_PAGENUMBER, ctx.pageNum, 0);
    if (ctx.pageNum < 0xffff)
        ctx.pageNum++;
}

} // namespace

int tiffcp(TiffcpContext &ctx, TIFF *in, TIFF *out)
{
    TiffcpImageSettings &s = ctx.cur;
    // The size fields go to the output first because later steps read them from the output:
    // libtiff's default strip and tile size, and cpTag's BitsPerSample check for tables. Missing
    // dimensions stay 0.
    uint32_t width = 0, length = 0;
    uint16_t bitspersample = 1, samplesperpixel = 1;
    if (TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width))
        TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    if (TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length))
        TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
    if (TIFFGetField(in, TIFFTAG_BITSPERSAMPLE, &bitspersample))
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bitspersample);
    if (TIFFGetField(in, TIFFTAG_SAMPLESPERPIXEL, &samplesperpixel))
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samplesperpixel);

    uint16_t inCompression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &inCompression);
    const uint16_t compression = s.compression != Unset16 ? s.compression : inCompression;
    if (!TIFFSetField(out, TIFFTAG_COMPRESSION, compression))
        return 0;

    uint16_t inPhotometric = Unset16;
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &inPhotometric);
    // Asking the JPEG decoder for RGB is what lets outputPhotometric write RGB for three-sample
    // JPEG input. Other YCbCr input is copied as stored, so it must not be subsampled.
    if (inCompression == COMPRESSION_JPEG) {
        TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else if (inPhotometric == PHOTOMETRIC_YCBCR) {
        uint16_t h = 1, v = 1;
        TIFFGetFieldDefaulted(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        if (h != 1 || v != 1) {
            ctx.report("tiffcp: %s: Can't copy/convert subsampled image.\n", TIFFFileName(in));
            return 0;
        }
    }
    const uint16_t photometric =
        outputPhotometric(ctx, compression, inCompression, inPhotometric, samplesperpixel);
    if (photometric != Unset16)
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    if (s.fillorder != 0)
        TIFFSetField(out, TIFFTAG_FILLORDER, s.fillorder);
    else
        cpTag(in, out, TIFFTAG_FILLORDER, 1, TIFF_SHORT);
    copyOrientation(in, out);
    if (!setLayout(ctx, in, out, length, compression)) {
        TIFFErrorExtR(out, TIFFFileName(out), "Error, can't set the output layout");
        return 0;
    }
    if (s.config != Unset16)
        TIFFSetField(out, TIFFTAG_PLANARCONFIG, s.config);
    else
        cpTag(in, out, TIFFTAG_PLANARCONFIG, 1, TIFF_SHORT);
    if (samplesperpixel <= 4)
        cpTag(in, out, TIFFTAG_TRANSFERFUNCTION, 4, TIFF_SHORT);
    cpTag(in, out, TIFFTAG_COLORMAP, 4, TIFF_SHORT);
    if (!setCodecFields(ctx, in, out, compression))
        return 0;
    copyInks(in, out);
    copyPageNumber(ctx, in, out);
    for (const TagRule &t : descriptiveTags)
        cpTag(in, out, t.tag, t.count, t.type);
    // The pixels come last, once every tag describing the output's layout and codec has been set.
    return copyPixels(ctx, in, out, length, width, samplesperpixel);
}

int copySrcImages(TiffcpContext &ctx, const char *source, TIFF *out)
{
    const char *cursor = nullptr;
    TiffPtr in(openSrcImage(ctx, source, &cursor));
    if (!in)
        return 0;
    // The sub-directory offset applies only to the starting image; later images follow from there.
    if (ctx.diroff != 0 && !TIFFSetSubDirectory(in.get(), ctx.diroff)) {
        TIFFErrorExtR(in.get(), TIFFFileName(in.get()), "Error, setting subdirectory at %" PRIu64,
                      ctx.diroff);
        return 0;
    }
    for (;;) {
        // Resets cur for each image, so one image's computed layout values do not leak into the
        // next.
        ctx.beginImage();
        if (!tiffcp(ctx, in.get(), out) || !TIFFWriteDirectory(out))
            return 0;
        // With a directory list, 0 from nextSrcImage means the list is done (success) and -1 means
        // a bad entry (failure).
        if (cursor) {
            const int next = nextSrcImage(ctx, in.get(), &cursor);
            if (next <= 0)
                return next == 0 ? 1 : 0;
        } else {
            // A broken link to a further image is a failure, not the end of the file.
            if (TIFFLastDirectory(in.get()))
                return 1;
            if (!TIFFReadDirectory(in.get()))
                return 0;
        }
    }
}
