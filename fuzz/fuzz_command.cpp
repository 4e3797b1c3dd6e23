// Fuzz target: a client's command text, as a WebSocket text message delivers it, through the
// parsing a scan command runs before any driver call: the split into fields, the custom
// settings JSON read against the device's option names, the family's ordering of the
// settings, and the text-to-word parsing of every numeric value (units, "[i]" indexes and
// "-" interpolation into vectors).
//
// The dispatcher itself needs a registered connection and the SANE library, so it is not
// called here; the functions below are the ones it hands the fields to.
//
// Checked beyond the sanitizers: settings name only the device's options and never a job
// key, the ordered options are the family's and carry the client's exact non-empty values,
// and the value parser stays inside the option's vector.

#include "optionfamily.h"
#include "optionvalue.h"
#include "optresult.h"
#include "scanneroption.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <sane/sane.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// One option of the stand-in device: its SANE type, unit and length in words.
struct StandInOption {
    const char *name;
    SANE_Value_Type type;
    SANE_Unit unit;
    int words;
};

// The names the scanner families order, typed as such drivers report them, plus vectors so
// that every unit and the vector syntax are reached.
const StandInOption kOptions[] = {
    {"source", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"mode", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"resolution", SANE_TYPE_INT, SANE_UNIT_DPI, 1},
    {"page-auto", SANE_TYPE_BOOL, SANE_UNIT_NONE, 1},
    {"paper-size", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"page-width", SANE_TYPE_FIXED, SANE_UNIT_MM, 1},
    {"page-height", SANE_TYPE_FIXED, SANE_UNIT_MM, 1},
    {"tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 1},
    {"tl-y", SANE_TYPE_FIXED, SANE_UNIT_MM, 1},
    {"br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 1},
    {"br-y", SANE_TYPE_FIXED, SANE_UNIT_MM, 1},
    {"page-auto-priority", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"cropping", SANE_TYPE_BOOL, SANE_UNIT_NONE, 1},
    {"bgcolor", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"bw-mode", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"bw-iqts-sensitivity", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"bw-iqts-background-threshold", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"bw-sqts-variance", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"threshold", SANE_TYPE_FIXED, SANE_UNIT_PERCENT, 1},
    {"tone-adjustment", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"brightness", SANE_TYPE_INT, SANE_UNIT_PERCENT, 1},
    {"contrast", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"gamma", SANE_TYPE_FIXED, SANE_UNIT_NONE, 3},
    {"highlight", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"shadow", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"multifeed-detection", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"mf-length", SANE_TYPE_FIXED, SANE_UNIT_MM, 1},
    {"mf-overlapping", SANE_TYPE_FIXED, SANE_UNIT_MM, 1},
    {"blank-page-skip", SANE_TYPE_BOOL, SANE_UNIT_NONE, 1},
    {"blank-page-skip-sensitivity", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"jpeg", SANE_TYPE_BOOL, SANE_UNIT_NONE, 1},
    {"jpeg-quality", SANE_TYPE_INT, SANE_UNIT_PERCENT, 1},
    {"hole-punch-removal", SANE_TYPE_BOOL, SANE_UNIT_NONE, 1},
    {"edge-repair", SANE_TYPE_INT, SANE_UNIT_PIXEL, 4},
    {"front-back-merging", SANE_TYPE_BOOL, SANE_UNIT_NONE, 1},
    {"color-cleanup", SANE_TYPE_STRING, SANE_UNIT_NONE, 32},
    {"imprinter", SANE_TYPE_BOOL, SANE_UNIT_NONE, 1},
    {"initial-counter-value", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"counter-step", SANE_TYPE_INT, SANE_UNIT_NONE, 1},
    {"time-scan", SANE_TYPE_BOOL, SANE_UNIT_NONE, 1},
    {"interval-time", SANE_TYPE_INT, SANE_UNIT_MICROSECOND, 1},
    {"offset", SANE_TYPE_FIXED, SANE_UNIT_MM, 2},
    {"depth", SANE_TYPE_INT, SANE_UNIT_BIT, 1},
    {"gamma-table", SANE_TYPE_INT, SANE_UNIT_NONE, 256},
    {"get-sc-status", SANE_TYPE_BUTTON, SANE_UNIT_NONE, 0},
};

const QStringList kJobKeys = {"filepath",  "fileprefix",       "filetype",
                              "scancount", "scanmincountsize", "deletefilesbeforescan",
                              "showbase64"};

void check(bool condition)
{
    if (!condition)
        abort();
}

const StandInOption *standInOption(const QString &name)
{
    for (const StandInOption &option : kOptions)
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

QHash<QString, Opt_Result> optionTable()
{
    QHash<QString, Opt_Result> table;
    for (const StandInOption &option : kOptions) {
        Opt_Result r;
        r.name = option.name;
        r.type = int(option.type);
        table.insert(r.name, r);
    }
    return table;
}

bool inFamily(const OptionFamily *family, const QString &name)
{
    for (const OptionFamily::Entry &entry : family->entries)
        if (name == QLatin1String(entry.name))
            return true;
    return false;
}

// Parses a numeric value as the SANE frontend does before setting it; the vector has a
// guard word past its end that must stay untouched.
void parseValue(const StandInOption &option, const QString &value)
{
    if (option.type != SANE_TYPE_INT && option.type != SANE_TYPE_FIXED)
        return;
    SANE_Option_Descriptor descriptor{};
    descriptor.name = option.name;
    descriptor.type = option.type;
    descriptor.unit = option.unit;
    descriptor.size = SANE_Int(option.words * sizeof(SANE_Word));
    descriptor.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    constexpr SANE_Word guard = 0x5a5a5a5a;
    std::vector<SANE_Word> words(size_t(option.words) + 1, guard);
    const QByteArray text = value.toUtf8();
    optionvalue::parse_vector(&descriptor, text.constData(), words.data(), size_t(option.words));
    check(words.back() == guard);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QStringList fields = text.split('|');
    const QString device = fields.value(1);
    const QString customJson = fields.value(2);

    ScannerOption options;
    options.SetAllScannerOptions({{device, optionTable()}});
    options.SetCurrentOptionNames(device);
    const QHash<QString, QString> settings = options.GetOptionFromJson(customJson);
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        check(standInOption(it.key()) != nullptr);
        check(!kJobKeys.contains(it.key()));
    }

    const QVector<QPair<QString, QString>> ordered = options.OrganizeOptions(device, settings);
    const OptionFamily *family = OptionFamily::ForDevice(device);
    check(family || ordered.isEmpty());
    for (const auto &option : ordered) {
        check(inFamily(family, option.first));
        check(!option.second.isEmpty() && settings.value(option.first) == option.second);
    }

    // Every numeric setting reaches the value parser, whether or not the family orders it.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        parseValue(*standInOption(it.key()), it.value());
    return 0;
}
