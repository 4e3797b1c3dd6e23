// Self-contained JPEG streams from the JPEG data of a TIFF.

#include "tiff2pdf.h"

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
