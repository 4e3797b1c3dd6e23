#include "lzwencoder.h"

#include <cstring>
#include <memory>

namespace
{

const unsigned CodeClear = 256, CodeEoi = 257, CodeFirst = 258;
const unsigned BitsMin = 9, BitsMax = 12;
const unsigned CodeLimit = (1u << BitsMax) - 2; // a table reaching this many codes starts over
const long CheckGap = 10000;                    // input bytes between compression-ratio checks

// String table: open addressing over (prefix code, next byte) keys. An entry holds the
// 20-bit key above the 12-bit code; a free slot is all ones, which no entry can be.
class StringTable
{
public:
    static const unsigned Bits = 14;
    static const uint32_t Empty = 0xffffffffu;

    StringTable() { clear(); }
    void clear() { std::memset(slots_, 0xff, sizeof slots_); }

    // The slot that holds key, or the free slot where it belongs.
    uint32_t *find(uint32_t key)
    {
        uint32_t h = (key * 2654435761u) >> (32 - Bits);
        for (;;) {
            uint32_t *slot = &slots_[h];
            if ((*slot >> 12) == key || *slot == Empty)
                return slot;
            h = (h + 1) & ((1u << Bits) - 1);
        }
    }

private:
    uint32_t slots_[1u << Bits];
};

// Packs codes most significant bit first into a buffer that grows when it must.
class BitWriter
{
public:
    explicit BitWriter(std::vector<uint8_t> &out) : out_(out) {}
    void put(unsigned code, unsigned bits)
    {
        if (out_.size() - pos_ < 8)
            out_.resize(out_.size() * 2 + 64);
        data_ = (data_ << bits) | code;
        count_ += bits;
        while (count_ >= 8) {
            count_ -= 8;
            out_[pos_++] = uint8_t(data_ >> count_);
        }
    }
    // Writes the last partial byte, zero-padded, and trims the buffer to the data.
    void finish()
    {
        if (count_ > 0)
            put(0, 8 - count_);
        out_.resize(pos_);
    }

private:
    std::vector<uint8_t> &out_;
    size_t pos_ = 0;
    uint64_t data_ = 0;
    unsigned count_ = 0;
};

} // namespace

void LzwEncoder::encode(const uint8_t *data, size_t size, std::vector<uint8_t> &out)
{
    // Scanned pages shrink to well under half; the buffer grows for data that does not.
    out.resize(size / 2 + 64);
    BitWriter writer(out);
    auto table = std::make_unique<StringTable>();
    unsigned nbits = BitsMin, maxcode = (1u << BitsMin) - 1, freeEnt = CodeFirst;
    long incount = 0, outcount = 0, checkpoint = CheckGap, ratio = 0;
    const auto put = [&](unsigned code) {
        writer.put(code, nbits);
        outcount += nbits;
    };
    // Emits a clear code at the current width and starts a fresh table.
    const auto restart = [&] {
        table->clear();
        ratio = 0;
        incount = 0;
        outcount = 0;
        freeEnt = CodeFirst;
        put(CodeClear);
        nbits = BitsMin;
        maxcode = (1u << BitsMin) - 1;
    };
    if (size > 0) {
        put(CodeClear);
        unsigned ent = data[0];
        incount = 1;
        for (size_t i = 1; i < size; i++) {
            const unsigned c = data[i];
            incount++;
            const uint32_t key = (ent << 8) | c;
            uint32_t *slot = table->find(key);
            if (*slot != StringTable::Empty) {
                ent = *slot & 0xfff;
                continue;
            }
            put(ent);
            ent = c;
            *slot = (key << 12) | freeEnt;
            freeEnt++;
            if (freeEnt == CodeLimit) {
                restart();
            } else if (freeEnt > maxcode) {
                nbits++;
                maxcode = (1u << nbits) - 1;
            } else if (incount >= checkpoint) {
                // Start over when the compression ratio (24.8 fixed point) stops improving.
                checkpoint = incount + CheckGap;
                long rat;
                if (incount > 0x007fffff) {
                    rat = outcount >> 8;
                    rat = rat == 0 ? 0x7fffffff : incount / rat;
                } else {
                    rat = (incount << 8) / outcount;
                }
                if (rat <= ratio)
                    restart();
                else
                    ratio = rat;
            }
        }
        put(ent);
        freeEnt++;
        if (freeEnt == CodeLimit) {
            put(CodeClear);
            nbits = BitsMin;
        } else if (freeEnt > maxcode) {
            nbits++;
        }
    }
    put(CodeEoi);
    writer.finish();
}
