#pragma once
// Read access to the current option values, as the activity rules see them.

#include <string>

namespace sim
{

class SimOptionValues
{
public:
    virtual ~SimOptionValues() = default;
    // Current value of a string option, or "" when there is no such string option.
    virtual std::string text(const std::string &name) const = 0;
};

} // namespace sim
