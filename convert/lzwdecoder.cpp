#include "lzwdecoder.h"

#include <cstring>

namespace
{

const unsigned CodeClear = 256, CodeEoi = 257, CodeFirst = 258;
const unsigned BitsMin = 9, BitsMax = 12;

// Reads codes most significant bit first.
class BitReader
{
public:
    BitReader(const uint8_t *in, size_t size) : in_(in), end_(in + size) {}
    // False when the data ends before the code does.
    bool read(unsigned bits, unsigned &code)
    {
        if (count_ < bits) {
            while (count_ <= 56 && in_ < end_) {
                data_ = (data_ << 8) | *in_++;
                count_ += 8;
            }
            if (count_ < bits)
                return false;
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
    // The other variant starts with a clear code written least significant bit first.
    if (inSize < 2 || in[0] != 0x80 || outSize > UINT32_MAX)
        return false;
    static_assert(sizeof(Entry) == 8, "compact table");
    Entry table[1u << BitsMax];
    BitReader reader(in, inSize);
    unsigned nbits = BitsMin, freeEnt = CodeFirst, code = 0;
    bool havePrevious = false;
    size_t pos = 0, previousStart = 0, previousLength = 0;
    for (;;) {
        if (!reader.read(nbits, code))
            return false;
        if (code == CodeEoi)
            break;
        if (code == CodeClear) {
            nbits = BitsMin;
            freeEnt = CodeFirst;
            havePrevious = false;
            continue;
        }
        const size_t start = pos;
        size_t length = 1;
        if (code < 256) {
            if (pos >= outSize)
                return false;
            out[pos] = uint8_t(code);
        } else if (!havePrevious || code > freeEnt) {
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
        if (havePrevious) {
            if (freeEnt >= (1u << BitsMax))
                return false;
            table[freeEnt++] = Entry{uint32_t(previousStart), uint32_t(previousLength + 1)};
            if (freeEnt >= (1u << nbits) - 1 && nbits < BitsMax)
                nbits++;
        }
        pos += length;
        previousStart = start;
        previousLength = length;
        havePrevious = true;
    }
    return pos == outSize;
}
