/*
 * Builds the SANE option descriptors of one simulated device from its family's definition table
 * and answers get, set and automatic requests on them. The constructor copies each definition into
 * a descriptor, builds the count-prefixed word lists and null-terminated string lists that
 * descriptors point into, loads defaults and fills the name index; these vectors are not resized
 * after construction, so the pointers stay put. control checks the index and dispatches; a set
 * constrains the value, stores it, writes it back, ties paper size and page dimensions to the scan
 * area, then recomputes activity to build the info flags.
 */
#include "simoptionset.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace sim
{

namespace
{

// Dimensions in millimetres, matched by applyPaperSize.
struct PaperSize {
    const char *name;
    double width, height;
};

// Names are compared exactly, after constrainText has already turned a case-different request into
// the list's own spelling.
const PaperSize paperSizes[] = {{"A4", 210.0, 297.0},     {"A5", 148.0, 210.0},
                                {"A6", 105.0, 148.0},     {"B5", 182.0, 257.0},
                                {"Letter", 215.9, 279.4}, {"Legal", 215.9, 355.6}};

// Clamps into the range, then snaps to the nearest step counted from min, halves rounding up; a
// step that lands past max moves back one. Example: min 0, max 10, quant 4, v 10 gives steps (10 +
// 2) / 4 = 3, q 12 > 10, so 8. The long long keeps v - min + quant / 2 from overflowing a word.
SANE_Word clampToRange(const SANE_Range &r, SANE_Word v)
{
    v = std::clamp(v, r.min, r.max);
    if (r.quant > 0) {
        long long steps = (static_cast<long long>(v) - r.min + r.quant / 2) / r.quant;
        long long q = r.min + steps * r.quant;
        if (q > r.max)
            q -= r.quant;
        v = static_cast<SANE_Word>(q);
    }
    return v;
}

// Expects a non-empty list; on a tie the earlier word wins because the test is strict. Example:
// {75, 150, 300} and 112 give distances 37 and 38, so 75.
SANE_Word nearestWord(const std::vector<SANE_Word> &list, SANE_Word v)
{
    SANE_Word best = list.front();
    for (SANE_Word w : list)
        if (std::llabs(static_cast<long long>(w) - v) <
            std::llabs(static_cast<long long>(best) - v))
            best = w;
    return best;
}

// Word types keep their value in words_, strings in texts_; buttons and groups have neither.
bool isWordType(SANE_Value_Type t)
{
    return t == SANE_TYPE_BOOL || t == SANE_TYPE_INT || t == SANE_TYPE_FIXED;
}

} // namespace

SimOptionSet::SimOptionSet(SimFamily family) : defs_(familyOptions(family))
{
    const size_t n = defs_.size();
    descs_.resize(n);
    stringLists_.resize(n);
    wordLists_.resize(n);
    texts_.resize(n);
    words_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const SimOptionDef &s = defs_[i];
        SANE_Option_Descriptor &d = descs_[i];
        // Descriptor strings point into the referenced definitions rather than into copies.
        d.name = s.name.c_str();
        d.title = s.title.c_str();
        d.desc = s.desc.c_str();
        d.type = s.type;
        d.unit = s.unit;
        d.size = s.size;
        d.cap = s.cap;
        d.constraint_type = s.constraint;
        // Entries with an empty name are left out of the index, so find and the name-based
        // accessors cannot reach them.
        if (!s.name.empty())
            index_[s.name] = static_cast<int>(i);
        if (s.type == SANE_TYPE_STRING)
            texts_[i] = s.defaultText;
        else if (isWordType(s.type))
            words_[i] = s.defaultWords.empty() ? std::vector<SANE_Word>{0} : s.defaultWords;
        // The descriptor size follows the number of default words, overriding the definition's
        // size; three defaults give 3 * sizeof(SANE_Word) bytes.
        if (isWordType(s.type))
            d.size = static_cast<SANE_Int>(sizeof(SANE_Word) * words_[i].size());
        switch (s.constraint) {
        case SANE_CONSTRAINT_RANGE:
            d.constraint.range = &s.range;
            break;
        case SANE_CONSTRAINT_WORD_LIST:
            // SANE word lists start with their length: {75, 150, 300} becomes {3, 75, 150, 300}.
            wordLists_[i].push_back(static_cast<SANE_Word>(s.words.size()));
            wordLists_[i].insert(wordLists_[i].end(), s.words.begin(), s.words.end());
            d.constraint.word_list = wordLists_[i].data();
            break;
        case SANE_CONSTRAINT_STRING_LIST:
            for (const auto &str : s.strings)
                stringLists_[i].push_back(str.c_str());
            stringLists_[i].push_back(nullptr);
            d.constraint.string_list = stringLists_[i].data();
            break;
        case SANE_CONSTRAINT_NONE:
            break;
        }
    }
    // Option 0 reports the table size, whatever its definition's default was.
    words_[0] = {static_cast<SANE_Word>(n)};
    // Runs only once every default is stored, because activity rules read other options' values.
    updateActivity();
}

