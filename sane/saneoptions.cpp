/*
 * init_options walks the device's options and keeps the settable ones in option_names (number to
 * name) and options (name to rendered record). set_option and get_resolution look options up by
 * name in option_names, so they find nothing before init_options has run. set_option turns text
 * into the value buffer that the option's type needs. inner_set_option hands that buffer to the
 * backend and reports failures and rounding on standard error.
 */
#include "optionvalue.h"
#include "sanescan.h"
#include "sanescan_p.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace
{
const char *const prog_name = "korvex";

// SANE_UNFIX divides by 65536, so 0x18000 gives 1.5.
double unfix(SANE_Word w)
{
    return SANE_UNFIX(w);
}

// Fixed words print with %g, so 300 << 16 gives "300" and at most six significant digits survive;
// other words print as integers.
QString format_word(SANE_Value_Type type, SANE_Word w)
{
    if (type == SANE_TYPE_FIXED)
        return QString::asprintf("%g", unfix(w));
    return QString::asprintf("%d", w);
}

// Unit text shown with range and word-list constraints.
QString format_unit(SANE_Unit unit)
{
    switch (unit) {
    case SANE_UNIT_PIXEL:
        return QStringLiteral("pel");
    case SANE_UNIT_BIT:
        return QStringLiteral("bit");
    case SANE_UNIT_MM:
        return QStringLiteral("mm");
    case SANE_UNIT_DPI:
        return QStringLiteral("dpi");
    case SANE_UNIT_PERCENT:
        return QStringLiteral("%");
    case SANE_UNIT_MICROSECOND:
        return QStringLiteral("us");
    // SANE_UNIT_NONE and any unit not listed give an empty string.
    default:
        return QString();
    }
}

// Fills the constraint part of a record: word list, string list or range.
void format_constraint(const SANE_Option_Descriptor *opt, Opt_Result &r)
{
    switch (opt->constraint_type) {
    case SANE_CONSTRAINT_WORD_LIST: {
        // Element 0 of a word list holds the count, and the values follow it. Each value goes
        // through format_word, so a fixed word is stored as its real value: 300 << 16 becomes
        // 300.0.
        const SANE_Word *list = opt->constraint.word_list;
        for (int i = 1; i <= list[0]; ++i)
            r.wordlists.append(format_word(opt->type, list[i]).toDouble());
        r.unit = format_unit(opt->unit);
        break;
    }
    case SANE_CONSTRAINT_STRING_LIST:
        // The string list ends with a null pointer.
        for (const SANE_String_Const *s = opt->constraint.string_list; *s; ++s)
            r.list.append(QString::fromUtf8(*s));
        break;
    case SANE_CONSTRAINT_RANGE: {
        const SANE_Range *range = opt->constraint.range;
        r.range.min = format_word(opt->type, range->min);
        r.range.max = format_word(opt->type, range->max);
        if (range->quant != 0)
            r.range.quant = format_word(opt->type, range->quant);
        r.unit = format_unit(opt->unit);
        break;
    }
    default:
        break;
    }
}

// A case-insensitive prefix test that never matches an empty value: "Y", "ye" and "YES" match
// "yes", but "yess" does not.
bool is_prefix_of(const QByteArray &value, const char *word)
{
    return !value.isEmpty() && size_t(value.size()) <= strlen(word) &&
           strncasecmp(value.constData(), word, size_t(value.size())) == 0;
}
} // namespace

void SaneScanPrivate::init_options()
{
    option_names.clear();
    options.clear();
    SANE_Int count = 0;
    // Option 0 holds the number of options, itself included, so the loop starts at 1.
    if (sane_control_option(device_handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
            SANE_STATUS_GOOD ||
        count < 1)
        return;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *opt = sane_get_option_descriptor(device_handle, i);
        if (!opt || !SANE_OPTION_IS_SETTABLE(opt->cap) || opt->type == SANE_TYPE_GROUP)
            continue;
        // A settable option that also needs a hardware switch, or that cannot be read back by
        // software, breaks the SANE capability rules; it is reported and left out.
        if (opt->cap & SANE_CAP_HARD_SELECT) {
            fprintf(stderr, "%s: invalid option caps, SS+HS\n", "prog_name");
            continue;
        }
        if (!(opt->cap & SANE_CAP_SOFT_DETECT)) {
            fprintf(stderr, "%s: invalid option caps, SS!SD\n", "prog_name");
            continue;
        }
        // option_names is keyed by number while options is keyed by name, so a repeated name keeps
        // only its last record.
        option_names.insert(i, QString::fromUtf8(opt->name));
        format_option(i, opt);
    }
}

