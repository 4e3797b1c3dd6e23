#pragma once
// The options of one open simulated device: descriptors, current values and SANE option control.

#include "simfamily.h"
#include "simoptionvalues.h"

#include <sane/sane.h>

#include <map>
#include <string>
#include <vector>

namespace sim
{

// Scan area in millimetres.
struct SimArea {
    double tlx = 0, tly = 0, brx = 0, bry = 0;
};

class SimOptionSet : public SimOptionValues
{
public:
    explicit SimOptionSet(SimFamily family);

    SANE_Int count() const { return static_cast<SANE_Int>(descs_.size()); }
    const SANE_Option_Descriptor *descriptor(SANE_Int n) const;
    SANE_Status control(SANE_Int n, SANE_Action action, void *value, SANE_Int *info);

    std::string text(const std::string &name) const override;
    // First word of a word option, or `fallback` when the option is missing or inactive.
    SANE_Word word(const std::string &name, SANE_Word fallback) const;
    // The area the next page covers, from the automatic size or the geometry options.
    SimArea scanArea() const;
    // Value text of a set request, for the option record.
    std::string describe(SANE_Int n, SANE_Action action, const void *value) const;

private:
    SANE_Status getValue(SANE_Int n, void *value) const;
    // Stores a value brought into the option's constraint and writes the stored value back.
    SANE_Status setValue(SANE_Int n, void *value, SANE_Int *info);
    SANE_Status setAuto(SANE_Int n, SANE_Int *info);
    // Brings a value into the option's constraint; sets `inexact` when it had to change it.
    SANE_Status constrainWords(SANE_Int n, std::vector<SANE_Word> &words, bool &inexact) const;
    SANE_Status constrainText(SANE_Int n, std::string &value, bool &inexact) const;
    void applyPaperSize(const std::string &size);
    void setFixed(const std::string &name, double mm);
    // Recomputes the inactive bits; returns whether any changed.
    bool updateActivity();
    int find(const std::string &name) const;

    const std::vector<SimOptionDef> &defs_;
    std::vector<SANE_Option_Descriptor> descs_;
    std::vector<std::vector<const char *>> stringLists_;
    std::vector<std::vector<SANE_Word>> wordLists_;
    std::vector<std::string> texts_;
    std::vector<std::vector<SANE_Word>> words_;
    std::map<std::string, int> index_;
};

} // namespace sim
