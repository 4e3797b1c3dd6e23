/*
 * Writes the option record as tab-separated lines: order, device, option, value, status number and
 * info flags, with text fields escaped so each record stays on one line.
 */
#include "simrecord.h"

#include <cstdio>
#include <memory>

namespace sim
{

// Other characters pass unchanged; a tab in "a<tab>b" becomes backslash and t.
std::string escapeField(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void appendRecord(const std::string &path, const SimRecordLine &line)
{
    // An empty path turns recording off.
    if (path.empty())
        return;
    // The file is opened in append mode for each line and closed by the deleter when the function
    // returns.
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "a"), &std::fclose);
    if (!file)
        return;
    std::fprintf(file.get(), "%d\t%s\t%s\t%s\t%d\t%d\n", line.order,
                 escapeField(line.device).c_str(), escapeField(line.option).c_str(),
                 escapeField(line.value).c_str(), static_cast<int>(line.status), line.info);
}

} // namespace sim