const SANE_Option_Descriptor *SimOptionSet::descriptor(SANE_Int n) const
{
    if (n < 0 || n >= count())
        return nullptr;
    return &descs_[n];
}

int SimOptionSet::find(const std::string &name) const
{
    auto it = index_.find(name);
    return it == index_.end() ? -1 : it->second;
}

std::string SimOptionSet::text(const std::string &name) const
{
    int i = find(name);
    // Does not check type or activity: inactive string options still return their text, and word
    // options return their unused empty slot.
    return i < 0 ? std::string() : texts_[i];
}

SANE_Word SimOptionSet::word(const std::string &name, SANE_Word fallback) const
{
    int i = find(name);
    // Inactive options read as the fallback, so callers treat them as unset.
    if (i < 0 || !SANE_OPTION_IS_ACTIVE(descs_[i].cap) || words_[i].empty())
        return fallback;
    return words_[i].front();
}

bool SimOptionSet::updateActivity()
{
    bool changed = false;
    for (size_t i = 0; i < defs_.size(); ++i) {
        // Options without a rule keep the cap bits their definition gave them.
        if (!defs_[i].active)
            continue;
        // Clearing the bit first lets an option move both ways, inactive to active and back.
        SANE_Int cap = descs_[i].cap & ~SANE_CAP_INACTIVE;
        if (!defs_[i].active(*this))
            cap |= SANE_CAP_INACTIVE;
        changed = changed || cap != descs_[i].cap;
        descs_[i].cap = cap;
    }
    return changed;
}

SANE_Status SimOptionSet::control(SANE_Int n, SANE_Action action, void *value, SANE_Int *info)
{
    // Cleared up front so every early error return reports no flags.
    if (info)
        *info = 0;
    if (n < 0 || n >= count() || descs_[n].type == SANE_TYPE_GROUP)
        return SANE_STATUS_INVAL;
    switch (action) {
    case SANE_ACTION_GET_VALUE:
        return getValue(n, value);
    case SANE_ACTION_SET_VALUE:
        return setValue(n, value, info);
    case SANE_ACTION_SET_AUTO:
        return setAuto(n, info);
    }
    return SANE_STATUS_INVAL;
}

SANE_Status SimOptionSet::getValue(SANE_Int n, void *value) const
{
    // Inactive options and buttons have no value to read.
    if (!value || !SANE_OPTION_IS_ACTIVE(descs_[n].cap) || descs_[n].type == SANE_TYPE_BUTTON)
        return SANE_STATUS_INVAL;
    if (descs_[n].type == SANE_TYPE_STRING) {
        const std::string &t = texts_[n];
        // The caller's buffer is taken to be descriptor-size bytes, so text is cut to size - 1 to
        // leave room for the terminator: size 32 and 40 characters give 31 characters and a NUL.
        size_t len = std::min(t.size(), static_cast<size_t>(descs_[n].size - 1));
        std::memcpy(value, t.data(), len);
        static_cast<char *>(value)[len] = '\0';
    } else {
        std::memcpy(value, words_[n].data(), words_[n].size() * sizeof(SANE_Word));
    }
    return SANE_STATUS_GOOD;
}