// Renders one option descriptor, and its current value where it is a single word or a string.
void SaneScanPrivate::format_option(int number, const SANE_Option_Descriptor *opt)
{
    Opt_Result r;
    r.name = QString::fromUtf8(opt->name);
    r.type = opt->type;
    r.constType = opt->constraint_type;
    r.isActive = SANE_OPTION_IS_ACTIVE(opt->cap);
    r.isSettable = SANE_OPTION_IS_SETTABLE(opt->cap);
    if (opt->type != SANE_TYPE_BOOL && opt->type != SANE_TYPE_BUTTON)
        format_constraint(opt, r);
    // Vectors, whose size is more than one word, and buttons stay unread, and their current stays
    // empty.
    const bool readable = opt->type == SANE_TYPE_STRING ||
                          (opt->type != SANE_TYPE_BUTTON && opt->size == sizeof(SANE_Word));
    if (r.isActive && readable && opt->size > 0) {
        // One extra zero byte ends a string that the backend filled to its full size.
        std::vector<char> buffer(size_t(opt->size) + 1, 0);
        if (sane_control_option(device_handle, number, SANE_ACTION_GET_VALUE, buffer.data(),
                                nullptr) == SANE_STATUS_GOOD) {
            SANE_Word w;
            memcpy(&w, buffer.data(), sizeof w);
            if (opt->type == SANE_TYPE_STRING)
                r.current = QString::fromUtf8(buffer.data());
            else
                r.current = format_word(opt->type, w);
        }
    }
    options.insert(r.name, r);
}

QHash<QString, Opt_Result> SaneScan::GetAllOptions()
{
    return d->options;
}

void SaneScan::SetOption(QString name, QString value)
{
    d->set_option(name, value);
}

int SaneScan::get_resolution()
{
    return d->get_resolution();
}

void SaneScanPrivate::set_option(const QString &name, const QString &value)
{
    if (!device_handle)
        return;
    // A reverse lookup by value; a name that was never recorded gives 0.
    const int number = option_names.key(name, 0);
    const QByteArray text = value.toUtf8();
    const SANE_Option_Descriptor *opt = sane_get_option_descriptor(device_handle, number);
    if (!opt) {
        inner_set_option(number, nullptr);
        return;
    }
    if (!SANE_OPTION_IS_ACTIVE(opt->cap)) {
        fprintf(stderr, "%s: attempted to set inactive option %s\n", prog_name, opt->name);
        return;
    }
    // Only the first four characters are compared, so "Auto" and "automatic" both ask for
    // automatic mode. This holds only for options with SANE_CAP_AUTOMATIC; for other options
    // "auto" goes through normal parsing.
    if ((opt->cap & SANE_CAP_AUTOMATIC) && strncasecmp(text.constData(), "auto", 4) == 0) {
        SANE_Status status =
            sane_control_option(device_handle, number, SANE_ACTION_SET_AUTO, nullptr, nullptr);
        if (status != SANE_STATUS_GOOD)
            fprintf(stderr, "%s: failed to set option --%s to automatic (%s)\n", prog_name,
                    opt->name, sane_strstatus(status));
        return;
    }
    const size_t size = opt->size > 0 ? size_t(opt->size) : 0;
    std::vector<SANE_Word> words;
    std::vector<char> string;
    try {
        // words holds one word more than size needs, so words[0] exists even for an option of size
        // 0, and both buffers are zeroed. The size comes from the backend, so a failed allocation
        // is reported instead of escaping.
        words.assign(size / sizeof(SANE_Word) + 1, 0);
        string.assign(size + 1, 0);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: out of memory\n", prog_name);
        return;
    }
    void *valuePtr = words.data();
    switch (opt->type) {
    case SANE_TYPE_BOOL:
        // An empty value means yes.
        if (text.isEmpty() || is_prefix_of(text, "yes")) {
            words[0] = SANE_TRUE;
        } else if (is_prefix_of(text, "no")) {
            words[0] = SANE_FALSE;
        } else {
            fprintf(stderr, "%s: option --%s: bad option value `%s'\n", prog_name, opt->name,
                    text.constData());
            return;
        }
        break;
    case SANE_TYPE_STRING:
        // At most size - 1 bytes are copied into the zeroed buffer, so the string always ends
        // inside it; with size 32, a longer text keeps its first 31 bytes.
        if (size > 0)
            strncpy(string.data(), text.constData(), size - 1);
        valuePtr = string.data();
        break;
    case SANE_TYPE_BUTTON:
        words[0] = 0;
        break;
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
        // A value with an unknown unit or index is dropped rather than set as zeros.
        if (!optionvalue::parse_vector(opt, text.constData(), words.data(),
                                       size / sizeof(SANE_Word)))
            return;
        break;
    default:
        fprintf(stderr, "%s: duh, got unknown option type %d\n", prog_name, opt->type);
        return;
    }
    inner_set_option(number, valuePtr);
}

