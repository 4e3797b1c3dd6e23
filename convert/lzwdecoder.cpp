#include "lzwdecoder.h"

#include <cstring>

namespace
{

const unsigned CodeClear = 256, CodeEoi = 257, CodeFirst = 258;
const unsigned BitsMin = 9, BitsMax = 12;

uint64_t fromBigEndian(uint64_t v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(v);
#else
    return v;
#endif
}

// Reads codes most significant bit first.
class BitReader
{
public:
    BitReader(const uint8_t *in, size_t size) : in_(in), end_(in + size) {}
    // False when the data ends before the code does.
    bool read(unsigned bits, unsigned &code)
    {
        if (count_ < bits) {
            if (end_ - in_ >= 8) {
                // As many whole bytes as the buffer takes, in one load.
                uint64_t next;
                std::memcpy(&next, in_, 8);
                next = fromBigEndian(next);
                const unsigned n = (63 - count_) / 8;
                data_ = (data_ << (8 * n)) | (next >> (64 - 8 * n));
                in_ += n;
                count_ += 8 * n;
            } else {
                while (count_ <= 56 && in_ < end_) {
                    data_ = (data_ << 8) | *in_++;
                    count_ += 8;
                }
                if (count_ < bits)
                    return false;
            }
        }
        count_ -= bits;
        code = unsigned(data_ >> count_) & ((1u << bits) - 1);
        return true;
    }

private:
    const uint8_t *in_;
    const uint8_t *end_;
    uint64_t data_ = 0;
    unsigned count_ = 0;
};

// Where the string of a code lies in the output.
struct Entry {
    uint32_t offset;
    uint32_t length;
};

} // namespace

bool LzwDecoder::decode(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize)
{
    // The first code is a clear code; the other variant writes it least significant bit first.
    if (inSize < 2 || in[0] != 0x80 || outSize > UINT32_MAX)
        return false;
    static_assert(sizeof(Entry) == 8, "compact table");
    Entry table[1u << BitsMax];
    BitReader reader(in, inSize);
    // The code width grows one code early, and stops at its maximum.
    const auto widthLimit = [](unsigned bits) {
        return bits < BitsMax ? (1u << bits) - 1 : 1u << BitsMax;
    };
    unsigned nbits = BitsMin, limit = widthLimit(BitsMin), freeEnt = CodeFirst, code = 0;
    size_t pos = 0, previousStart = 0, previousLength = 0;
    for (;;) {
        if (!reader.read(nbits, code))
            return false;
        size_t length = 1;
        if (code == CodeEoi) {
            break;
        } else if (code == CodeClear) {
            nbits = BitsMin;
            limit = widthLimit(BitsMin);
            freeEnt = CodeFirst;
            // A literal starts the new table; it adds no string.
            if (!reader.read(nbits, code))
                return false;
            if (code == CodeEoi)
                break;
            if (code >= 256 || pos >= outSize)
                return false;
            out[pos] = uint8_t(code);
            previousStart = pos++;
            previousLength = 1;
            continue;
        } else if (code < 256) {
            if (pos >= outSize)
                return false;
            out[pos] = uint8_t(code);
        } else if (code > freeEnt) {
            return false;
        } else {
            // A code not yet in the table is the previous string and its own first byte;
            // copying forward from the previous string makes exactly that.
            const Entry e = code < freeEnt
                                ? table[code]
                                : Entry{uint32_t(previousStart), uint32_t(previousLength + 1)};
            length = e.length;
            if (length > outSize - pos)
                return false;
            const uint8_t *from = out + e.offset;
            uint8_t *to = out + pos;
            if (pos - e.offset >= 16 && outSize - pos >= length + 16) {
                // Whole 16-byte blocks: the few bytes beyond the string are written over
                // by the strings that follow.
                for (size_t i = 0; i < length; i += 16)
                    std::memcpy(to + i, from + i, 16);
            } else {
                for (size_t i = 0; i < length; i++)
                    to[i] = from[i];
            }
        }
        if (freeEnt >= (1u << BitsMax))
            return false;
        table[freeEnt++] = Entry{uint32_t(previousStart), uint32_t(previousLength + 1)};
        if (freeEnt >= limit)
            limit = widthLimit(++nbits);
        previousStart = pos;
        previousLength = length;
        pos += length;
    }
    return pos == outSize;
}
