#pragma once
// Description of one option of a simulated scanner: descriptor fields, default and activity rule.

#include <sane/sane.h>

#include <functional>
#include <string>
#include <vector>

namespace sim
{

class SimOptionValues;

struct SimOptionDef {
    std::string name;
    std::string title;
    std::string desc;
    SANE_Value_Type type = SANE_TYPE_INT;
    SANE_Unit unit = SANE_UNIT_NONE;
    SANE_Int size = sizeof(SANE_Word);
    SANE_Int cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    SANE_Constraint_Type constraint = SANE_CONSTRAINT_NONE;
    SANE_Range range{0, 0, 0};
    std::vector<SANE_Word> words;        // word list values, without the leading count
    std::vector<std::string> strings;    // string list values
    std::string defaultText;             // default of string options
    std::vector<SANE_Word> defaultWords; // default of word options (one per element)
    // Whether the option is active for the current values; empty means always active.
    std::function<bool(const SimOptionValues &)> active;
    // Whether setting this option changes the scan parameters.
    bool affectsParams = false;
};

} // namespace sim
