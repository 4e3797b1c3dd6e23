/*
 * Reads a simulated scanner's behaviour from "<family>.conf" found along the SANE configuration
 * folders. configFolders splits SANE_CONFIG_DIR on ':' and may add the system folder.
 * loadBehaviour takes the first folder whose file opens and passes its text to parseBehaviour.
 * parseBehaviour reads key = value lines and keeps the defaults for unknown keys and values that
 * do not parse.
 */
#include "simbehaviour.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim
{

namespace
{

std::string trim(const std::string &s)
{
    const char *space = " \t\r\n";
    size_t b = s.find_first_not_of(space);
    if (b == std::string::npos)
        return "";
    // For example, "  a b \n" yields "a b", and a line of only blanks yields "".
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

bool yes(const std::string &v)
{
    // The match is case sensitive: "Yes", "no" or an empty value all read as false.
    return v == "yes" || v == "true" || v == "1" || v == "on";
}

int toInt(const std::string &v, int fallback)
{
    char *end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // The whole string must be a number, so "12x" or an empty value keeps the fallback.
    return end != v.c_str() && *end == '\0' ? static_cast<int>(n) : fallback;
}

double toDouble(const std::string &v, double fallback)
{
    char *end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    // Negative numbers also keep the fallback, e.g. "-1".
    return end != v.c_str() && *end == '\0' && d >= 0 ? d : fallback;
}

} // namespace

std::vector<std::string> configFolders()
{
    const char *env = std::getenv("SANE_CONFIG_DIR");
    std::string dirs = env ? env : "";
    std::vector<std::string> out;
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty())
            out.push_back(dir);
    // Like libsane: no variable, or one that ends in ':', adds the system folder.
    if (!env || dirs.empty() || dirs.back() == ':')
        out.push_back("/etc/sane.d");
    return out;
}

SimBehaviour parseBehaviour(const std::string &text, const std::string &folder)
{
    SimBehaviour b;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A '#' starts a comment anywhere on the line, so no value can contain '#'.
        line = trim(line.substr(0, line.find('#')));
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        // Repeated device lines add up in order, and an empty device value is skipped.
        if (key == "device" && !value.empty())
            b.devices.push_back(value);
        else if (key == "sheets")
            b.sheets = std::max(0, toInt(value, b.sheets));
        else if (key == "speed")
            b.pagesPerMinute = toDouble(value, b.pagesPerMinute);
        else if (key == "jam-after")
            b.jamAfter = toInt(value, b.jamAfter);
        else if (key == "cover-open")
            b.coverOpen = yes(value);
        else if (key == "io-error-page")
            b.ioErrorPage = toInt(value, b.ioErrorPage);
        else if (key == "busy")
            b.busy = yes(value);
        else if (key == "no-docs")
            b.noDocs = yes(value);
        else if (key == "record")
            b.record = value.empty() || value[0] == '/' ? value : folder + "/" + value;
    }
    return b;
}

SimBehaviour loadBehaviour(const std::string &family)
{
    for (const std::string &dir : configFolders()) {
        std::ifstream file(dir + "/" + family + ".conf");
        // The first file that opens is the only one read.
        if (!file)
            continue;
        std::stringstream text;
        text << file.rdbuf();
        return parseBehaviour(text.str(), dir);
    }
    // With no file found, every field keeps its default, including an empty device list.
    SimBehaviour none;
    return none;
}

} // namespace sim
