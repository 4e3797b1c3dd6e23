// Directory entries of the input read from the file itself, for what libtiff does not keep
// as stored: colour maps of four components and the tables of old-style JPEG.

#include "tiff2pdf.h"

#include <cstring>

bool t2p_read_input(TIFF *input, uint64_t offset, void *data, size_t size)
{
    // Uses the handle's own seek and read procedures to get the file's bytes as stored. It fails
    // if either procedure is missing, the seek lands elsewhere, or the read is short.
    thandle_t handle = TIFFClientdata(input);
    TIFFSeekProc seek = TIFFGetSeekProc(input);
    TIFFReadWriteProc read = TIFFGetReadProc(input);
    return seek && read && seek(handle, toff_t(offset), SEEK_SET) == offset &&
           read(handle, data, tmsize_t(size)) == tmsize_t(size);
}

namespace
{

// Sizes 2 and 4 read that many bytes; any other size reads 8. Bytes are swapped when the file's
// byte order differs from the host's.
uint64_t t2p_unpack(const uint8_t *p, size_t size, bool swapped)
{
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    switch (size) {
    case 2:
        memcpy(&v16, p, 2);
        if (swapped)
            TIFFSwabShort(&v16);
        return v16;
    case 4:
        memcpy(&v32, p, 4);
        if (swapped)
            TIFFSwabLong(&v32);
        return v32;
    default:
        memcpy(&v64, p, 8);
        if (swapped)
            TIFFSwabLong8(&v64);
        return v64;
    }
}

// Size 0 for any other type makes t2p_read_directory_entry reject the entry.
size_t t2p_type_size(uint16_t type)
{
    switch (type) {
    case TIFF_SHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_IFD:
        return 4;
    case TIFF_LONG8:
    case TIFF_IFD8:
        return 8;
    default:
        return 0;
    }
}

} // namespace

bool t2p_read_directory_entry(TIFF *input, uint16_t tag, size_t maxcount,
                              std::vector<uint64_t> &values)
{
    const bool big = TIFFIsBigTIFF(input), swapped = TIFFIsByteSwapped(input);
    // A classic TIFF entry is 12 bytes (tag, type, 4-byte count, 4-byte value field) after a
    // 2-byte entry count. A BigTIFF entry is 20 bytes with 8-byte count and field after an 8-byte
    // entry count.
    const size_t entrysize = big ? 20 : 12, countsize = big ? 8 : 2, fieldsize = big ? 8 : 4;
    const uint64_t directory = TIFFCurrentDirOffset(input);
    uint8_t countbytes[8];
    if (!t2p_read_input(input, directory, countbytes, countsize))
        return false;
    const uint64_t count = t2p_unpack(countbytes, countsize, swapped);
    // A zero or over-65535 entry count is refused, so at most 65535 entries are read in one go.
    if (count == 0 || count > 65535)
        return false;
    std::vector<uint8_t> entries(size_t(count) * entrysize);
    if (!t2p_read_input(input, directory + countsize, entries.data(), entries.size()))
        return false;
    // The first entry with the tag decides the result: a wrong type or count fails at once instead
    // of searching on.
    for (size_t i = 0; i < count; i++) {
        const uint8_t *e = entries.data() + i * entrysize;
        if (t2p_unpack(e, 2, swapped) != tag)
            continue;
        const size_t size = t2p_type_size(uint16_t(t2p_unpack(e + 2, 2, swapped)));
        const uint64_t n = t2p_unpack(e + 4, fieldsize, swapped);
        if (size == 0 || n == 0 || n > maxcount)
            return false;
        std::vector<uint8_t> bytes(size_t(n) * size);
        // Values that fit in the value field are stored there in place. Example: in classic TIFF,
        // two SHORTs (4 bytes) are inline, while three (6 bytes) are read from the offset held in
        // the field.
        if (bytes.size() <= fieldsize)
            memcpy(bytes.data(), e + 4 + fieldsize, bytes.size());
        else if (!t2p_read_input(input, t2p_unpack(e + 4 + fieldsize, fieldsize, swapped),
                                 bytes.data(), bytes.size()))
            return false;
        // values is changed only here, after every read succeeded, so any false leaves it as it
        // was.
        values.resize(size_t(n));
        for (size_t v = 0; v < n; v++)
            values[v] = t2p_unpack(bytes.data() + v * size, size, swapped);
        return true;
    }
    // The tag is not in the current directory.
    return false;
}
