// Fuzz target: the input's bytes choose the shape of a TIFF (its tags, layout, codec and
// the optional tables), libtiff writes it, and the conversion engine runs on it as the
// service does: the merge into one TIFF, then the PDF writer on the merged file and on the
// written file itself. Mutating a handful of sample files rarely reaches a combination of
// several optional tags; choosing each one with a byte reaches them all.
//
// Input layout (missing bytes read as zero, so every input is a valid shape):
//   byte 0                   run: directory count, one file or a file per directory,
//                            the merge's compression, what the PDF writer is given
//   kShapeBytes per directory its shape, decoded by decodeShape()
//   the rest                 payload: pixels, palette, transfer tables, ICC, strings (cycled)
//
// At exit the target prints how many distinct shapes libtiff wrote and how many of them
// each engine converted, so a run's reach can be compared with another's.

#include "combine.h"
#include "conversion.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr size_t kShapeBytes = 24;
constexpr int kMaxDirectories = 3;
constexpr size_t kMaxPixelBytes = size_t(1) << 20; // per directory

// Reads the shape bytes in order; past the end every byte is zero.
class ShapeBytes
{
public:
    ShapeBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t next() { return pos_ < size_ ? data_[pos_++] : (pos_++, 0); }
    void skipTo(size_t pos) { pos_ = std::max(pos_, pos); }
    size_t position() const { return pos_; }
    size_t used() const { return std::min(pos_, size_); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// The bytes after the shapes, handed out in a cycle; a fixed pattern when there are none.
class Payload
{
public:
    Payload(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte()
    {
        const size_t i = pos_++;
        return size_ ? data_[i % size_] : uint8_t(i * 37 + (i >> 8));
    }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    void fill(uint8_t *out, size_t n)
    {
        if (!size_) {
            for (size_t i = 0; i < n; i++)
                out[i] = byte();
            return;
        }
        while (n > 0) {
            const size_t at = pos_ % size_, count = std::min(n, size_ - at);
            memcpy(out, data_ + at, count);
            out += count;
            n -= count;
            pos_ += count;
        }
    }
    // A NUL-terminated string of up to max bytes of any other value.
    std::string text(size_t max)
    {
        std::string s(byte() % (max + 1), ' ');
        for (char &c : s)
            c = char(std::max<uint8_t>(byte(), 1));
        return s;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

template <typename T, size_t N> T pick(const T (&table)[N], uint8_t b)
{
    return table[b % N];
}

// Optional tags of a directory, one bit each.
enum Extra : uint32_t {
    kColormap = 1u << 0,
    kTransfer = 1u << 1,
    kIcc = 1u << 2,
    kChromaticities = 1u << 3,
    kReferenceBlackWhite = 1u << 4,
    kStrings = 1u << 5,
    kPageNumber = 1u << 6,
    kResolution = 1u << 7,
    kInks = 1u << 8,
    kSampleRange = 1u << 9,
    kPosition = 1u << 10,
    kYCbCrCoefficients = 1u << 11,
    kFaxTags = 1u << 12,
    kHalftone = 1u << 13,
};

struct Shape {
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t bits = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t samples = 1;
    std::vector<uint16_t> extraSamples;
    uint16_t planar = PLANARCONFIG_CONTIG;
    bool tiled = false;
    uint32_t rowsPerStrip = 1, tileWidth = 16, tileLength = 16;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 0; // 0: no tag
    uint32_t width = 1, length = 1;
    uint32_t extras = 0;
    uint16_t subsampleH = 0, subsampleV = 0; // 0: no tag
    uint16_t positioning = 0;
    uint16_t orientation = 0;
    uint16_t resolutionUnit = RESUNIT_INCH;
    float xResolution = 72, yResolution = 72;
    uint32_t subfileType = 0;
    bool subfileTag = false;
    uint16_t fillOrder = 0;
    uint16_t jpegColorMode = JPEGCOLORMODE_RGB;
    int jpegQuality = 75;
    int jpegTablesMode = -1; // -1: libtiff's default
    uint32_t g3Options = 0;
    uint8_t iccLength = 0;
    bool transferThree = false;
};

uint16_t colourSamples(uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        return 3;
    case PHOTOMETRIC_SEPARATED:
        return 4;
    default:
        return 1;
    }
}

// Keeps the codec to one libtiff can encode for the shape, so the shape is still written.
uint16_t encodableCompression(const Shape &s, uint16_t wanted)
{
    const bool bilevel = s.bits == 1 && (s.samples == 1 || s.planar == PLANARCONFIG_SEPARATE);
    switch (wanted) {
    case COMPRESSION_JPEG:
        if ((s.bits == 8 || s.bits == 12) && s.photometric != PHOTOMETRIC_PALETTE &&
            s.sampleFormat != SAMPLEFORMAT_IEEEFP)
            return wanted;
        return COMPRESSION_LZW;
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return bilevel ? wanted : COMPRESSION_PACKBITS;
    default:
        return wanted;
    }
}

uint32_t roundUp(uint32_t value, uint32_t step)
{
    return (value + step - 1) / step * step;
}

Shape decodeShape(ShapeBytes &in)
{
    static const uint16_t photometrics[] = {
        PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_RGB,    PHOTOMETRIC_PALETTE,
        PHOTOMETRIC_SEPARATED,  PHOTOMETRIC_YCBCR,      PHOTOMETRIC_CIELAB, PHOTOMETRIC_ICCLAB,
        PHOTOMETRIC_ITULAB,     PHOTOMETRIC_MASK};
    static const uint16_t bitDepths[] = {8, 1, 2, 4, 16, 32, 12, 64, 8, 1};
    static const uint16_t sampleFormats[] = {
        SAMPLEFORMAT_UINT, SAMPLEFORMAT_UINT,   SAMPLEFORMAT_UINT, SAMPLEFORMAT_UINT,
        SAMPLEFORMAT_INT,  SAMPLEFORMAT_IEEEFP, SAMPLEFORMAT_VOID, 0}; // 0: no tag
    static const uint16_t compressions[] = {
        COMPRESSION_NONE, COMPRESSION_LZW,       COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS,
        COMPRESSION_JPEG, COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX3,     COMPRESSION_DEFLATE};
    static const uint16_t extraKinds[] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_ASSOCALPHA,
                                          EXTRASAMPLE_UNASSALPHA, 7};
    static const uint16_t subsamplings[] = {1, 2, 4, 3};
    static const float resolutions[] = {72,   300,  1200,  0.5f, 0,        1e-4f,
                                        1e6f, -150, 1e30f, NAN,  INFINITY, 96};
    static const uint32_t subfileTypes[] = {0, FILETYPE_PAGE, FILETYPE_REDUCEDIMAGE, FILETYPE_MASK,
                                            FILETYPE_PAGE | FILETYPE_MASK};

    const size_t start = in.position();
    Shape s;
    s.photometric = pick(photometrics, in.next());
    s.bits = pick(bitDepths, in.next());
    s.sampleFormat = pick(sampleFormats, in.next());
    const uint8_t samples = in.next();
    const size_t extraCount = samples % 3;
    s.samples = uint16_t(colourSamples(s.photometric) + extraCount);
    if (samples >= 0xf0) // a count that does not fit the photometric
        s.samples = uint16_t(1 + samples % 5);
    const uint8_t kinds = in.next();
    for (size_t i = 0; i < extraCount && i < s.samples; i++)
        s.extraSamples.push_back(pick(extraKinds, uint8_t(kinds >> (2 * i))));
    s.planar = in.next() & 1 ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG;
    const uint8_t layout = in.next();
    s.tiled = layout & 1;
    s.rowsPerStrip = 1 + (layout >> 1) % 40;
    if (layout >= 0xf8)
        s.rowsPerStrip = UINT32_MAX; // one strip
    s.tileWidth = 16 * (1 + (layout >> 1) % 4);
    s.tileLength = 16 * (1 + (layout >> 3) % 4);
    const uint8_t width = in.next(), length = in.next();
    s.width = 1 + width % 64 * ((width & 0x40) ? 7 : 1);
    s.length = 1 + length % 64 * ((length & 0x40) ? 5 : 1);
    s.compression = encodableCompression(s, pick(compressions, in.next()));
    const uint8_t predictor = in.next();
    if (predictor % 4 &&
        (s.compression == COMPRESSION_LZW || s.compression == COMPRESSION_ADOBE_DEFLATE ||
         s.compression == COMPRESSION_DEFLATE))
        s.predictor = predictor % 4;
    s.extras = uint32_t(in.next()) | uint32_t(in.next()) << 8;
    s.transferThree = s.extras & (1u << 15);
    const uint8_t ycbcr = in.next();
    if (s.photometric == PHOTOMETRIC_YCBCR && ycbcr % 8) {
        s.subsampleH = pick(subsamplings, ycbcr >> 3);
        s.subsampleV = pick(subsamplings, ycbcr >> 5);
        s.positioning = ycbcr & 0x80 ? YCBCRPOSITION_COSITED : YCBCRPOSITION_CENTERED;
    }
    s.orientation = in.next() % 10; // 0: no tag, 9: out of range
    const uint8_t resolution = in.next();
    s.xResolution = pick(resolutions, resolution);
    s.yResolution = resolution & 0x80 ? pick(resolutions, resolution >> 4) : s.xResolution;
    s.resolutionUnit = uint16_t(1 + in.next() % 4); // 4: out of range
    const uint8_t subfile = in.next();
    s.subfileTag = subfile & 1;
    s.subfileType = pick(subfileTypes, subfile >> 1);
    s.fillOrder = in.next() % 3; // 0: no tag
    const uint8_t jpeg = in.next();
    s.jpegColorMode = jpeg & 1 ? JPEGCOLORMODE_RAW : JPEGCOLORMODE_RGB;
    s.jpegQuality = 1 + (jpeg >> 1) % 100;
    const uint8_t codec = in.next();
    s.g3Options = codec % 8;
    if (codec & 0x80)
        s.jpegTablesMode = codec & 0x40 ? JPEGTABLESMODE_QUANT : 0; // 0: tables in every strip
    s.iccLength = in.next();
    // Sizes that fill whole tiles or strips, and JPEG strips of whole MCU rows, on request:
    // the PDF writer copies such JPEG data as it is instead of decoding it.
    if (s.compression == COMPRESSION_JPEG && !s.tiled && s.rowsPerStrip != UINT32_MAX)
        s.rowsPerStrip = roundUp(s.rowsPerStrip, 8 * std::max<uint32_t>(s.subsampleV, 1));
    if (width & 0x80)
        s.width = roundUp(s.width, s.tiled ? s.tileWidth : 16);
    if (length & 0x80)
        s.length = roundUp(s.length, s.tiled ? s.tileLength : std::min(s.rowsPerStrip, 64u));
    in.skipTo(start + kShapeBytes); // the rest is reserved: every record has the same size
    return s;
}

// A compact key of the shape: the values and which optional tags are present.
std::string signature(const Shape &s)
{
    std::string key;
    for (uint32_t v :
         {uint32_t(s.photometric), uint32_t(s.bits), uint32_t(s.sampleFormat), uint32_t(s.samples),
          uint32_t(s.planar), uint32_t(s.tiled), uint32_t(s.compression), uint32_t(s.predictor),
          s.extras & 0x7fff, uint32_t(s.transferThree), uint32_t(s.subsampleH),
          uint32_t(s.subsampleV), uint32_t(s.orientation), uint32_t(s.subfileType),
          uint32_t(s.fillOrder), uint32_t(s.iccLength > 0), uint32_t(s.jpegTablesMode + 1)})
        key += std::to_string(v) + ',';
    for (uint16_t e : s.extraSamples)
        key += 'e' + std::to_string(e);
    return key;
}

int quiet(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

TIFF *openQuiet(const QString &path, const char *mode)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFF *tif = TIFFOpenExt(path.toLocal8Bit().constData(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

void setColorTables(TIFF *tif, const Shape &s, Payload &payload)
{
    // Table sizes follow the bit depth as libtiff reads them; depths beyond 16 bits have
    // no table of that size.
    if (s.bits > 16)
        return;
    const size_t entries = size_t(1) << s.bits;
    if (s.extras & kColormap) {
        std::vector<uint16_t> map(entries * 3);
        for (uint16_t &v : map)
            v = payload.u16();
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                     map.data() + 2 * entries);
    }
    if (s.extras & kTransfer) {
        std::vector<uint16_t> tables(entries * 3);
        for (size_t i = 0; i < entries; i++)
            tables[i] = uint16_t(i * 65535 / (entries - 1 ? entries - 1 : 1));
        for (size_t i = entries; i < tables.size(); i++)
            tables[i] = s.transferThree ? payload.u16() : tables[i % entries];
        TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, tables.data(), tables.data() + entries,
                     tables.data() + 2 * entries);
    }
}

void setOptionalTags(TIFF *tif, const Shape &s, Payload &payload)
{
    if (s.extras & kIcc) {
        std::vector<uint8_t> icc(size_t(s.iccLength) + 1);
        payload.fill(icc.data(), icc.size());
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    }
    if (s.extras & kChromaticities) {
        float white[2] = {0.3127f, 0.329f};
        float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
        if (payload.byte() & 1)
            white[payload.byte() % 2] = float(payload.u16()) / 1000;
        TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
        if (payload.byte() & 1)
            TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    }
    if (s.extras & kReferenceBlackWhite) {
        float reference[6] = {0, 255, 128, 255, 128, 255};
        reference[payload.byte() % 6] = float(int16_t(payload.u16()));
        TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, reference);
    }
    if (s.extras & kStrings) {
        for (uint32_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_ARTIST, TIFFTAG_SOFTWARE,
                             TIFFTAG_DOCUMENTNAME, TIFFTAG_DATETIME, TIFFTAG_MAKE, TIFFTAG_MODEL,
                             TIFFTAG_COPYRIGHT, TIFFTAG_PAGENAME, TIFFTAG_HOSTCOMPUTER}) {
            if (payload.byte() & 1)
                TIFFSetField(tif, tag, payload.text(40).c_str());
        }
    }
    if (s.extras & kPageNumber)
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(payload.byte() % 8),
                     uint16_t(payload.byte() % 8));
    if (s.extras & kResolution) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, s.xResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, s.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, s.resolutionUnit);
    }
    if ((s.extras & kInks) && s.photometric == PHOTOMETRIC_SEPARATED) {
        TIFFSetField(tif, TIFFTAG_INKSET, payload.byte() & 1 ? INKSET_CMYK : INKSET_MULTIINK);
        const uint16_t inks = uint16_t(payload.byte() % 6);
        if (inks)
            TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, inks);
        static const char names[] = "cyan\0magenta\0yellow\0black\0spot";
        TIFFSetField(tif, TIFFTAG_INKNAMES, int(1 + payload.byte() % sizeof names), names);
        TIFFSetField(tif, TIFFTAG_DOTRANGE, uint16_t(payload.byte()), uint16_t(payload.byte()));
    }
    if (s.extras & kSampleRange) {
        TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, uint16_t(payload.byte()));
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, payload.u16());
        TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, double(int8_t(payload.byte())));
        TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, double(payload.u16()));
    }
    if (s.extras & kPosition) {
        TIFFSetField(tif, TIFFTAG_XPOSITION, float(payload.byte()) / 4);
        TIFFSetField(tif, TIFFTAG_YPOSITION, float(payload.byte()) / 4);
    }
    if (s.extras & kYCbCrCoefficients) {
        float coefficients[3] = {0.299f, 0.587f, 0.114f};
        coefficients[payload.byte() % 3] = float(payload.byte()) / 100;
        TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
    }
    if (s.extras & kFaxTags) {
        TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, uint16_t(payload.byte() % 3));
        TIFFSetField(tif, TIFFTAG_BADFAXLINES, uint32_t(payload.byte()));
        TIFFSetField(tif, TIFFTAG_THRESHHOLDING, uint16_t(1 + payload.byte() % 3));
    }
    if (s.extras & kHalftone)
        TIFFSetField(tif, TIFFTAG_HALFTONEHINTS, uint16_t(payload.byte()), payload.u16());
}