SANE_Status SimOptionSet::constrainWords(SANE_Int n, std::vector<SANE_Word> &words,
                                         bool &inexact) const
{
    const SimOptionDef &s = defs_[n];
    for (SANE_Word &w : words) {
        SANE_Word c = w;
        // Only 0 and 1 are accepted as booleans; on rejection setValue drops the vector, so the
        // stored value stays unchanged.
        if (s.type == SANE_TYPE_BOOL && w != SANE_FALSE && w != SANE_TRUE)
            return SANE_STATUS_INVAL;
        if (s.constraint == SANE_CONSTRAINT_RANGE)
            c = clampToRange(s.range, w);
        else if (s.constraint == SANE_CONSTRAINT_WORD_LIST)
            c = nearestWord(s.words, w);
        inexact = inexact || c != w;
        w = c;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status SimOptionSet::constrainText(SANE_Int n, std::string &value, bool &inexact) const
{
    const SimOptionDef &s = defs_[n];
    if (s.constraint != SANE_CONSTRAINT_STRING_LIST)
        return SANE_STATUS_GOOD;
    // An exact match is tried first so it wins over an earlier entry differing only in case.
    for (const auto &candidate : s.strings)
        if (candidate == value)
            return SANE_STATUS_GOOD;
    // A case-insensitive match takes the list's spelling and counts as inexact: "a4" becomes "A4".
    for (const auto &candidate : s.strings)
        if (strcasecmp(candidate.c_str(), value.c_str()) == 0) {
            value = candidate;
            inexact = true;
            return SANE_STATUS_GOOD;
        }
    return SANE_STATUS_INVAL;
}

SANE_Status SimOptionSet::setValue(SANE_Int n, void *value, SANE_Int *info)
{
    const SANE_Option_Descriptor &d = descs_[n];
    if (!SANE_OPTION_IS_SETTABLE(d.cap) || !SANE_OPTION_IS_ACTIVE(d.cap))
        return SANE_STATUS_INVAL;
    if (d.type == SANE_TYPE_BUTTON)
        return SANE_STATUS_GOOD;
    if (!value)
        return SANE_STATUS_INVAL;
    bool inexact = false;
    if (d.type == SANE_TYPE_STRING) {
        const char *in = static_cast<const char *>(value);
        // Reads at most descriptor-size bytes, so an unterminated buffer is not read past; a
        // full-length result means no terminator was found, and it is cut to size - 1 and flagged
        // inexact.
        std::string text(in, strnlen(in, static_cast<size_t>(d.size)));
        if (text.size() >= static_cast<size_t>(d.size)) {
            text.resize(static_cast<size_t>(d.size) - 1);
            inexact = true;
        }
        if (constrainText(n, text, inexact) != SANE_STATUS_GOOD)
            return SANE_STATUS_INVAL;
        texts_[n] = text;
        // Like the number options below, the caller's buffer shows what was actually taken.
        std::memcpy(value, text.c_str(), text.size() + 1);
        // Runs after the text is stored; geometry options the family lacks are skipped by
        // setFixed.
        if (defs_[n].name == "paper-size")
            applyPaperSize(text);
    } else {
        // The number of words read comes from the stored value, which matches the descriptor size.
        std::vector<SANE_Word> words(words_[n].size());
        std::memcpy(words.data(), value, words.size() * sizeof(SANE_Word));
        if (constrainWords(n, words, inexact) != SANE_STATUS_GOOD)
            return SANE_STATUS_INVAL;
        words_[n] = words;
        std::memcpy(value, words.data(), words.size() * sizeof(SANE_Word));
        // A new page width makes the scan area span the whole width, each end clamped into its own
        // range.
        if (defs_[n].name == SANE_NAME_PAGE_WIDTH) {
            setFixed(SANE_NAME_SCAN_TL_X, 0);
            setFixed(SANE_NAME_SCAN_BR_X, SANE_UNFIX(words.front()));
        } else if (defs_[n].name == SANE_NAME_PAGE_HEIGHT) {
            setFixed(SANE_NAME_SCAN_TL_Y, 0);
            setFixed(SANE_NAME_SCAN_BR_Y, SANE_UNFIX(words.front()));
        }
    }
    SANE_Int flags = inexact ? SANE_INFO_INEXACT : 0;
    // Activity is recomputed after the geometry writes, so every follow-on change is reflected in
    // the flags.
    if (updateActivity())
        flags |= SANE_INFO_RELOAD_OPTIONS;
    if (defs_[n].affectsParams)
        flags |= SANE_INFO_RELOAD_PARAMS;
    if (info)
        *info = flags;
    return SANE_STATUS_GOOD;
}

SANE_Status SimOptionSet::setAuto(SANE_Int n, SANE_Int *info)
{
    const SANE_Option_Descriptor &d = descs_[n];
    if (!(d.cap & SANE_CAP_AUTOMATIC) || !SANE_OPTION_IS_ACTIVE(d.cap))
        return SANE_STATUS_INVAL;
    const SimOptionDef &s = defs_[n];
    // Restores the definition's default as it stands, without running it through the constraint
    // again.
    if (s.type == SANE_TYPE_STRING)
        texts_[n] = s.defaultText;
    else
        words_[n] = s.defaultWords;
    SANE_Int flags = updateActivity() ? SANE_INFO_RELOAD_OPTIONS : 0;
    if (s.affectsParams)
        flags |= SANE_INFO_RELOAD_PARAMS;
    if (info)
        *info = flags;
    return SANE_STATUS_GOOD;
}

// Converts millimetres to fixed point and clamps into the target option's range, reporting
// nothing; unknown names are ignored.
void SimOptionSet::setFixed(const std::string &name, double mm)
{
    int i = find(name);
    if (i >= 0)
        words_[i] = {clampToRange(defs_[i].range, SANE_FIX(mm))};
}

// An unlisted size leaves the geometry alone. Each value is clamped to its own option, so a Legal
// page on a device whose bottom-right y stops short ends at that maximum.
void SimOptionSet::applyPaperSize(const std::string &size)
{
    for (const PaperSize &p : paperSizes) {
        if (size != p.name)
            continue;
        setFixed(SANE_NAME_PAGE_WIDTH, p.width);
        setFixed(SANE_NAME_PAGE_HEIGHT, p.height);
        setFixed(SANE_NAME_SCAN_TL_X, 0);
        setFixed(SANE_NAME_SCAN_TL_Y, 0);
        setFixed(SANE_NAME_SCAN_BR_X, p.width);
        setFixed(SANE_NAME_SCAN_BR_Y, p.height);
    }
}

SimArea SimOptionSet::scanArea() const
{
    auto mm = [this](const char *name) {
        int i = find(name);
        return i < 0 ? 0.0 : SANE_UNFIX(words_[i].front());
    };
    // Example: a bottom-right x range ending at 215.9 and y at 355.6 give an area of 210 by 297.
    if (text("page-auto") == "yes") {
        // The detected page is an A4 sheet, cut to what the device can scan.
        int w = find(SANE_NAME_SCAN_BR_X), h = find(SANE_NAME_SCAN_BR_Y);
        return {0, 0, std::min(210.0, SANE_UNFIX(defs_[w].range.max)),
                std::min(297.0, SANE_UNFIX(defs_[h].range.max))};
    }
    // Geometry options the family lacks count as 0 mm.
    return {mm(SANE_NAME_SCAN_TL_X), mm(SANE_NAME_SCAN_TL_Y), mm(SANE_NAME_SCAN_BR_X),
            mm(SANE_NAME_SCAN_BR_Y)};
}

// Returns "auto" for automatic requests and "" for bad indices, null values, buttons and groups.
// Strings are read up to descriptor size; word values are read using the option's stored word
// count, fixed values print with %g and the rest as integers, joined by commas: {1, 2} gives
// "1,2".
std::string SimOptionSet::describe(SANE_Int n, SANE_Action action, const void *value) const
{
    if (action == SANE_ACTION_SET_AUTO)
        return "auto";
    if (n < 0 || n >= count() || !value)
        return "";
    const SANE_Option_Descriptor &d = descs_[n];
    if (d.type == SANE_TYPE_STRING) {
        const char *in = static_cast<const char *>(value);
        return std::string(in, strnlen(in, static_cast<size_t>(d.size)));
    }
    if (!isWordType(d.type))
        return "";
    std::string out;
    const SANE_Word *w = static_cast<const SANE_Word *>(value);
    for (size_t i = 0; i < words_[n].size(); ++i) {
        char buf[32];
        if (d.type == SANE_TYPE_FIXED)
            std::snprintf(buf, sizeof buf, "%g", SANE_UNFIX(w[i]));
        else
            std::snprintf(buf, sizeof buf, "%d", w[i]);
        out += (i ? "," : "") + std::string(buf);
    }
    return out;
}

} // namespace sim
