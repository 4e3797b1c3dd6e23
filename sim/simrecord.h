#pragma once
// Appends one line per option setting to the record file named in the behaviour file.

#include <sane/sane.h>

#include <string>

namespace sim
{

struct SimRecordLine {
    int order;          // 1 for the first setting after the device was opened
    std::string device; // device name with the backend prefix
    std::string option; // option name
    std::string value;  // requested value as text
    SANE_Status status;
    SANE_Int info;
};

// Backslash-escapes tab, newline, carriage return and backslash so a field stays on one line.
std::string escapeField(const std::string &text);

// Appends `line` to `path`; a failing write is ignored, since the scanner must not fail for it.
void appendRecord(const std::string &path, const SimRecordLine &line);

} // namespace sim