// Sets the tags of one directory; the order matters where libtiff derives a size from an
// earlier tag (extra samples before the transfer function, compression before its options).
void setTags(TIFF *tif, const Shape &s, Payload &payload)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    if (s.sampleFormat)
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    if (!s.extraSamples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(s.extraSamples.size()),
                     s.extraSamples.data());
    if (s.subfileTag)
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, s.subfileType);
    if (s.fillOrder)
        TIFFSetField(tif, TIFFTAG_FILLORDER, s.fillOrder);
    if (s.orientation)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.predictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (s.subsampleH) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, s.subsampleH, s.subsampleV);
        TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, s.positioning);
    }
    if (s.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, s.jpegQuality);
        if (s.jpegTablesMode >= 0)
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, s.jpegTablesMode);
        if (s.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, s.jpegColorMode);
    }
    if (s.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, s.g3Options);
    if (s.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileLength);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min(s.rowsPerStrip, s.length));
    }
    setColorTables(tif, s, payload);
    setOptionalTags(tif, s, payload);
}

// Writes every strip or tile of the directory from the payload; libtiff sizes each chunk
// (subsampled YCbCr, separate planes and partial strips included).
bool writePixels(TIFF *tif, Payload &payload)
{
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const tmsize_t chunkSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (chunks == 0 || chunkSize <= 0 || uint64_t(chunkSize) * chunks > kMaxPixelBytes)
        return false;
    uint32_t rowsPerStrip = 0, length = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    const uint32_t stripsPerPlane =
        tiled || rowsPerStrip == 0 ? 1 : (length + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uint8_t> chunk(static_cast<size_t>(chunkSize));
    for (uint32_t i = 0; i < chunks; i++) {
        payload.fill(chunk.data(), chunk.size());
        if (tiled) {
            if (TIFFWriteEncodedTile(tif, i, chunk.data(), chunkSize) < 0)
                return false;
            continue;
        }
        // The last strip of each plane may be short.
        const uint32_t first = (i % stripsPerPlane) * rowsPerStrip;
        const tmsize_t size = TIFFVStripSize(tif, std::min(rowsPerStrip, length - first));
        if (size <= 0 || TIFFWriteEncodedStrip(tif, i, chunk.data(), size) < 0)
            return false;
    }
    return true;
}

// Every distinct shape written, and those each engine converted without an error.
struct Reach {
    std::set<std::string> written, merged, converted;
    ~Reach()
    {
        printf("tiffshape: %zu distinct shapes written, %zu merged, %zu converted to PDF\n",
               written.size(), merged.size(), converted.size());
    }
};

Reach &reach()
{
    static Reach r;
    return r;
}

void check(bool condition)
{
    if (!condition)
        abort();
}

int directoryCount(const QString &path)
{
    TIFF *tif = openQuiet(path, "r");
    if (!tif)
        return -1;
    const int n = int(TIFFNumberOfDirectories(tif));
    TIFFClose(tif);
    return n;
}

// A PDF header at the start and the end-of-file marker at the end.
bool isWholePdf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 16)
        return false;
    const QByteArray head = file.read(8);
    file.seek(file.size() - 7);
    const QByteArray tail = file.read(7);
    return head.startsWith("%PDF-1.") && tail.contains("%%EOF");
}

