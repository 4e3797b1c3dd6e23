#pragma once
// The behaviour of a simulated family, read from "<family>.conf" in the SANE configuration folder.

#include <string>
#include <vector>

namespace sim
{

struct SimBehaviour {
    std::vector<std::string> devices; // attached devices, without the backend prefix
    int sheets = 10;                  // sheets in the feeder
    double pagesPerMinute = 0;        // delivery speed; 0 delivers at once
    int jamAfter = -1;                // pages delivered before a jam; -1 never jams
    bool coverOpen = false;
    int ioErrorPage = 0; // page (counting from 1 after open) that fails half-way; 0 none
    bool busy = false;   // opening the device fails as busy
    bool noDocs = false; // every start finds no document
    std::string record;  // file that receives every option setting; empty records nothing
};

// Folders searched for SANE configuration files, in the order libsane searches them.
std::vector<std::string> configFolders();

// Reads the behaviour of `family`; a missing file gives the defaults with no device attached.
SimBehaviour loadBehaviour(const std::string &family);

// Parses the text of a behaviour file; relative record paths are taken from `folder`.
SimBehaviour parseBehaviour(const std::string &text, const std::string &folder);

} // namespace sim
