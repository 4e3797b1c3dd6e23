/*
 * Implements the SANE backend entry points for one simulated family, reading the family's
 * behaviour file again at each listing and each open. getDevices rebuilds three vectors that back
 * the list it returns. open creates a SimDevice owned by open_ and gives out its address as the
 * handle, which close and device then match against.
 */
#include "simbackend.h"

#include <algorithm>

namespace sim
{

SANE_Status SimBackend::init(SANE_Int *versionCode)
{
    if (versionCode)
        *versionCode = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, 0, 1);
    return SANE_STATUS_GOOD;
}

void SimBackend::exit()
{
    open_.clear();
    list_.clear();
    entries_.clear();
    names_.clear();
}

SANE_Status SimBackend::getDevices(const SANE_Device ***list)
{
    if (!list)
        return SANE_STATUS_INVAL;
    const SimBehaviour b = loadBehaviour(familyName(family_));
    names_ = b.devices;
    entries_.clear();
    // Each entry's name points into names_ and each list slot into entries_, so the list stays
    // valid only until the next getDevices or exit.
    for (const std::string &name : names_)
        entries_.push_back({name.c_str(), "Orvane", familyModel(family_),
                            family_ == SimFamily::Vuvud ? "sheetfed scanner" : "flatbed scanner"});
    list_.clear();
    // The pointers are taken after entries_ is complete, so no later push_back can move what they
    // point to.
    for (const SANE_Device &d : entries_)
        list_.push_back(&d);
    // The null at the end marks the end of the list for the caller.
    list_.push_back(nullptr);
    *list = list_.data();
    return SANE_STATUS_GOOD;
}

SANE_Status SimBackend::open(SANE_String_Const name, SANE_Handle *handle)
{
    if (!handle)
        return SANE_STATUS_INVAL;
    *handle = nullptr;
    const SimBehaviour b = loadBehaviour(familyName(family_));
    // A null or empty name opens the first configured device.
    std::string wanted = name ? name : "";
    if (wanted.empty() && !b.devices.empty())
        wanted = b.devices.front();
    if (std::find(b.devices.begin(), b.devices.end(), wanted) == b.devices.end())
        return SANE_STATUS_INVAL;
    // Busy is reported only for a name that exists.
    if (b.busy)
        return SANE_STATUS_DEVICE_BUSY;
    open_.push_back(std::make_unique<SimDevice>(family_, wanted, b));
    *handle = open_.back().get();
    return SANE_STATUS_GOOD;
}

void SimBackend::close(SANE_Handle handle)
{
    // A handle this backend did not give out matches nothing and is ignored.
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [handle](const auto &d) { return d.get() == handle; }),
                open_.end());
}

SimDevice *SimBackend::device(SANE_Handle handle) const
{
    for (const auto &d : open_)
        if (d.get() == handle)
            return d.get();
    return nullptr;
}

} // namespace sim
