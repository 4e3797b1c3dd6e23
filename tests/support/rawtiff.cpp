/*
 * Builds a single-directory TIFF file in memory. append() lays raw data out after the 8-byte
 * header at even offsets. The entry setters keep each tag's type, count and packed value in a
 * tag-ordered map. bytes() writes the directory after the data, places any values longer than four
 * bytes after the directory, and patches the header's offset field to point at the directory.
 */
#include "rawtiff.h"

namespace
{

void put16(QByteArray &out, uint16_t v)
{
    // The low byte is written first, which matches the file's little-endian byte order.
    out.append(char(v & 0xff)).append(char(v >> 8));
}

void put32(QByteArray &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.append(char((v >> (8 * i)) & 0xff));
}

} // namespace

RawTiff::RawTiff() : data_("II*\0\0\0\0\0", 8) {}

uint32_t RawTiff::append(const QByteArray &bytes)
{
    // Every returned offset is even: a 5-byte block at offset 8 makes the next block start at 14.
    if (data_.size() % 2)
        data_.append('\0');
    const uint32_t offset = uint32_t(data_.size());
    data_.append(bytes);
    return offset;
}

void RawTiff::shorts(uint16_t tag, const std::vector<uint16_t> &values)
{
    Entry e{3, uint32_t(values.size()), {}};
    for (uint16_t v : values)
        put16(e.value, v);
    entries_[tag] = e;
}

void RawTiff::longs(uint16_t tag, const std::vector<uint32_t> &values)
{
    Entry e{4, uint32_t(values.size()), {}};
    for (uint32_t v : values)
        put32(e.value, v);
    entries_[tag] = e;
}

void RawTiff::rational(uint16_t tag, uint32_t numerator, uint32_t denominator)
{
    Entry e{5, 1, {}};
    put32(e.value, numerator);
    put32(e.value, denominator);
    entries_[tag] = e;
}

QByteArray RawTiff::bytes() const
{
    QByteArray out = data_;
    if (out.size() % 2)
        out.append('\0');
    const uint32_t ifd = uint32_t(out.size());
    // The directory takes a 2-byte count, 12 bytes per entry and a 4-byte next-directory offset. A
    // directory at 100 with 3 entries puts its outside values from 142.
    uint32_t external = ifd + 2 + 12 * uint32_t(entries_.size()) + 4;
    QByteArray values;
    put16(out, uint16_t(entries_.size()));
    for (const auto &[tag, e] : entries_) {
        put16(out, tag);
        put16(out, e.type);
        put32(out, e.count);
        // A value of up to four bytes sits in the entry itself, padded with zeros.
        if (e.value.size() <= 4) {
            out.append(e.value.leftJustified(4, '\0'));
        } else {
            put32(out, external + uint32_t(values.size()));
            values.append(e.value);
            if (values.size() % 2)
                values.append('\0');
        }
    }
    // A next-directory offset of zero means the file has one directory.
    put32(out, 0);
    out.append(values);
    for (int i = 0; i < 4; i++)
        out[4 + i] = char((ifd >> (8 * i)) & 0xff);
    return out;
}