const char *mergeCompression(uint8_t b)
{
    static const char *const schemes[] = {"lzw",   "lzw",     "none", "packbits",  "zip",
                                          "zip:2", "lzw:2",   "jpeg", "jpeg:r:40", "g4",
                                          "g3:2d", "g3:fill", "lzw:3"};
    return pick(schemes, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    ShapeBytes in(data, size);
    const uint8_t run = in.next();
    const int directories = 1 + run % kMaxDirectories;
    const bool filePerDirectory = run & 0x04;
    const bool convertMerged = !(run & 0x08);
    const char *compression = mergeCompression(uint8_t(run >> 4));

    std::vector<Shape> shapes;
    for (int d = 0; d < directories; d++)
        shapes.push_back(decodeShape(in));
    Payload payload(data + in.used(), size - in.used());

    // Write the directories, into one file or one file each.
    QList<QString> files;
    std::vector<std::string> keys;
    TIFF *tif = nullptr;
    for (int d = 0; d < directories; d++) {
        if (!tif) {
            files.append(dir.filePath(QString("in%1.tif").arg(d)));
            // Big-endian or little-endian, chosen by a spare bit of the file's first shape.
            tif = openQuiet(files.last(), shapes[d].extras & (1u << 14) ? "wb" : "wl");
            if (!tif)
                return 0;
        }
        setTags(tif, shapes[d], payload);
        const bool ok = writePixels(tif, payload) && TIFFWriteDirectory(tif);
        if (ok)
            keys.push_back(signature(shapes[d]));
        if (!ok || filePerDirectory || d + 1 == directories) {
            TIFFClose(tif);
            tif = nullptr;
        }
        if (!ok)
            break;
    }
    if (keys.empty())
        return 0;
    std::string key;
    for (const std::string &k : keys)
        key += k + '|';
    reach().written.insert(key);

    // A conversion that reports success must have written all of its output.
    const QString merged = dir.filePath("merged.tif"), pdf = dir.filePath("out.pdf");
    TiffcpContext ctx;
    ctx.setSink([](const std::string &) {});
    ctx.maxMalloc = tmsize_t(16) << 20;
    if (combineImages(ctx, files, merged, compression) == 0) {
        reach().merged.insert(key);
        check(keys.size() < size_t(directories) || directoryCount(merged) == directories);
        if (convertMerged && convert2pdf(merged, pdf) == 0)
            check(isWholePdf(pdf));
    }
    if (convert2pdf(files.first(), pdf) == 0) {
        reach().converted.insert(key);
        check(isWholePdf(pdf));
    }
    return 0;
}
