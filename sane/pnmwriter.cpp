/*
 * Writes a PNM header carrying the page height, then each row's pixel bytes without padding, with
 * 16-bit samples most significant byte first.
 */
#include "pnmwriter.h"

int PnmWriter::writeHeader()
{
    int n;
    // PBM, like SANE, marks black with 1, so lineart rows need no inversion.
    if (!format.color && format.depth == 1)
        n = fprintf(file, "P4\n# SANE data follows\n%d %d\n", format.pixels, height);
    else
        n = fprintf(file, "P%c\n# SANE data follows\n%d %d\n%d\n", format.color ? '6' : '5',
                    format.pixels, height, format.depth <= 8 ? 255 : 65535);
    return n < 0 ? 11 : 0;
}

int PnmWriter::writeRow(uint8_t *row)
{
    toBigEndian16(row);
    const size_t n = format.pixelBytes();
    return fwrite(row, 1, n, file) == n ? 0 : 11;
}

int PnmWriter::writeTrailer()
{
    return fflush(file) == 0 && !ferror(file) ? 0 : 11;
}
