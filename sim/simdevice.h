#pragma once
// One open simulated scanner: its options, its feeder and the page being delivered.

#include "simbehaviour.h"
#include "simfamily.h"
#include "simoptionset.h"
#include "simpage.h"

#include <sane/sane.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace sim
{

class SimDevice
{
public:
    SimDevice(SimFamily family, std::string name, const SimBehaviour &behaviour);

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
    std::vector<uint8_t> row_;
    int rowIndex_ = 0;
    size_t rowOffset_ = 0;
    long long delivered_ = 0, total_ = 0, failAt_ = -1;
    double pageSeconds_ = 0;
    std::chrono::steady_clock::time_point pageStart_;
};

} // namespace sim