// Sends a value to the backend and reports failures and rounded values on standard error.
void SaneScanPrivate::inner_set_option(int number, void *value)
{
    const SANE_Option_Descriptor *opt = sane_get_option_descriptor(device_handle, number);
    if (!opt) {
        fprintf(stderr, "%s: ignored request to set invalid option %d\n", prog_name, number);
        return;
    }
    if (!SANE_OPTION_IS_ACTIVE(opt->cap)) {
        fprintf(stderr, "%s: ignored request to set inactive option %s\n", prog_name, opt->name);
        return;
    }
    const bool singleWord = opt->size == sizeof(SANE_Word) && opt->type != SANE_TYPE_STRING;
    SANE_Word before = 0;
    // The sent word is kept because the backend may write the value it actually set back into the
    // same buffer, and that value is read after an inexact set.
    if (singleWord)
        memcpy(&before, value, sizeof before);
    SANE_Int info = 0;
    SANE_Status status =
        sane_control_option(device_handle, number, SANE_ACTION_SET_VALUE, value, &info);
    if (status != SANE_STATUS_GOOD) {
        fprintf(stderr, "%s: setting of option --%s failed (%s)\n", prog_name, opt->name,
                sane_strstatus(status));
        return;
    }
    if (!singleWord || !(info & SANE_INFO_INEXACT))
        return;
    SANE_Word after;
    memcpy(&after, value, sizeof after);
    // Example: a fixed value sent as 10.3 and set as 10 is reported as rounded from 10.3 to 10.
    if (opt->type == SANE_TYPE_FIXED)
        fprintf(stderr, "%s: rounded value of %s from %g to %g\n", prog_name, opt->name,
                unfix(before), unfix(after));
    else
        fprintf(stderr, "%s: rounded value of %s from %d to %d\n", prog_name, opt->name, before,
                after);
}

int SaneScanPrivate::get_resolution()
{
    const int number = option_names.key(QStringLiteral("resolution"), 0);
    // The result is 0 when there is no option named resolution, no device, no single-word value or
    // a failed read.
    if (number == 0 || !device_handle)
        return 0;
    const SANE_Option_Descriptor *opt = sane_get_option_descriptor(device_handle, number);
    if (!opt)
        return 0;
    SANE_Word w = 0;
    if (opt->size != sizeof(SANE_Word) ||
        sane_control_option(device_handle, number, SANE_ACTION_GET_VALUE, &w, nullptr) !=
            SANE_STATUS_GOOD)
        return 0;
    if (opt->type == SANE_TYPE_FIXED)
        return static_cast<int>(unfix(w) + 0.5);
    return w;
}
