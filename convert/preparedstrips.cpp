#include "preparedstrips.h"

#include "lzwencoder.h"

#include <libdeflate.h>

#include <cstring>

namespace
{
// Complete pages kept for the document at most: pages that nobody takes (the document could
// not be begun) do not pile up.
constexpr size_t keptPages = 1;
// Strips that may wait for the worker (about 4 MB of 300-dpi colour rows).
constexpr int maxWaiting = 32;

uint32_t crcOf(const uint8_t *rows, size_t size)
{
    return libdeflate_crc32(0, rows, size);
}

uint32_t adlerOf(const uint8_t *rows, size_t size)
{
    return libdeflate_adler32(1, rows, size);
}
} // namespace

bool PreparedStrips::take(uint32_t index, const uint8_t *rows, size_t size,
                          std::vector<uint8_t> &encoded)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (index >= strips.size() || strips[index].size != size || strips[index].encoded.empty())
        return false;
    Strip &strip = strips[index];
    lock.unlock();
    // Elements of a deque stay in place as more are appended, and a strip is added once:
    // its fields no longer change.
    if (strip.crc != crcOf(rows, size) || strip.adler != adlerOf(rows, size))
        return false;
    lock.lock();
    encoded = std::move(strip.encoded);
    strip.encoded = std::vector<uint8_t>();
    ++takenCount;
    return true;
}

void PreparedStrips::add(uint32_t index, const uint8_t *rows, size_t size,
                         std::vector<uint8_t> encoded)
{
    Strip strip;
    strip.size = size;
    strip.crc = crcOf(rows, size);
    strip.adler = adlerOf(rows, size);
    strip.encoded = std::move(encoded);
    // The coder's buffer is sized for data that does not shrink; a page's strips are kept
    // until it is merged, at their own size.
    strip.encoded.shrink_to_fit();
    std::lock_guard<std::mutex> lock(mutex);
    if (strips.size() <= index)
        strips.resize(size_t(index) + 1);
    strips[index] = std::move(strip);
}

StripPreparer::~StripPreparer()
{
    queue.wait();
}

void StripPreparer::pageBegun(int depth)
{
    current = depth == 8 ? std::make_shared<PreparedStrips>() : nullptr;
    pending.clear();
    rowSize = 0;
    rowsPending = 0;
    nextStrip = 0;
    usable = current != nullptr;
}

void StripPreparer::row(const uint8_t *data, size_t size)
{
    if (!usable)
        return;
    if (rowSize == 0)
        rowSize = size;
    if (size != rowSize || size == 0) {
        // Rows of changing length are not what the merge reads back: nothing is prepared.
        usable = false;
        current.reset();
        return;
    }
    try {
        pending.insert(pending.end(), data, data + size);
    } catch (const std::bad_alloc &) {
        usable = false;
        current.reset();
        return;
    }
    if (++rowsPending == stripRows)
        postStrip();
}

void StripPreparer::postStrip()
{
    if (rowsPending == 0)
        return;
    const uint32_t index = nextStrip++;
    rowsPending = 0;
    if (waiting.load() >= maxWaiting) {
        // The worker is behind (the processor is busy): this strip is compressed here rather
        // than held in memory.
        try {
            std::vector<uint8_t> encoded;
            LzwEncoder::encode(pending.data(), pending.size(), encoded);
            current->add(index, pending.data(), pending.size(), std::move(encoded));
        } catch (const std::bad_alloc &) {
            // The merge compresses this strip itself.
        }
        pending.clear();
        return;
    }
    auto rows = std::make_shared<std::vector<uint8_t>>(std::move(pending));
    pending = std::vector<uint8_t>();
    pending.reserve(rows->size());
    std::shared_ptr<PreparedStrips> page = current;
    ++waiting;
    queue.post([this, page, rows, index] {
        try {
            std::vector<uint8_t> encoded;
            LzwEncoder::encode(rows->data(), rows->size(), encoded);
            page->add(index, rows->data(), rows->size(), std::move(encoded));
        } catch (const std::bad_alloc &) {
            // The merge compresses this strip itself.
        }
        --waiting;
    });
}

void StripPreparer::pageEnded(bool finished)
{
    if (!usable || !finished) {
        current.reset();
        usable = false;
        return;
    }
    postStrip();
    std::shared_ptr<PreparedStrips> page = std::move(current);
    usable = false;
    std::lock_guard<std::mutex> lock(mutex);
    complete.push_back(std::move(page));
    while (complete.size() > keptPages)
        complete.pop_front();
}

std::shared_ptr<PreparedStrips> StripPreparer::takePage()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (complete.empty())
        return nullptr;
    std::shared_ptr<PreparedStrips> page = std::move(complete.front());
    complete.pop_front();
    return page;
}
