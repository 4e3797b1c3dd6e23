#pragma once
// Backend-wide state of one simulated family: the device list and the open devices.

#include "simdevice.h"
#include "simfamily.h"

#include <sane/sane.h>

#include <memory>
#include <string>
#include <vector>

namespace sim
{

class SimBackend
{
public:
    explicit SimBackend(SimFamily family) : family_(family) {}

    SANE_Status init(SANE_Int *versionCode);
    void exit();
    SANE_Status getDevices(const SANE_Device ***list);
    SANE_Status open(SANE_String_Const name, SANE_Handle *handle);
    void close(SANE_Handle handle);
    // The open device behind `handle`, or null for a handle this backend did not give out.
    SimDevice *device(SANE_Handle handle) const;

private:
    SimFamily family_;
    std::vector<std::string> names_; // storage behind the device list
    std::vector<SANE_Device> entries_;
    std::vector<const SANE_Device *> list_;
    std::vector<std::unique_ptr<SimDevice>> open_;
};

} // namespace sim
