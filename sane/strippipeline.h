#pragma once

#include "stripdeflate.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Compresses the rows of a page as independent Deflate strips on a worker thread while the
// caller goes on reading, and hands the results to a sink in row order on the caller's thread.
// At most kSlots rows are in flight; when they are all taken the caller compresses a waiting
// row itself rather than idle, so both cores work. Steps return a scan status: 0 good, 11 a
// strip could not be compressed or written.
class StripPipeline
{
public:
    // Writes one compressed strip; false when it could not be written.
    using Sink = std::function<bool(const uint8_t *data, size_t size)>;

    // Throws std::bad_alloc, or std::system_error when no thread can be started.
    StripPipeline(StripDeflater::Method method, size_t rowBytes, Sink sink);
    ~StripPipeline();
    StripPipeline(const StripPipeline &) = delete;
    StripPipeline &operator=(const StripPipeline &) = delete;

    // Queues one row of rowBytes bytes (copied).
    int put(const uint8_t *row);
    // Writes every queued row out; the pipeline takes no rows after.
    int finish();

private:
    enum State { Empty, Waiting, Busy, Done, Failed };
    struct Slot {
        State state = Empty;
        std::vector<uint8_t> row;
        std::vector<uint8_t> strip;
    };
    static const unsigned kSlots = 16;

    Slot &at(uint64_t sequence) { return slots[sequence % kSlots]; }
    bool takeWaiting(uint64_t &sequence);
    void compress(std::unique_lock<std::mutex> &lock, uint64_t sequence, StripDeflater &with);
    int writeFront(std::unique_lock<std::mutex> &lock, bool untilRoom);
    void work();

    const size_t rowBytes;
    Sink sink;
    StripDeflater own;    // the caller's thread
    StripDeflater helper; // the worker thread
    Slot slots[kSlots];

    // Guarded by mutex. The caller's thread alone moves queued (adding Waiting slots) and
    // written (emptying Done or Failed slots); either thread turns a Waiting slot Busy and then
    // Done or Failed; stop is set by the caller's thread when the worker is to end.
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t queued = 0;
    uint64_t written = 0;
    bool stop = false;
    int status = 0; // first failure, kept by the caller's thread

    std::thread worker; // last: started once everything above exists
};
