#pragma once
// Decodes the strips of the current image of a TIFF on threads of their own and hands them
// over in order, a few strips ahead of the consumer, so that decoding and encoding the
// strips before run side by side while memory stays at a few strips.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <tiffio.h>
#include <vector>

class StripReader
{
public:
    // One decoded strip: its index, its rows, and whether it decoded at all.
    struct Strip {
        uint32_t index = 0;
        bool ok = false;
        std::vector<uint8_t> data;
    };

    // Starts reading every strip of the current image. Each handle is positioned on that
    // image of the same file and decodes a share of the strips; nothing else may use the
    // handles until the reader is destroyed.
    explicit StripReader(const std::vector<TIFF *> &handles);
    ~StripReader();
    StripReader(const StripReader &) = delete;
    StripReader &operator=(const StripReader &) = delete;

    // Waits for the next strip; false once every strip was handed over or one failed.
    bool next(Strip &strip);

private:
    void run(TIFF *in, uint32_t first, uint32_t step);
    // Asks the threads to stop and waits for them.
    void stopAll();

    static const uint32_t Ahead = 8;
    uint32_t count_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint32_t, Strip> ready_;
    uint32_t wanted_ = 0;  // the strip the consumer takes next
    unsigned running_ = 0; // threads still reading
    bool stop_ = false;    // the consumer is gone
    bool lost_ = false;    // a decoded strip could not be stored
    std::vector<std::thread> threads_;
};
