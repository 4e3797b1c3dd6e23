// Self-contained JPEG streams from the JPEG data of a TIFF.

#include "tiff2pdf.h"

#include <algorithm>

// The tables stream is SOI, table segments, EOI; the strip is SOI, frame and scan, EOI.
// The result is SOI, the table segments, then everything of the strip after its SOI.
bool t2p_process_jpeg_strip(const uint8_t *tables, uint32_t tablessize, const uint8_t *strip,
                            tmsize_t stripsize, std::vector<uint8_t> &out)
{
    if (stripsize < 4 || strip[0] != 0xff || strip[1] != 0xd8)
        return false;
    out.clear();
    out.reserve(size_t(stripsize) + tablessize);
    out.push_back(0xff);
    out.push_back(0xd8);
    if (tables && tablessize >= 4) {
        if (tables[0] != 0xff || tables[1] != 0xd8)
            return false;
        uint32_t end = tablessize;
        if (tables[end - 2] == 0xff && tables[end - 1] == 0xd9)
            end -= 2;
        out.insert(out.end(), tables + 2, tables + end);
    }
    out.insert(out.end(), strip + 2, strip + stripsize);
    return true;
}

namespace
{

// Where the parts of one abbreviated JPEG image lie.
struct JpegLayout {
    size_t sof = 0;     // start of the frame header segment
    size_t sos = 0;     // start of the scan header segment
    size_t entropy = 0; // first byte of entropy-coded data
    size_t eoi = 0;     // the closing EOI marker
    unsigned mcuwidth = 8;
    unsigned mcuheight = 8;
    bool restarts = false;
};

bool is_frame_marker(uint8_t marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

bool parse_jpeg(const uint8_t *p, size_t n, JpegLayout &layout)
{
    if (n < 4 || p[0] != 0xff || p[1] != 0xd8 || p[n - 2] != 0xff || p[n - 1] != 0xd9)
        return false;
    layout.eoi = n - 2;
    size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xff)
            return false;
        uint8_t marker = p[i + 1];
        if (marker == 0xff) {
            i++;
            continue;
        }
        size_t length = size_t(p[i + 2]) << 8 | p[i + 3];
        if (length < 2 || i + 2 + length > n)
            return false;
        if (marker == 0xdd)
            layout.restarts = true;
        if (is_frame_marker(marker)) {
            if (length < 8 || layout.sof)
                return false;
            layout.sof = i;
            unsigned components = p[i + 9];
            if (length < 8 + 3 * components)
                return false;
            unsigned hmax = 1, vmax = 1;
            for (unsigned c = 0; c < components; c++) {
                uint8_t factors = p[i + 11 + 3 * c];
                hmax = std::max(hmax, unsigned(factors >> 4));
                vmax = std::max(vmax, unsigned(factors & 15));
            }
            layout.mcuwidth = 8 * hmax;
            layout.mcuheight = 8 * vmax;
        }
        if (marker == 0xda) {
            layout.sos = i;
            layout.entropy = i + 2 + length;
            return layout.sof != 0 && layout.entropy <= layout.eoi;
        }
        i += 2 + length;
    }
    return false;
}

} // namespace

// Strips become the restart intervals of one image: the first strip's headers with the
// image height and a restart interval of one strip, then each strip's entropy-coded data
// behind a restart marker.
bool t2p_join_jpeg_strips(const uint8_t *tables, uint32_t tablessize,
                          const std::vector<std::vector<uint8_t>> &strips, uint32_t width,
                          uint32_t length, uint32_t rowsperstrip, std::vector<uint8_t> &out)
{
    if (strips.empty())
        return false;
    std::vector<JpegLayout> layouts(strips.size());
    for (size_t s = 0; s < strips.size(); s++)
        if (!parse_jpeg(strips[s].data(), strips[s].size(), layouts[s]) || layouts[s].restarts)
            return false;
    const JpegLayout &first = layouts[0];
    if (rowsperstrip % first.mcuheight != 0)
        return false;
    uint64_t interval =
        uint64_t((width + first.mcuwidth - 1) / first.mcuwidth) * (rowsperstrip / first.mcuheight);
    if (interval == 0 || interval > 0xffff)
        return false;
    std::vector<uint8_t> head;
    if (!t2p_process_jpeg_strip(tables, tablessize, strips[0].data(), tmsize_t(first.sos), head))
        return false;
    out.assign(head.begin(), head.end());
    // The frame header moved by the tables put in front of it; its height is the image's.
    size_t sof = first.sof + (head.size() - first.sos);
    out[sof + 5] = uint8_t(length >> 8);
    out[sof + 6] = uint8_t(length & 0xff);
    const uint8_t dri[] = {0xff, 0xdd, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval)};
    out.insert(out.end(), dri, dri + sizeof dri);
    out.insert(out.end(), strips[0].begin() + long(first.sos), strips[0].begin() + long(first.eoi));
    for (size_t s = 1; s < strips.size(); s++) {
        out.push_back(0xff);
        out.push_back(uint8_t(0xd0 + (s - 1) % 8));
        out.insert(out.end(), strips[s].begin() + long(layouts[s].entropy),
                   strips[s].begin() + long(layouts[s].eoi));
    }
    out.push_back(0xff);
    out.push_back(0xd9);
    return true;
}

