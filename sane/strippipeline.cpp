#include "strippipeline.h"

#include <cstring>

StripPipeline::StripPipeline(StripDeflater::Method method, size_t rowBytes, Sink sink)
    : rowBytes(rowBytes), sink(std::move(sink)), own(method), helper(method)
{
    const size_t bound = own.bound(rowBytes);
    for (Slot &slot : slots) {
        slot.row.resize(rowBytes);
        slot.strip.reserve(bound);
    }
    worker = std::thread(&StripPipeline::work, this);
}

StripPipeline::~StripPipeline()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    worker.join();
}

// The oldest row nobody compresses yet; marks it Busy for the taker.
bool StripPipeline::takeWaiting(uint64_t &sequence)
{
    for (uint64_t s = written; s < queued; ++s) {
        if (at(s).state == Waiting) {
            at(s).state = Busy;
            sequence = s;
            return true;
        }
    }
    return false;
}

// Compresses a row taken Busy, with the lock released meanwhile.
void StripPipeline::compress(std::unique_lock<std::mutex> &lock, uint64_t sequence,
                             StripDeflater &with)
{
    Slot &slot = at(sequence);
    lock.unlock();
    const bool ok = with.compress(slot.row.data(), rowBytes, slot.strip);
    lock.lock();
    slot.state = ok ? Done : Failed;
    changed.notify_all();
}

void StripPipeline::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Rows left when the page ends early are of no use any more.
        if (stop)
            return;
        uint64_t sequence;
        if (takeWaiting(sequence))
            compress(lock, sequence, helper);
        else
            changed.wait(lock);
    }
}

// Hands the finished strips at the front to the sink in order. With untilRoom, goes on until
// a slot is free, compressing waiting rows on this thread instead of idling; otherwise stops
// at the first strip not finished.
int StripPipeline::writeFront(std::unique_lock<std::mutex> &lock, bool untilRoom)
{
    while (written < queued && status == 0) {
        Slot &front = at(written);
        if (front.state == Done || front.state == Failed) {
            bool ok = front.state == Done;
            if (ok) {
                lock.unlock();
                ok = sink(front.strip.data(), front.strip.size());
                lock.lock();
            }
            if (!ok)
                status = 11;
            front.state = Empty;
            ++written;
            continue;
        }
        if (!untilRoom || queued - written < kSlots)
            break;
        uint64_t sequence;
        if (takeWaiting(sequence))
            compress(lock, sequence, own);
        else
            changed.wait(lock);
    }
    return status;
}

int StripPipeline::put(const uint8_t *row)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (int st = writeFront(lock, true))
        return st;
    Slot &slot = at(queued);
    // An Empty slot belongs to this thread alone: filled without the lock.
    lock.unlock();
    memcpy(slot.row.data(), row, rowBytes);
    lock.lock();
    slot.state = Waiting;
    ++queued;
    changed.notify_all();
    return writeFront(lock, false);
}

int StripPipeline::finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (written < queued && status == 0) {
        writeFront(lock, false);
        if (written == queued || status != 0)
            break;
        uint64_t sequence;
        if (takeWaiting(sequence))
            compress(lock, sequence, own);
        else if (at(written).state == Busy)
            changed.wait(lock);
    }
    return status;
}
