/*
 * Defines the option tables of three scanner families and picks one of them by the start of a
 * device name. Each family lists its options in the order in which they are to be placed, each
 * with conditions on the client's own settings. ScannerOption::OrganizeOptions walks these
 * entries, tests every condition of an entry against the client's settings, and places the option
 * only when all of them hold. The Condition constants are shared between the families. Each
 * family's flatbed rule tells ScannerOption whether a job counts as a flatbed scan.
 */
#include "optionfamily.h"

namespace
{

using Condition = OptionFamily::Condition;
using Entry = OptionFamily::Entry;

// A not-equal condition holds whenever the setting differs from its text, and a setting the client
// did not send reads as empty text; so notFlatbed also holds when no source was sent.
const Condition notFlatbed{"source", false, "Flatbed"};
const Condition flatbed{"source", true, "Flatbed"};
// Likewise pageAutoOff holds for "no", for any other text but "yes", and for a missing page-auto,
// so all of these select the fixed-paper entries.
const Condition pageAutoOff{"page-auto", false, "yes"};
const Condition pageAutoOn{"page-auto", true, "yes"};
const Condition customPaper{"paper-size", true, "Custom"};
const Condition lineart{"mode", true, "Lineart"};
// Holds also for a missing mode, so qv210 places dropoutcolor unless mode is exactly "Color".
const Condition notColor{"mode", false, "Color"};
const Condition iqts{"bw-mode", true, "iQTS"};
const Condition sqts{"bw-mode", true, "SQTS"};
const Condition bwThreshold{"bw-mode", true, "Threshold"};
const Condition customTone{"tone-adjustment", true, "Custom"};
const Condition multifeedStop{"multifeed-detection", true, "Stop"};
const Condition blankSkipOn{"blank-page-skip", true, "yes"};
const Condition jpegOn{"jpeg", true, "yes"};
const Condition holePunchOn{"hole-punch-removal", true, "yes"};
const Condition mergingOn{"front-back-merging", true, "yes"};
// Also a not-equal test: color-cleanup-cleanness is placed for any color-cleanup value but "None",
// including when color-cleanup was not sent.
const Condition cleanupOn{"color-cleanup", false, "None"};
const Condition imprinterOn{"imprinter", true, "yes"};
const Condition timeScanOn{"time-scan", true, "yes"};

// Entries come out of OrganizeOptions in this order, and options guarded by notFlatbed are dropped
// for source "Flatbed". The frame coordinates tl-x to br-y are listed twice under disjoint
// conditions, and at most one group can be reached. Example: page-auto "no", source "Flatbed" and
// tl-x "10" place tl-x from the second group. With source unset, the first group is reached, and
// it also needs paper-size "Custom". Placing takes the value out of pendingOptions, so a name
// reached twice would be placed only once.
const OptionFamily dudiv{
    "dudiv",
    OptionFamily::Flatbed::WhenSourceIsFlatbed,
    {
        {"source", {}},
        {"mode", {}},
        {"resolution", {}},
        {"page-auto", {}},
        // Feeder with fixed paper: the paper size, and the page frame for "Custom".
        {"paper-size", {pageAutoOff, notFlatbed}},
        {"page-width", {pageAutoOff, notFlatbed, customPaper}},
        {"page-height", {pageAutoOff, notFlatbed, customPaper}},
        {"tl-x", {pageAutoOff, notFlatbed, customPaper}},
        {"tl-y", {pageAutoOff, notFlatbed, customPaper}},
        {"br-x", {pageAutoOff, notFlatbed, customPaper}},
        {"br-y", {pageAutoOff, notFlatbed, customPaper}},
        // Flatbed with fixed paper: the scan area only.
        {"tl-x", {pageAutoOff, flatbed}},
        {"tl-y", {pageAutoOff, flatbed}},
        {"br-x", {pageAutoOff, flatbed}},
        {"br-y", {pageAutoOff, flatbed}},
        // Feeder with automatic paper detection.
        {"page-auto-priority", {pageAutoOn, notFlatbed}},
        {"cropping", {notFlatbed}},
        {"bgcolor", {notFlatbed}},
        {"bw-mode", {lineart}},
        {"bw-iqts-sensitivity", {lineart, iqts}},
        {"bw-iqts-background-threshold", {lineart, iqts}},
        {"bw-sqts-variance", {lineart, sqts}},
        {"threshold", {lineart, bwThreshold}},
        {"tone-adjustment", {}},
        {"brightness", {customTone}},
        {"contrast", {customTone}},
        {"shadow", {customTone}},
        {"highlight", {customTone}},
        {"gamma", {customTone}},
        {"multifeed-detection", {notFlatbed}},
        {"mf-overlapping", {notFlatbed, multifeedStop}},
        {"mf-length", {notFlatbed, multifeedStop}},
        {"prepick", {notFlatbed}},
        {"dropoutcolor", {}},
        {"cleanup-sharpness", {}},
        {"blank-page-skip", {notFlatbed}},
        {"blank-page-skip-sensitivity", {notFlatbed, blankSkipOn}},
        {"jpeg", {}},
        {"jpeg-type", {jpegOn}},
        {"jpeg-quality", {jpegOn}},
        {"autofeed", {}},
        {"edge-repair", {}},
        {"hole-punch-removal", {}},
        {"hole-punch-removal-fillcolor", {holePunchOn}},
        {"hole-punch-removal-mode", {holePunchOn}},
        {"rotation", {}},
        {"split-image", {}},
        {"front-back-merging", {}},
        {"back-side-location", {mergingOn}},
        {"back-side-rotation", {mergingOn}},
        {"color-cleanup", {}},
        {"color-cleanup-cleanness", {cleanupOn}},
        {"imprinter", {}},
        {"string", {imprinterOn}},
        {"offset", {imprinterOn}},
        {"initial-counter-value", {imprinterOn}},
        {"counter-step", {imprinterOn}},
        {"font-type", {imprinterOn}},
        {"font-direction", {imprinterOn}},
        {"get-sc-status", {}},
        {"get-sc-error", {}},
    }};

// Flatbed::Never keeps isFlatbed false, and no entry tests source. Unlike dudiv it has no
// page-auto-priority, bgcolor, mf-length, prepick, jpeg, edge-repair, hole-punch or imprinter
// entries. Those client settings are never placed for this family and remain in pendingOptions.
const OptionFamily vuvud{"vuvud",
                         OptionFamily::Flatbed::Never,
                         {
                             {"source", {}},
                             {"mode", {}},
                             {"resolution", {}},
                             {"page-auto", {}},
                             {"paper-size", {pageAutoOff}},
                             {"page-width", {pageAutoOff, customPaper}},
                             {"page-height", {pageAutoOff, customPaper}},
                             {"tl-x", {pageAutoOff, customPaper}},
                             {"tl-y", {pageAutoOff, customPaper}},
                             {"br-x", {pageAutoOff, customPaper}},
                             {"br-y", {pageAutoOff, customPaper}},
                             {"cropping", {}},
                             {"bw-mode", {lineart}},
                             {"bw-iqts-sensitivity", {lineart, iqts}},
                             {"bw-iqts-background-threshold", {lineart, iqts}},
                             {"bw-sqts-variance", {lineart, sqts}},
                             {"threshold", {lineart, bwThreshold}},
                             {"tone-adjustment", {}},
                             {"brightness", {customTone}},
                             {"contrast", {customTone}},
                             {"shadow", {customTone}},
                             {"highlight", {customTone}},
                             {"gamma", {customTone}},
                             {"multifeed-detection", {}},
                             {"mf-overlapping", {multifeedStop}},
                             {"dropoutcolor", {}},
                             {"cleanup-sharpness", {}},
                             {"blank-page-skip", {}},
                             {"blank-page-skip-sensitivity", {blankSkipOn}},
                             {"autofeed", {}},
                             {"rotation", {}},
                             {"split-image", {}},
                             {"front-back-merging", {}},
                             {"back-side-location", {mergingOn}},
                             {"back-side-rotation", {mergingOn}},
                             {"color-cleanup", {}},
                             {"color-cleanup-cleanness", {cleanupOn}},
                             {"get-sc-status", {}},
                             {"get-sc-error", {}},
                         }};

// Flatbed::Always marks every job of this family as flatbed, whatever source says. Here threshold
// depends only on mode "Lineart", since the family has no bw-mode entry. brightness and contrast
// are unconditional, and interval-time needs time-scan "yes".
const OptionFamily qv210{"kzmss:QV210",
                         OptionFamily::Flatbed::Always,
                         {
                             {"source", {}},
                             {"mode", {}},
                             {"resolution", {}},
                             {"page-auto", {}},
                             {"paper-size", {pageAutoOff}},
                             {"page-width", {pageAutoOff, customPaper}},
                             {"page-height", {pageAutoOff, customPaper}},
                             {"threshold", {lineart}},
                             {"brightness", {}},
                             {"contrast", {}},
                             {"dropoutcolor", {notColor}},
                             {"time-scan", {}},
                             {"interval-time", {timeScanOn}},
                         }};

} // namespace

// Matching is case-sensitive, and the first family in the listed order whose prefix starts the
// name wins.
const OptionFamily *OptionFamily::ForDevice(const QString &deviceName)
{
    for (const OptionFamily *family : {&dudiv, &vuvud, &qv210}) {
        if (deviceName.startsWith(QLatin1String(family->prefix)))
            return family;
    }
    // With no family, IsSupported is false and OrganizeOptions places nothing.
    return nullptr;
}
