#pragma once
// One open simulated scanner: its options, its feeder and the page being delivered.

#include "simbehaviour.h"
#include "simfamily.h"
#include "simoptionset.h"
#include "simpage.h"

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim
{

class SimDevice
{
public:
    SimDevice(SimFamily family, std::string name, const SimBehaviour &behaviour);
    ~SimDevice();
    SimDevice(const SimDevice &) = delete;
    SimDevice &operator=(const SimDevice &) = delete;

    const SANE_Option_Descriptor *descriptor(SANE_Int n) const { return options_.descriptor(n); }
    SANE_Status control(SANE_Int n, SANE_Action action, void *value, SANE_Int *info);
    SANE_Status parameters(SANE_Parameters *params) const;
    SANE_Status start();
    SANE_Status read(SANE_Byte *data, SANE_Int maxLength, SANE_Int *length);
    // Safe from another thread while a read waits: only raises a flag the reader checks.
    void cancel() { cancelled_ = true; }

private:
    enum class State { Idle, Scanning, Done };
    SANE_Status pageFormat(SimPageFormat &format) const;
    SANE_Status feedSheet(const SimBehaviour &b);
    // Waits until `bytes` more may be delivered at the configured speed; false when cancelled.
    bool pace(long long bytes);
    // The page is drawn by its own thread, as a scanner's hardware works beside its host, into
    // pageData_; reads hand out the rows drawn so far.
    void render();
    void stopRendering();
    // Waits until `bytes` more are drawn or a good share of them is; the bytes now readable.
    long long awaitRows(long long bytes);

    SimFamily family_;
    std::string name_;
    SimOptionSet options_;
    std::string record_;
    int recordOrder_ = 0;

    int loadedSheets_;
    int remaining_;
    bool backPending_ = false;
    int pagesStarted_ = 0;

    std::atomic<bool> cancelled_{false};
    State state_ = State::Idle;
    SimPageFormat format_;
    std::unique_ptr<SimPage> page_;
    std::unique_ptr<uint8_t[]> pageData_;
    size_t pageCapacity_ = 0;
    size_t rowBytes_ = 0;
    std::thread renderer_;
    std::atomic<bool> stopRender_{false};
    std::mutex renderMutex_;
    std::condition_variable rendered_;
    long long renderedBytes_ = 0; // guarded by renderMutex_
    long long delivered_ = 0, total_ = 0, failAt_ = -1;
    double pageSeconds_ = 0;
    std::chrono::steady_clock::time_point pageStart_;
};

} // namespace sim
