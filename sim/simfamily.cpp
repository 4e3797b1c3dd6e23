/*
 * Builds the option tables of the three simulated families and gives their names and models. Small
 * builders fill a SimOptionDef with a SANE type, constraint, size and default. Most of them also
 * take a Rule that decides, from the current option values, whether the option is active. Each
 * table starts with the option-count entry, which SANE puts at index 0, and follows with groups
 * and options in display order, with blocks shared between families added by the add* helpers.
 * familyOptions builds a table on first use and returns the same vector afterwards; familyName
 * gives the name start() uses to load the family's behaviour file.
 */
#include "simfamily.h"

#include "simoptionvalues.h"

#include <sane/saneopts.h>

#include <algorithm>

namespace sim
{

namespace
{

using Rule = std::function<bool(const SimOptionValues &)>;

// Values of every yesNoChoice; the rules compare against the literal "yes", so the spelling must
// match them.
const std::vector<std::string> yesNo = {"yes", "no"};

SimOptionDef group(const char *title)
{
    // Group headers carry only a title: no value (size 0) and no capability bits.
    SimOptionDef s;
    s.title = title;
    s.type = SANE_TYPE_GROUP;
    s.size = 0;
    s.cap = 0;
    return s;
}

SimOptionDef choice(const char *name, const char *title, const char *desc,
                    std::vector<std::string> values, const char *def, Rule active = {})
{
    SimOptionDef s;
    s.name = name;
    s.title = title;
    s.desc = desc;
    s.type = SANE_TYPE_STRING;
    s.constraint = SANE_CONSTRAINT_STRING_LIST;
    // The size counts the terminating NUL after the longest value, as SANE string options require:
    // for {"iQTS", "SQTS", "Threshold"} it is 9 + 1 = 10 bytes.
    size_t longest = 0;
    for (const auto &v : values)
        longest = std::max(longest, v.size());
    s.size = static_cast<SANE_Int>(longest + 1);
    s.strings = std::move(values);
    s.defaultText = def;
    s.active = std::move(active);
    return s;
}

SimOptionDef yesNoChoice(const char *name, const char *title, const char *desc, const char *def,
                         Rule active = {})
{
    return choice(name, title, desc, yesNo, def, std::move(active));
}

SimOptionDef intRange(const char *name, const char *title, const char *desc, SANE_Unit unit,
                      SANE_Word min, SANE_Word max, SANE_Word quant, SANE_Word def,
                      Rule active = {})
{
    SimOptionDef s;
    s.name = name;
    s.title = title;
    s.desc = desc;
    s.type = SANE_TYPE_INT;
    s.unit = unit;
    s.constraint = SANE_CONSTRAINT_RANGE;
    // The range is min, max and quantisation; a quantisation of 0 allows any value in between, as
    // the lengths and gamma use.
    s.range = {min, max, quant};
    s.defaultWords = {def};
    s.active = std::move(active);
    return s;
}

SimOptionDef mmRange(const char *name, const char *title, const char *desc, double max, double def,
                     Rule active = {})
{
    // Lengths are SANE_Fixed millimetres from 0 to max with no step. They are built as an integer
    // range and then retyped, because the range words are already fixed-point. Every length
    // changes the frame, so it is marked as affecting parameters.
    SimOptionDef s = intRange(name, title, desc, SANE_UNIT_MM, 0, SANE_FIX(max), 0, SANE_FIX(def),
                              std::move(active));
    s.type = SANE_TYPE_FIXED;
    s.affectsParams = true;
    return s;
}

SimOptionDef wordList(const char *name, const char *title, const char *desc, SANE_Unit unit,
                      std::vector<SANE_Word> words, SANE_Word def, Rule active = {})
{
    SimOptionDef s;
    s.name = name;
    s.title = title;
    s.desc = desc;
    s.type = SANE_TYPE_INT;
    s.unit = unit;
    s.constraint = SANE_CONSTRAINT_WORD_LIST;
    // Only the listed words are allowed, and def is the single default word.
    s.words = std::move(words);
    s.defaultWords = {def};
    s.active = std::move(active);
    return s;
}

SimOptionDef flag(const char *name, const char *title, const char *desc)
{
    // A boolean switch, false by default, with no constraint and no activity rule.
    SimOptionDef s;
    s.name = name;
    s.title = title;
    s.desc = desc;
    s.type = SANE_TYPE_BOOL;
    s.defaultWords = {SANE_FALSE};
    return s;
}

SimOptionDef text(const char *name, const char *title, const char *desc, SANE_Int size,
                  const char *def, Rule active = {})
{
    // Free text with no constraint; the size includes the NUL, so 41 holds 40 characters.
    SimOptionDef s;
    s.name = name;
    s.title = title;
    s.desc = desc;
    s.type = SANE_TYPE_STRING;
    s.size = size;
    s.defaultText = def;
    s.active = std::move(active);
    return s;
}

SimOptionDef optionCount()
{
    // The count entry has a title and description but no name; with only SANE_CAP_SOFT_DETECT it
    // can be read but not set.
    SimOptionDef s;
    s.title = SANE_TITLE_NUM_OPTIONS;
    s.desc = SANE_DESC_NUM_OPTIONS;
    s.cap = SANE_CAP_SOFT_DETECT;
    return s;
}

SimOptionDef params(SimOptionDef s)
{
    // Marks a definition copy as one that changes the scan parameters, for options whose builder
    // does not set it already.
    s.affectsParams = true;
    return s;
}

// Activity conditions shared by the families.
bool is(const SimOptionValues &v, const char *name, const char *value)
{
    // Rules name options by their SANE names, "source" and "mode" being the texts of
    // SANE_NAME_SCAN_SOURCE and SANE_NAME_SCAN_MODE.
    return v.text(name) == value;
}
bool flatbed(const SimOptionValues &v)
{
    // The spelling must match the source lists below and SimDevice::feedSheet, which compares the
    // same "Flatbed".
    return is(v, "source", "Flatbed");
}
bool pageAuto(const SimOptionValues &v)
{
    return is(v, "page-auto", "yes");
}
bool lineart(const SimOptionValues &v)
{
    return is(v, "mode", "Lineart");
}
bool bwMode(const SimOptionValues &v, const char *m)
{
    // Both tests are needed: bw-mode keeps its value in gray or colour, but the binarisation
    // options apply only to lineart.
    return lineart(v) && is(v, "bw-mode", m);
}
bool custom(const SimOptionValues &v)
{
    return is(v, "tone-adjustment", "Custom");
}

// Order of the mode list offered by every family; each table makes Color the default.
const std::vector<std::string> modes = {SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY,
                                        SANE_VALUE_SCAN_MODE_COLOR};

// Options both feeder families share, from "bw-mode" to the tone curve.
void addBlackWhiteAndTone(std::vector<SimOptionDef> &t)
{
    t.push_back(group("Black and white"));
    // bw-mode and the options under it depend on the lineart rule, so the whole group goes
    // inactive in gray and colour.
    t.push_back(choice("bw-mode", "B/W mode", "Binarisation method of lineart scans",
                       {"iQTS", "SQTS", "Threshold"}, "iQTS", lineart));
    t.push_back(intRange("bw-iqts-sensitivity", "iQTS sensitivity",
                         "Sensitivity of the adaptive binarisation", SANE_UNIT_NONE, -5, 5, 1, 0,
                         [](const SimOptionValues &v) { return bwMode(v, "iQTS"); }));
    t.push_back(intRange("bw-iqts-background-threshold", "iQTS background threshold",
                         "Brightness above which the background is dropped", SANE_UNIT_NONE, 0, 255,
                         1, 200, [](const SimOptionValues &v) { return bwMode(v, "iQTS"); }));
    t.push_back(intRange("bw-sqts-variance", "SQTS variance", "Variance of the simple binarisation",
                         SANE_UNIT_NONE, 1, 255, 1, 128,
                         [](const SimOptionValues &v) { return bwMode(v, "SQTS"); }));
    SimOptionDef threshold =
        intRange(SANE_NAME_THRESHOLD, SANE_TITLE_THRESHOLD, SANE_DESC_THRESHOLD, SANE_UNIT_NONE, 0,
                 255, 1, 128, [](const SimOptionValues &v) { return bwMode(v, "Threshold"); });
    // Adds the automatic capability, so the threshold also accepts SANE_ACTION_SET_AUTO.
    threshold.cap |= SANE_CAP_AUTOMATIC;
    t.push_back(threshold);

    t.push_back(group("Tone"));
    // All five tone controls share this rule and are active only while tone-adjustment is Custom;
    // tone-adjustment itself is always active.
    Rule tone = custom;
    t.push_back(choice("tone-adjustment", "Tone adjustment", "Custom enables the tone controls",
                       {"None", "Custom"}, "None"));
    t.push_back(intRange(SANE_NAME_BRIGHTNESS, SANE_TITLE_BRIGHTNESS, SANE_DESC_BRIGHTNESS,
                         SANE_UNIT_NONE, -127, 127, 1, 0, tone));
    t.push_back(intRange(SANE_NAME_CONTRAST, SANE_TITLE_CONTRAST, SANE_DESC_CONTRAST,
                         SANE_UNIT_NONE, -127, 127, 1, 0, tone));
    t.push_back(intRange(SANE_NAME_SHADOW, SANE_TITLE_SHADOW, SANE_DESC_SHADOW, SANE_UNIT_NONE, 0,
                         254, 1, 0, tone));
    t.push_back(intRange(SANE_NAME_HIGHLIGHT, SANE_TITLE_HIGHLIGHT, SANE_DESC_HIGHLIGHT,
                         SANE_UNIT_NONE, 1, 255, 1, 255, tone));
    // The bounds are passed as SANE_Fixed words and the type is changed afterwards, giving a
    // fixed-point range from 0.3 to 5.0 with default 1.0 and no step.
    SimOptionDef gamma =
        intRange("gamma", "Gamma", "Gamma correction of the tone curve", SANE_UNIT_NONE,
                 SANE_FIX(0.3), SANE_FIX(5.0), 0, SANE_FIX(1.0), tone);
    gamma.type = SANE_TYPE_FIXED;
    t.push_back(gamma);
}

// Automatic page size, paper size and the page geometry, each with the rule that activates it.
void addGeometry(std::vector<SimOptionDef> &t, double maxW, double maxH,
                 std::vector<std::string> sizes, Rule paperRule, Rule customRule, Rule areaRule)
{
    t.push_back(group("Geometry"));
    // page-auto has no rule and stays active; when it is "yes", every family's geometry rules
    // switch the fixed sizes and corners off.
    t.push_back(params(
        yesNoChoice("page-auto", "Automatic page size", "Detect the size of each page", "no")));
    t.push_back(params(choice("paper-size", "Paper size", "Size of the document", std::move(sizes),
                              "A4", paperRule)));
    // Width and height default to 210 by 297 mm, and the bottom-right corner matches them, so the
    // default area is the whole A4 page.
    t.push_back(mmRange(SANE_NAME_PAGE_WIDTH, SANE_TITLE_PAGE_WIDTH, SANE_DESC_PAGE_WIDTH, maxW,
                        210.0, customRule));
    t.push_back(mmRange(SANE_NAME_PAGE_HEIGHT, SANE_TITLE_PAGE_HEIGHT, SANE_DESC_PAGE_HEIGHT, maxH,
                        297.0, customRule));
    t.push_back(mmRange(SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, maxW, 0.0,
                        areaRule));
    t.push_back(mmRange(SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, maxH, 0.0,
                        areaRule));
    t.push_back(mmRange(SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, maxW, 210.0,
                        areaRule));
    t.push_back(mmRange(SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, maxH, 297.0,
                        areaRule));
}

void addStatusQueries(std::vector<SimOptionDef> &t)
{
    t.push_back(group("Status"));
    // Both status flags are always active and default to false.
    t.push_back(flag("get-sc-status", "Read scanner status", "Query the scanner's sensor status"));
    t.push_back(flag("get-sc-error", "Read scanner error", "Query the scanner's last error"));
}

void addMerging(std::vector<SimOptionDef> &t)
{
    // The back-side placement options apply only while merging is "yes".
    Rule merging = [](const SimOptionValues &v) { return is(v, "front-back-merging", "yes"); };
    t.push_back(yesNoChoice("front-back-merging", "Front/back merging",
                            "Join both sides of a sheet into one image", "no"));
    t.push_back(choice("back-side-location", "Back side location", "Where the back side is placed",
                       {"Right", "Left", "Top", "Bottom"}, "Right", merging));
    t.push_back(choice("back-side-rotation", "Back side rotation", "Rotation of the back side",
                       {"0", "90", "180", "270"}, "0", merging));
}

void addColorCleanup(std::vector<SimOptionDef> &t)
{
    t.push_back(choice("color-cleanup", "Colour cleanup", "Remove colour noise",
                       {"None", "Low", "Standard", "High"}, "None"));
    // Strength is active for any cleanup level except None.
    t.push_back(intRange("color-cleanup-cleanness", "Cleanup strength", "Strength of the cleanup",
                         SANE_UNIT_NONE, 1, 5, 1, 3,
                         [](const SimOptionValues &v) { return !is(v, "color-cleanup", "None"); }));
}

std::vector<SimOptionDef> dudivTable()
{
    // Options that only make sense with a sheet feeder use this rule and go inactive on Flatbed.
    Rule feeder = [](const SimOptionValues &v) { return !flatbed(v); };
    std::vector<SimOptionDef> t{optionCount()};
    t.push_back(group("Scan mode"));
    t.push_back(params(choice(SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE, SANE_DESC_SCAN_SOURCE,
                              {"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"}, "ADF Front")));
    t.push_back(params(choice(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE, modes,
                              SANE_VALUE_SCAN_MODE_COLOR)));
    t.push_back(params(intRange(SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION,
                                SANE_DESC_SCAN_RESOLUTION, SANE_UNIT_DPI, 50, 600, 1, 200)));
    // The three rules trace as follows. On Flatbed, paper size and custom page size are off and
    // the four corners are on. On a feeder with A4, only paper-size is on. With Custom paper on a
    // feeder, all three are on. page-auto "yes" turns them all off.
    addGeometry(
        t, 215.9, 355.6, {"Custom", "A4", "A5", "A6", "B5", "Letter", "Legal"},
        [](const SimOptionValues &v) { return !pageAuto(v) && !flatbed(v); },
        [](const SimOptionValues &v) {
            return !pageAuto(v) && !flatbed(v) && is(v, "paper-size", "Custom");
        },
        [](const SimOptionValues &v) {
            return !pageAuto(v) && (flatbed(v) || is(v, "paper-size", "Custom"));
        });
    // Detection priority matters only with page-auto on a feeder.
    t.push_back(choice("page-auto-priority", "Automatic size priority",
                       "What automatic page size detection favours", {"Speed", "Accuracy"}, "Speed",
                       [](const SimOptionValues &v) { return pageAuto(v) && !flatbed(v); }));
    t.push_back(group("Paper handling"));
    t.push_back(
        yesNoChoice("cropping", "Cropping", "Crop to the detected page edges", "no", feeder));
    t.push_back(choice("bgcolor", "Background colour", "Colour behind the page in the feeder",
                       {"White", "Black"}, "White", feeder));
    t.push_back(choice("multifeed-detection", "Multifeed detection",
                       "What to do when two sheets are fed at once", {"None", "Stop", "Continue"},
                       "None", feeder));
    // The two multifeed methods apply only on a feeder with detection set to Stop.
    Rule mf = [](const SimOptionValues &v) {
        return !flatbed(v) && is(v, "multifeed-detection", "Stop");
    };
    t.push_back(yesNoChoice("mf-overlapping", "Overlap detection",
                            "Detect overlapping sheets by ultrasound", "yes", mf));
    t.push_back(yesNoChoice("mf-length", "Length detection",
                            "Detect multifeeds by a difference in length", "no", mf));
    t.push_back(choice("prepick", "Prepick", "Pick the next sheet early", {"Default", "On", "Off"},
                       "Default", feeder));
    t.push_back(yesNoChoice("autofeed", "Automatic feed", "Feed sheets as they are loaded", "no"));
    addBlackWhiteAndTone(t);
    t.push_back(group("Image processing"));
    t.push_back(choice("dropoutcolor", "Drop-out colour", "Colour left out of gray and lineart",
                       {"None", "Red", "Green", "Blue"}, "None"));
    t.push_back(choice("cleanup-sharpness", "Sharpness", "Edge enhancement",
                       {"None", "Low", "Medium", "High"}, "None"));
    t.push_back(
        yesNoChoice("blank-page-skip", "Skip blank pages", "Leave out blank pages", "no", feeder));
    // Sensitivity here is a 1 to 10 scale, active only on a feeder with blank-page skipping on.
    t.push_back(intRange(
        "blank-page-skip-sensitivity", "Blank page sensitivity",
        "How empty a page must be to be left out", SANE_UNIT_NONE, 1, 10, 1, 5,
        [](const SimOptionValues &v) { return !flatbed(v) && is(v, "blank-page-skip", "yes"); }));
    t.push_back(yesNoChoice("edge-repair", "Edge repair", "Fill torn page edges", "no"));
    t.push_back(
        yesNoChoice("hole-punch-removal", "Hole punch removal", "Fill punched holes", "no"));
    // Fill colour and shape apply only while hole-punch removal is "yes".
    Rule holes = [](const SimOptionValues &v) { return is(v, "hole-punch-removal", "yes"); };
    t.push_back(choice("hole-punch-removal-fillcolor", "Hole fill colour",
                       "Colour used to fill punched holes", {"White", "Background"}, "White",
                       holes));
    t.push_back(choice("hole-punch-removal-mode", "Hole removal mode", "Shape of the fill",
                       {"Rectangle", "Round"}, "Round", holes));
    t.push_back(choice("rotation", "Rotation", "Rotation of the page",
                       {"0", "90", "180", "270", "Auto"}, "0"));
    t.push_back(yesNoChoice("split-image", "Split image", "Split each page into two halves", "no"));
    addMerging(t);
    addColorCleanup(t);
    t.push_back(group("Output"));
    t.push_back(yesNoChoice("jpeg", "JPEG transfer", "Compress pages in the scanner", "no"));
    // JPEG type and quality apply only while JPEG transfer is "yes".
    Rule jpeg = [](const SimOptionValues &v) { return is(v, "jpeg", "yes"); };
    t.push_back(choice("jpeg-type", "JPEG type", "JPEG coding", {"Baseline", "Progressive"},
                       "Baseline", jpeg));
    t.push_back(intRange("jpeg-quality", "JPEG quality", "JPEG compression quality",
                         SANE_UNIT_PERCENT, 1, 100, 1, 80, jpeg));
    t.push_back(group("Imprinter"));
    t.push_back(yesNoChoice("imprinter", "Imprinter", "Print on each sheet after scanning", "no"));
    // Every imprinter setting below the switch depends on this rule; the text option holds up to
    // 40 characters.
    Rule imp = [](const SimOptionValues &v) { return is(v, "imprinter", "yes"); };
    t.push_back(text("string", "Imprinter text", "Text printed on each sheet", 41, "%05ud", imp));
    t.push_back(intRange("offset", "Imprinter offset", "Distance from the leading edge",
                         SANE_UNIT_MM, 0, 300, 1, 10, imp));
    t.push_back(intRange("initial-counter-value", "Counter start", "First counter value",
                         SANE_UNIT_NONE, 0, 99999999, 1, 1, imp));
    // The counter step ranges from 0 to 2, and 0 keeps the counter constant.
    t.push_back(intRange("counter-step", "Counter step", "Counter increment per sheet",
                         SANE_UNIT_NONE, 0, 2, 1, 1, imp));
    t.push_back(
        choice("font-type", "Font", "Imprinter font", {"Normal", "Bold", "Narrow"}, "Normal", imp));
    t.push_back(choice("font-direction", "Font direction", "Direction of the printed text",
                       {"Horizontal", "Vertical"}, "Horizontal", imp));
    addStatusQueries(t);
    return t;
}

std::vector<SimOptionDef> vuvudTable()
{
    std::vector<SimOptionDef> t{optionCount()};
    t.push_back(group("Scan mode"));
    // Without a flatbed source, the rules of this family need no feeder test.
    t.push_back(params(choice(SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE, SANE_DESC_SCAN_SOURCE,
                              {"ADF Front", "ADF Back", "ADF Duplex"}, "ADF Front")));
    t.push_back(params(choice(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE, modes,
                              SANE_VALUE_SCAN_MODE_COLOR)));
    // Only this table offers bit depth, 8 or 16, inactive in lineart where pageFormat always uses
    // 1 bit.
    t.push_back(params(wordList(SANE_NAME_BIT_DEPTH, SANE_TITLE_BIT_DEPTH, SANE_DESC_BIT_DEPTH,
                                SANE_UNIT_BIT, {8, 16}, 8,
                                [](const SimOptionValues &v) { return !lineart(v); })));
    // Resolution is a word list here, so only the seven listed dpi values are accepted.
    t.push_back(params(wordList(SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION,
                                SANE_DESC_SCAN_RESOLUTION, SANE_UNIT_DPI,
                                {100, 150, 200, 240, 300, 400, 600}, 200)));
    // One rule serves both the custom page size and the area corners, so the corners can be edited
    // only with Custom paper.
    Rule custom = [](const SimOptionValues &v) {
        return !pageAuto(v) && is(v, "paper-size", "Custom");
    };
    addGeometry(
        t, 215.9, 355.6, {"Custom", "A4", "A5", "A6", "B5", "Letter", "Legal"},
        [](const SimOptionValues &v) { return !pageAuto(v); }, custom, custom);
    t.push_back(group("Paper handling"));
    t.push_back(yesNoChoice("cropping", "Cropping", "Crop to the detected page edges", "no"));
    t.push_back(choice("multifeed-detection", "Multifeed detection",
                       "What to do when two sheets are fed at once", {"None", "Stop", "Continue"},
                       "None"));
    t.push_back(yesNoChoice(
        "mf-overlapping", "Overlap detection", "Detect overlapping sheets by ultrasound", "yes",
        [](const SimOptionValues &v) { return is(v, "multifeed-detection", "Stop"); }));
    t.push_back(yesNoChoice("autofeed", "Automatic feed", "Feed sheets as they are loaded", "no"));
    addBlackWhiteAndTone(t);
    t.push_back(group("Image processing"));
    t.push_back(choice("dropoutcolor", "Drop-out colour", "Colour left out of gray and lineart",
                       {"None", "Red", "Green", "Blue"}, "None"));
    t.push_back(choice("cleanup-sharpness", "Sharpness", "Edge enhancement",
                       {"None", "Low", "Medium", "High"}, "None"));
    t.push_back(yesNoChoice("blank-page-skip", "Skip blank pages", "Leave out blank pages", "no"));
    // Sensitivity here is a percentage in steps of 5, active only while blank-page skipping is
    // "yes".
    t.push_back(intRange("blank-page-skip-sensitivity", "Blank page sensitivity",
                         "How empty a page must be to be left out", SANE_UNIT_PERCENT, 0, 100, 5,
                         50,
                         [](const SimOptionValues &v) { return is(v, "blank-page-skip", "yes"); }));
    t.push_back(
        choice("rotation", "Rotation", "Rotation of the page", {"0", "90", "180", "270"}, "0"));
    t.push_back(yesNoChoice("split-image", "Split image", "Split each page into two halves", "no"));
    addMerging(t);
    addColorCleanup(t);
    addStatusQueries(t);
    return t;
}

std::vector<SimOptionDef> kzmssTable()
{
    std::vector<SimOptionDef> t{optionCount()};
    t.push_back(group("Scan mode"));
    t.push_back(params(choice(SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE, SANE_DESC_SCAN_SOURCE,
                              {"Flatbed", "ADF Front"}, "Flatbed")));
    t.push_back(params(choice(SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE, modes,
                              SANE_VALUE_SCAN_MODE_COLOR)));
    t.push_back(
        params(wordList(SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION,
                        SANE_DESC_SCAN_RESOLUTION, SANE_UNIT_DPI, {75, 150, 300, 600, 1200}, 300)));
    Rule custom = [](const SimOptionValues &v) {
        return !pageAuto(v) && is(v, "paper-size", "Custom");
    };
    // The corners are active whenever page-auto is off, on either source, while the custom page
    // size also needs Custom paper.
    addGeometry(
        t, 215.9, 297.0, {"Custom", "A4", "A5", "A6", "B5", "Letter"},
        [](const SimOptionValues &v) { return !pageAuto(v); }, custom,
        [](const SimOptionValues &v) { return !pageAuto(v); });
    t.push_back(group("Enhancement"));
    // With no bw-mode in this family, the threshold is active in any lineart scan.
    t.push_back(intRange(SANE_NAME_THRESHOLD, SANE_TITLE_THRESHOLD, SANE_DESC_THRESHOLD,
                         SANE_UNIT_NONE, 0, 255, 1, 128, lineart));
    t.push_back(intRange(SANE_NAME_BRIGHTNESS, SANE_TITLE_BRIGHTNESS, SANE_DESC_BRIGHTNESS,
                         SANE_UNIT_NONE, -100, 100, 1, 0));
    t.push_back(intRange(SANE_NAME_CONTRAST, SANE_TITLE_CONTRAST, SANE_DESC_CONTRAST,
                         SANE_UNIT_NONE, -100, 100, 1, 0));
    // "Color" is the text of SANE_VALUE_SCAN_MODE_COLOR, so drop-out applies to gray and lineart.
    t.push_back(choice("dropoutcolor", "Drop-out colour", "Colour left out of gray and lineart",
                       {"None", "Red", "Green", "Blue"}, "None",
                       [](const SimOptionValues &v) { return !is(v, "mode", "Color"); }));
    t.push_back(group("Timed scanning"));
    t.push_back(
        yesNoChoice("time-scan", "Timed scanning", "Scan again after a fixed interval", "no"));
    // The interval applies only while timed scanning is "yes".
    t.push_back(intRange("interval-time", "Interval", "Seconds between timed scans", SANE_UNIT_NONE,
                         1, 3600, 1, 10,
                         [](const SimOptionValues &v) { return is(v, "time-scan", "yes"); }));
    return t;
}

} // namespace

const char *familyName(SimFamily family)
{
    switch (family) {
    case SimFamily::Dudiv:
        return "dudiv";
    case SimFamily::Vuvud:
        return "vuvud";
    case SimFamily::Kzmss:
        return "kzmss";
    }
    // Returned for a value outside the enumeration.
    return "";
}

const char *familyModel(SimFamily family)
{
    switch (family) {
    case SimFamily::Dudiv:
        return "DV-6140 duplex sheet-fed and flatbed scanner";
    case SimFamily::Vuvud:
        return "VU-3100 duplex sheet-fed scanner";
    case SimFamily::Kzmss:
        return "QV210 flatbed scanner";
    }
    // Returned for a value outside the enumeration.
    return "";
}

const std::vector<SimOptionDef> &familyOptions(SimFamily family)
{
    // Each library serves one family, so only that family's table is ever built.
    switch (family) {
    case SimFamily::Vuvud: {
        static const std::vector<SimOptionDef> vuvud = vuvudTable();
        return vuvud;
    }
    case SimFamily::Kzmss: {
        static const std::vector<SimOptionDef> kzmss = kzmssTable();
        return kzmss;
    }
    case SimFamily::Dudiv:
        break;
    }
    // Dudiv, and any value outside the enumeration, falls through to the dudiv table.
    // Function-local statics are built once on first call, even with concurrent callers, and the
    // returned reference stays valid until the program ends.
    static const std::vector<SimOptionDef> dudiv = dudivTable();
    return dudiv;
}

} // namespace sim