namespace
{

// The stored old-style JPEG tables of one kind: one offset per component.
bool t2p_ojpeg_table_offsets(TIFF *input, uint16_t tag, uint16_t components,
                             std::vector<uint64_t> &offsets)
{
    if (!t2p_read_directory_entry(input, tag, 4, offsets) || offsets.empty())
        return false;
    // Fewer tables than components: the last one serves the rest.
    while (offsets.size() < components)
        offsets.push_back(offsets.back());
    return true;
}

uint64_t t2p_directory_value(TIFF *input, uint16_t tag, uint64_t fallback)
{
    std::vector<uint64_t> values;
    return t2p_read_directory_entry(input, tag, 1, values) ? values[0] : fallback;
}

void t2p_put16(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value & 0xff));
}

// Reads the tables of one kind and writes each distinct one as a marker segment; ids[c] is
// the table number component c uses.
bool t2p_ojpeg_segments(TIFF *input, uint16_t tag, uint16_t components, std::vector<uint8_t> &out,
                        std::vector<uint8_t> &ids)
{
    std::vector<uint64_t> offsets;
    if (!t2p_ojpeg_table_offsets(input, tag, components, offsets))
        return false;
    std::vector<std::vector<uint8_t>> tables;
    ids.assign(components, 0);
    for (uint16_t c = 0; c < components; c++) {
        std::vector<uint8_t> table;
        if (tag == TIFFTAG_JPEGQTABLES) {
            table.resize(64);
            if (!t2p_read_input(input, offsets[c], table.data(), 64))
                return false;
        } else {
            // Huffman tables: 16 code counts, then as many values as they add up to.
            table.resize(16);
            if (!t2p_read_input(input, offsets[c], table.data(), 16))
                return false;
            size_t values = 0;
            for (uint8_t n : table)
                values += n;
            if (values == 0 || values > 256)
                return false;
            table.resize(16 + values);
            if (!t2p_read_input(input, offsets[c] + 16, table.data() + 16, values))
                return false;
        }
        size_t id = 0;
        while (id < tables.size() && tables[id] != table)
            id++;
        if (id == tables.size())
            tables.push_back(table);
        ids[c] = uint8_t(id);
    }
    for (size_t id = 0; id < tables.size(); id++) {
        const bool quant = tag == TIFFTAG_JPEGQTABLES;
        out.push_back(0xff);
        out.push_back(quant ? 0xdb : 0xc4);
        t2p_put16(out, uint32_t(3 + tables[id].size()));
        out.push_back(uint8_t((tag == TIFFTAG_JPEGACTABLES ? 0x10 : 0x00) | id));
        out.insert(out.end(), tables[id].begin(), tables[id].end());
    }
    return true;
}

// A complete interchange stream that holds every strip of the image.
bool t2p_ojpeg_interchange(TIFF *input, uint64_t *offset, uint64_t *length)
{
    *offset = t2p_directory_value(input, TIFFTAG_JPEGIFOFFSET, 0);
    *length = t2p_directory_value(input, TIFFTAG_JPEGIFBYTECOUNT, 0);
    if (*offset == 0 || *length < 4)
        return false;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(input); s++) {
        const uint64_t at = TIFFGetStrileOffset(input, s), count = TIFFGetStrileByteCount(input, s);
        if (at < *offset || at + count > *offset + *length)
            return false;
    }
    return true;
}

} // namespace

bool t2p_ojpeg_can_pass(TIFF *input)
{
    if (TIFFIsTiled(input) || TIFFNumberOfStrips(input) == 0)
        return false;
    uint64_t offset = 0, length = 0;
    std::vector<uint64_t> tables;
    if (!t2p_read_directory_entry(input, TIFFTAG_JPEGQTABLES, 4, tables))
        return t2p_ojpeg_interchange(input, &offset, &length);
    // Only baseline data; strips that are JPEG streams of their own, or restart intervals
    // inside several strips, would need more than joining.
    uint8_t soi[2] = {0, 0};
    if (t2p_directory_value(input, TIFFTAG_JPEGPROC, JPEGPROC_BASELINE) != JPEGPROC_BASELINE ||
        (TIFFNumberOfStrips(input) > 1 &&
         t2p_directory_value(input, TIFFTAG_JPEGRESTARTINTERVAL, 0) != 0) ||
        !t2p_read_input(input, TIFFGetStrileOffset(input, 0), soi, 2) ||
        (soi[0] == 0xff && soi[1] == 0xd8))
        return false;
    return true;
}

