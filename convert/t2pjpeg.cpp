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
    unsigned mcuWidth = 8;
    unsigned mcuHeight = 8;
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
            layout.mcuWidth = 8 * hmax;
            layout.mcuHeight = 8 * vmax;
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
    if (rowsperstrip % first.mcuHeight != 0)
        return false;
    uint64_t interval =
        uint64_t((width + first.mcuWidth - 1) / first.mcuWidth) * (rowsperstrip / first.mcuHeight);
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
