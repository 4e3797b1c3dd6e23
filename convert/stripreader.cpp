#include "stripreader.h"

#include "lzwdecoder.h"

#include <algorithm>
#include <new>

namespace
{

// Whether strips of the current image can go through our own LZW decoder: the usual LZW,
// no predictor, bytes in file order that need no swapping.
bool ownLzw(TIFF *in)
{
    uint16_t compression = 0, predictor = PREDICTOR_NONE, fillorder = FILLORDER_MSB2LSB, bits = 0;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fillorder);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    return compression == COMPRESSION_LZW && predictor == PREDICTOR_NONE &&
           fillorder == FILLORDER_MSB2LSB && bits <= 8;
}

// Decodes strip s with our LZW decoder; false leaves the strip to libtiff.
bool readLzwStrip(TIFF *in, uint32_t s, std::vector<uint8_t> &raw, std::vector<uint8_t> &out)
{
    const uint64_t count = TIFFGetStrileByteCount(in, s);
    // More than twice the decoded size cannot be a strip our decoder would accept.
    if (count == 0 || count > 2 * uint64_t(out.size()) + 64)
        return false;
    raw.resize(size_t(count));
    return TIFFReadRawStrip(in, s, raw.data(), tmsize_t(count)) == tmsize_t(count) &&
           LzwDecoder::decode(raw.data(), raw.size(), out.data(), out.size());
}

} // namespace

StripReader::StripReader(const std::vector<TIFF *> &handles)
    : count_(TIFFNumberOfStrips(handles.front())), running_(unsigned(handles.size()))
{
    const uint32_t step = uint32_t(handles.size());
    try {
        for (uint32_t i = 0; i < step; i++)
            threads_.emplace_back(&StripReader::run, this, handles[i], i, step);
    } catch (...) {
        // Threads already started must end before the reader goes away.
        stopAll();
        throw;
    }
}

StripReader::~StripReader()
{
    stopAll();
}

void StripReader::stopAll()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
    threads_.clear();
}

// Decodes strips first, first + step, ... each once the consumer is near enough to it.
void StripReader::run(TIFF *in, uint32_t first, uint32_t step)
{
    uint32_t length = 0, rowsPerStrip = 0;
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, length));
    const bool lzw = ownLzw(in);
    std::vector<uint8_t> raw;
    for (uint32_t s = first; s < count_; s += step) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || s < wanted_ + Ahead; });
            if (stop_)
                break;
        }
        Strip strip;
        strip.index = s;
        const uint64_t top = uint64_t(s) * rowsPerStrip;
        const uint32_t rows =
            top < length ? uint32_t(std::min<uint64_t>(rowsPerStrip, length - top)) : 0;
        const tmsize_t size = TIFFVStripSize(in, rows);
        // An exception would end the process from this thread: a strip that cannot be
        // allocated is a strip that failed.
        try {
            if (size > 0) {
                strip.data.resize(size_t(size));
                strip.ok = (lzw && readLzwStrip(in, s, raw, strip.data)) ||
                           TIFFReadEncodedStrip(in, s, strip.data.data(), size) != -1;
            }
        } catch (const std::bad_alloc &) {
            strip.ok = false;
            strip.data = std::vector<uint8_t>();
        }
        // Nothing after a strip that failed is of use.
        const bool failed = !strip.ok;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                ready_.emplace(s, std::move(strip));
            } catch (const std::bad_alloc &) {
                lost_ = true;
            }
        }
        changed_.notify_all();
        if (failed)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_--;
    }
    changed_.notify_all();
}

bool StripReader::next(Strip &strip)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0 || lost_ || ready_.count(wanted_) != 0; });
    const auto found = ready_.find(wanted_);
    if (found == ready_.end()) {
        // A strip that could not be handed over is one that failed.
        if (!lost_)
            return false;
        strip = Strip();
        strip.index = wanted_;
        return true;
    }
    strip = std::move(found->second);
    ready_.erase(found);
    wanted_++;
    lock.unlock();
    changed_.notify_all();
    return true;
}
