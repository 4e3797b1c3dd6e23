/*
 * Parses option values written as text. parse_scalar reads one number with an optional unit suffix
 * and stores it rounded as a SANE word, with fixed-point options scaled by 2^16. parse_vector
 * reads a list of such numbers, each with an optional "[n]" index, separated by ',' or '-'. A '-'
 * fills the words between two entries by linear interpolation. Problems are reported on stderr;
 * some only warn, others make the parse fail.
 */
#include "optionvalue.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace optionvalue
{
namespace
{
const char *const prog_name = "korvex";

// Truncates toward zero; values beyond a word's range stay at its nearest end.
SANE_Word truncate_word(double v)
{
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<SANE_Word>(v);
}

// Rounds half away from zero.
SANE_Word round_word(double v)
{
    // 2.5 gives 3 and -2.5 gives -3.
    return truncate_word(v >= 0 ? v + 0.5 : v - 0.5);
}

// Consumes the unit suffix of a millimetre value; false when the rest is not a length unit.
bool skip_length_unit(const char *&str, double &v)
{
    // An empty rest, ',' or '-' means no unit, and the value stays in millimetres.
    if (*str == '\0' || *str == ',' || *str == '-') {
        // No unit on an element that another one follows.
    } else if (strcmp(str, "mm") == 0) {
        // A unit suffix is accepted only when it is the whole rest of the text.
        str += strlen(str);
    } else if (strcmp(str, "cm") == 0) {
        str += 2;
        v *= 10;
    } else if (strcmp(str, "in") == 0) {
        str += 2;
        v *= 25.4;
    } else if (*str == '"') {
        ++str;
        v *= 25.4;
    } else {
        return false;
    }
    return true;
}
} // namespace

const char *parse_scalar(const SANE_Option_Descriptor *opt, const char *str, SANE_Word *value)
{
    char *end = nullptr;
    double v;
    // Example: 1.5 on a fixed option gives 98304 before rounding.
    if (opt->type == SANE_TYPE_FIXED)
        v = strtod(str, &end) * (1 << SANE_FIXED_SCALE_SHIFT);
    else
        v = static_cast<double>(strtol(str, &end, 10));
    if (end == str) {
        fprintf(stderr, "%s: option --%s: bad option value (rest of option: %s)\n", prog_name,
                opt->name, str);
        // With no digits a warning is printed, the word becomes 0 and parsing goes on from the
        // same text.
        v = 0;
    } else if (!std::isfinite(v)) {
        // "nan", "inf" and numbers beyond a double's range carry no value to store.
        fprintf(stderr, "%s: option --%s: bad option value (rest of option: %s)\n", prog_name,
                opt->name, str);
        return nullptr;
    }
    str = end;
    switch (opt->unit) {
    case SANE_UNIT_BIT:
        if (*str == 'b') {
            ++str;
        } else if (*str == 'B') {
            ++str;
            // A 'B' suffix counts bytes, so "2B" stores 16.
            v *= 8;
        }
        break;
    case SANE_UNIT_MM:
        if (!skip_length_unit(str, v)) {
            fprintf(stderr, "%s: option --%s: illegal unit (rest of option: %s)\n", prog_name,
                    opt->name, str);
            return nullptr;
        }
        break;
    case SANE_UNIT_DPI:
        // "dpi" and "us" are consumed only when they are the whole rest; otherwise the text is
        // left for the caller.
        if (strcmp(str, "dpi") == 0)
            str += 3;
        break;
    case SANE_UNIT_PERCENT:
        if (*str == '%')
            ++str;
        break;
    case SANE_UNIT_MICROSECOND:
        if (strcmp(str, "us") == 0)
            str += 2;
        break;
    default:
        break;
    }
    *value = round_word(v);
    return str;
}

namespace
{
// Reads an optional "[n]" index; returns the text after it and updates index.
const char *parse_index(const SANE_Option_Descriptor *opt, const char *str, long &index)
{
    if (*str != '[') {
        // Without a bracket the index follows the previous one; it starts at -1, so the first
        // element is index 0.
        ++index;
        return str;
    }
    char *end = nullptr;
    index = strtol(str + 1, &end, 10);
    // A missing ']' only warns; the character after the number is skipped if there is one.
    if (*end != ']')
        fprintf(stderr, "%s: option --%s: closing bracket missing (rest of option: %s)\n",
                prog_name, opt->name, end);
    return *end ? end + 1 : end;
}

// Fills the words strictly between two indexes by stepping linearly from the earlier value.
void interpolate(SANE_Word *vector, long from, SANE_Word fromValue, long to, SANE_Word toValue)
{
    // Adjacent indexes, or a later index below the earlier one, leave nothing to fill.
    if (to - from < 2)
        return;
    // From index 0 with value 0 to index 4 with value 100 the step is 25, filling 25, 50 and 75.
    const double step = (static_cast<double>(toValue) - static_cast<double>(fromValue)) /
                        static_cast<double>(to - from);
    double v = fromValue;
    for (long i = from + 1; i < to; ++i) {
        v += step;
        vector[i] = truncate_word(v);
    }
}
} // namespace

bool parse_vector(const SANE_Option_Descriptor *opt, const char *str, SANE_Word *vector,
                  size_t length)
{
    // Words that no element names stay 0.
    memset(vector, 0, length * sizeof(SANE_Word));
    long index = -1;
    long prevIndex = 0;
    SANE_Word prevValue = 0;
    char separator = '\0';
    do {
        str = parse_index(opt, str, index);
        // This covers both an explicit index out of range and an implicit one stepping past the
        // end.
        if (index < 0 || index >= static_cast<long>(length)) {
            fprintf(stderr, "%s: option --%s: index %ld out of range [0..%ld]\n", prog_name,
                    opt->name, index, static_cast<long>(length) - 1);
            return false;
        }
        SANE_Word value = 0;
        str = parse_scalar(opt, str, &value);
        if (!str)
            return false;
        const bool badSeparator = *str != '\0' && *str != ',' && *str != '-';
        if (badSeparator)
            fprintf(stderr, "%s: option --%s: illegal separator (rest of option: %s)\n", prog_name,
                    opt->name, str);
        vector[index] = value;
        // Example: "[0]10-[3]40,50" sets index 0 to 10 and index 3 to 40, fills indexes 1 and 2
        // with 20 and 30, and sets index 4 to 50.
        if (separator == '-')
            interpolate(vector, prevIndex, prevValue, index, value);
        // After an illegal separator the value is kept and the rest of the text is ignored.
        if (badSeparator)
            return true;
        prevIndex = index;
        prevValue = value;
        separator = *str;
        if (separator)
            ++str;
    } while (separator == ',' || separator == '-');
    return true;
}
} // namespace optionvalue
