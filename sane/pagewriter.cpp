/*
 * A page is driven by begin, write and finish. write cuts the incoming bytes into rows of
 * rowBytes, and each row goes first to the tap and then to the subclass's writeRow. finish pads
 * the page or ends it, then calls writeTrailer.
 */
#include "pagewriter.h"

#include "frame.h"

#include <QtEndian>

#include <cstring>

bool PageWriter::accepts(int kind, int depth) const
{
    if (kind == SANE_FRAME_GRAY)
        return depth == 1 || depth == 8 || depth == 16;
    if (kind == SANE_FRAME_RGB)
        return depth == 8 || depth == 16;
    return is_three_pass(kind) && depth == 8;
}

int PageWriter::begin(const PageFormat &f, int h)
{
    format = f;
    height = h;
    row.assign(size_t(f.rowBytes), 0);
    filled = 0;
    rowsWritten = 0;
    if (rowTap && rowTap->begun)
        rowTap->begun(f.depth);
    return writeHeader();
}

int PageWriter::put(uint8_t *data)
{
    // The tap gets only the pixel bytes, without row padding, and it sees the row before writeRow
    // can change it.
    if (rowTap && rowTap->row)
        rowTap->row(data, format.pixelBytes());
    return writeRow(data);
}

int PageWriter::emitRow()
{
    filled = 0;
    // Rows beyond a known height are dropped here, and the status is still 0.
    if (!room())
        return 0;
    ++rowsWritten;
    return put(row.data());
}

int PageWriter::write(uint8_t *data, size_t length)
{
    if (row.empty())
        return 0; // rows without bytes: nothing to place
    while (length > 0) {
        // With no partial row pending and a whole row at hand, the row is encoded straight from
        // the caller's buffer. Example: rowBytes 100, 30 bytes pending and 250 arriving: 70
        // complete the pending row, the next 100 go straight through, and the last 80 wait in row.
        if (filled == 0 && length >= row.size() && room()) {
            ++rowsWritten;
            if (int status = put(data))
                return status;
            data += row.size();
            length -= row.size();
            continue;
        }
        const size_t n = std::min(length, row.size() - filled);
        memcpy(row.data() + filled, data, n);
        filled += n;
        data += n;
        length -= n;
        if (filled == row.size()) {
            if (int status = emitRow())
                return status;
        }
    }
    return 0;
}

int PageWriter::finish()
{
    // A short page gets its partial row completed and the missing rows filled with zeros; a
    // page of open height ends with its last whole row.
    while (height >= 0 && rowsWritten < height) {
        memset(row.data() + filled, 0, row.size() - filled);
        if (int status = emitRow())
            return status;
    }
    // With an open height, a trailing partial row is dropped here.
    filled = 0;
    return writeTrailer();
}

void PageWriter::toBigEndian16(uint8_t *r) const
{
    if (format.depth != 16 || QSysInfo::ByteOrder == QSysInfo::BigEndian)
        return;
    for (size_t i = 0; i + 1 < size_t(format.rowBytes); i += 2)
        std::swap(r[i], r[i + 1]);
}
