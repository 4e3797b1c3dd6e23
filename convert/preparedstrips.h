#pragma once
// Strips of a page compressed ahead of time, while the page is still being scanned, so that
// merging the page into a document once its file is complete costs little more than reading
// it. Each prepared strip keeps two checksums of the rows it was made from; the merge reads
// the page file's rows as always and takes a prepared strip only when the rows it read have
// the same length and checksums, so the document is the same to the byte either way.

#include "serialqueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The strips prepared for one page, in strip order. Filled on a worker while the page is
// scanned; read by the merge. Safe from any thread.
class PreparedStrips
{
public:
    // The compressed strip for strip index, when it was prepared from exactly these rows.
    // The bytes are handed over: a strip is taken once.
    bool take(uint32_t index, const uint8_t *rows, size_t size, std::vector<uint8_t> &encoded);

    // Strips taken by a merge so far.
    int taken() const { return takenCount.load(); }

    // Worker: the strip at index, made from rows.
    void add(uint32_t index, const uint8_t *rows, size_t size, std::vector<uint8_t> encoded);

private:
    struct Strip {
        size_t size = 0;
        uint32_t crc = 0;
        uint32_t adler = 0;
        std::vector<uint8_t> encoded;
    };

    std::atomic<int> takenCount{0};
    std::mutex mutex;
    std::deque<Strip> strips; // guarded by mutex; a strip never prepared stays empty
};

// Collects the rows of the pages being scanned into strips of the merge's height and
// compresses each strip with the merge's LZW coder on the worker pool as soon as it is full.
// Memory stays small: a strip that finds too many others waiting for the worker is compressed
// on the scanning thread, and at most one complete page waits to be taken.
// Rows and page ends come from the scanning thread; finished pages are taken, oldest first,
// by whoever hands the pages to the document. Only 8-bit pages are prepared (the merge
// compresses others differently); a page that ended unfinished is forgotten.
class StripPreparer
{
public:
    // Rows per strip of the merged document.
    static constexpr uint32_t stripRows = 16;

    StripPreparer() = default;
    // Waits for the strips being compressed.
    ~StripPreparer();
    StripPreparer(const StripPreparer &) = delete;
    StripPreparer &operator=(const StripPreparer &) = delete;

    // Scanning thread.
    void pageBegun(int depth);
    void row(const uint8_t *data, size_t size);
    void pageEnded(bool complete);

    // The strips of the oldest complete page not yet taken; nullptr when there is none.
    std::shared_ptr<PreparedStrips> takePage();
    // Returns once every strip of the pages so far is compressed.
    void wait() { queue.wait(); }

private:
    void postStrip();

    // Scanning thread only.
    std::shared_ptr<PreparedStrips> current;
    std::vector<uint8_t> pending; // rows of the strip being filled
    size_t rowSize = 0;
    uint32_t rowsPending = 0;
    uint32_t nextStrip = 0;
    bool usable = false;

    std::atomic<int> waiting{0}; // strips posted and not yet compressed
    std::mutex mutex;
    std::deque<std::shared_ptr<PreparedStrips>> complete; // guarded by mutex
    SerialQueue queue; // last: waited for before the rest goes
};