// The tables kept in their own tags become the marker segments of one baseline JPEG stream
// whose scan is the strips' entropy-coded data, each strip one restart interval.
bool t2p_process_ojpeg_tables(TIFF *input, std::vector<uint8_t> &out)
{
    uint64_t ifoffset = 0, iflength = 0;
    std::vector<uint64_t> qtables;
    if (!t2p_read_directory_entry(input, TIFFTAG_JPEGQTABLES, 4, qtables)) {
        if (!t2p_ojpeg_interchange(input, &ifoffset, &iflength))
            return false;
        out.resize(size_t(iflength));
        if (!t2p_read_input(input, ifoffset, out.data(), out.size()) || out[0] != 0xff ||
            out[1] != 0xd8)
            return false;
        if (out[out.size() - 2] != 0xff || out[out.size() - 1] != 0xd9)
            out.insert(out.end(), {0xff, 0xd9});
        return true;
    }
    uint16_t components = 1, photometric = PHOTOMETRIC_MINISBLACK, h = 1, v = 1;
    uint32_t width = 0, length = 0, rowsperstrip = 0;
    TIFFGetFieldDefaulted(input, TIFFTAG_SAMPLESPERPIXEL, &components);
    TIFFGetField(input, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(input, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(input, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(input, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
    if (photometric == PHOTOMETRIC_YCBCR && components == 3)
        TIFFGetFieldDefaulted(input, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    if (components == 0 || components > 4 || width == 0 || length == 0 || width > 0xffff ||
        length > 0xffff || h == 0 || v == 0 || h > 4 || v > 4)
        return false;

    out = {0xff, 0xd8};
    std::vector<uint8_t> qids, dcids, acids;
    if (!t2p_ojpeg_segments(input, TIFFTAG_JPEGQTABLES, components, out, qids) ||
        !t2p_ojpeg_segments(input, TIFFTAG_JPEGDCTABLES, components, out, dcids) ||
        !t2p_ojpeg_segments(input, TIFFTAG_JPEGACTABLES, components, out, acids))
        return false;
    const uint8_t most = std::max({*std::max_element(qids.begin(), qids.end()),
                                   *std::max_element(dcids.begin(), dcids.end()),
                                   *std::max_element(acids.begin(), acids.end())});
    if (most > 3)
        return false;
    // Baseline allows two Huffman tables of a kind; more need the extended frame.
    out.push_back(0xff);
    out.push_back(most > 1 ? 0xc1 : 0xc0);
    t2p_put16(out, 8 + 3u * components);
    out.push_back(8);
    t2p_put16(out, length);
    t2p_put16(out, width);
    out.push_back(uint8_t(components));
    for (uint16_t c = 0; c < components; c++) {
        out.push_back(uint8_t(c + 1));
        out.push_back(c == 0 ? uint8_t(h << 4 | v) : 0x11);
        out.push_back(qids[c]);
    }

    const uint32_t strips = TIFFNumberOfStrips(input);
    uint64_t interval = t2p_directory_value(input, TIFFTAG_JPEGRESTARTINTERVAL, 0);
    if (strips > 1) {
        // Each strip starts afresh: it becomes one restart interval.
        const uint32_t mcuwidth = 8u * h, mcuheight = 8u * v;
        if (rowsperstrip == 0 || rowsperstrip % mcuheight != 0)
            return false;
        interval = uint64_t((width + mcuwidth - 1) / mcuwidth) * (rowsperstrip / mcuheight);
    }
    if (interval > 0xffff)
        return false;
    if (interval) {
        out.insert(out.end(), {0xff, 0xdd, 0x00, 0x04});
        t2p_put16(out, uint32_t(interval));
    }
    out.push_back(0xff);
    out.push_back(0xda);
    t2p_put16(out, 6 + 2u * components);
    out.push_back(uint8_t(components));
    for (uint16_t c = 0; c < components; c++) {
        out.push_back(uint8_t(c + 1));
        out.push_back(uint8_t(dcids[c] << 4 | acids[c]));
    }
    out.insert(out.end(), {0x00, 0x3f, 0x00});
    for (uint32_t s = 0; s < strips; s++) {
        // libtiff gives no raw access to old-style JPEG strips: they are read from the file.
        std::vector<uint8_t> data(size_t(TIFFGetStrileByteCount(input, s)));
        if (data.empty() ||
            !t2p_read_input(input, TIFFGetStrileOffset(input, s), data.data(), data.size()))
            return false;
        if (data.size() >= 2 && data[data.size() - 2] == 0xff && data.back() == 0xd9)
            data.resize(data.size() - 2);
        if (s > 0) {
            out.push_back(0xff);
            out.push_back(uint8_t(0xd0 + (s - 1) % 8));
        }
        out.insert(out.end(), data.begin(), data.end());
    }
    out.insert(out.end(), {0xff, 0xd9});
    return true;
}
