#pragma once
// The three simulated scanner families: their names and option tables.

#include "simoptiondef.h"

#include <string>
#include <vector>

namespace sim
{

enum class SimFamily { Dudiv, Vuvud, Kzmss };

// Backend name of a family ("dudiv", "vuvud", "kzmss").
const char *familyName(SimFamily family);

// Model text shown in the device list.
const char *familyModel(SimFamily family);

// Full option table of a family; index 0 is the option count, groups included.
const std::vector<SimOptionDef> &familyOptions(SimFamily family);

} // namespace sim
