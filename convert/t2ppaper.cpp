// The paper-size table of the writer.

#include "tiff2pdf.h"

#include <cctype>
#include <cstring>

namespace
{

// Width and length are in PostScript points (1/72 inch): LETTER's 612 by 792 is 8.5 by 11 inches.
struct Paper {
    const char *name;
    float width;
    float length;
};

// Every name is upper case because the lookup upper-cases its input before comparing. Some entries
// are aliases with equal sizes (LEDGER and TABLOID, 2A0 and 2A, 4A0 and 4A). No name appears
// twice, so the order of the entries does not change any result.
const Paper t2p_papers[] = {
    {"LETTER", 612, 792},  {"A4", 595, 842},        {"LEGAL", 612, 1008},  {"EXECUTIVE", 522, 756},
    {"LEDGER", 792, 1224}, {"TABLOID", 792, 1224},  {"A", 612, 792},       {"B", 792, 1224},
    {"C", 1224, 1584},     {"D", 1584, 2448},       {"E", 2448, 3168},     {"F", 2016, 2880},
    {"G", 792, 6480},      {"H", 2016, 10296},      {"J", 2448, 12672},    {"K", 2880, 10296},
    {"A10", 74, 105},      {"A9", 105, 147},        {"A8", 147, 210},      {"A7", 210, 298},
    {"A6", 298, 420},      {"A5", 420, 595},        {"A3", 842, 1191},     {"A2", 1191, 1684},
    {"A1", 1684, 2384},    {"A0", 2384, 3370},      {"2A0", 3370, 4768},   {"2A", 3370, 4768},
    {"4A0", 4768, 6741},   {"4A", 4768, 6741},      {"B10", 88, 125},      {"B9", 125, 176},
    {"B8", 176, 249},      {"B7", 249, 354},        {"B6", 354, 499},      {"B5", 499, 709},
    {"B4", 709, 1001},     {"B3", 1001, 1417},      {"B2", 1417, 2004},    {"B1", 2004, 2835},
    {"B0", 2835, 4008},    {"JISB10", 91, 128},     {"JISB9", 128, 181},   {"JISB8", 181, 258},
    {"JISB7", 258, 363},   {"JISB6", 363, 516},     {"JISB5", 516, 729},   {"JISB4", 729, 1032},
    {"JISB3", 1032, 1460}, {"JISB2", 1460, 2064},   {"JISB1", 2064, 2920}, {"JISB0", 2920, 4127},
    {"C10", 79, 113},      {"C9", 113, 162},        {"C8", 162, 230},      {"C7", 230, 323},
    {"C6", 323, 459},      {"C5", 459, 649},        {"C4", 649, 918},      {"C3", 918, 1298},
    {"C2", 1298, 1837},    {"C1", 1837, 2599},      {"C0", 2599, 3677},    {"RA2", 1219, 1729},
    {"RA1", 1729, 2438},   {"RA0", 2438, 3458},     {"SRA4", 638, 907},    {"SRA3", 907, 1276},
    {"SRA2", 1276, 1814},  {"SRA1", 1814, 2551},    {"SRA0", 2551, 3628},  {"A3EXTRA", 914, 1262},
    {"A4EXTRA", 667, 914}, {"STATEMENT", 396, 612}, {"FOLIO", 612, 936},   {"QUARTO", 609, 780},
};

} // namespace

// Upper-cases the caller's nul-terminated string in place, even when nothing matches, then scans
// the table in order. On a match it sets both outputs and returns 1; otherwise it returns 0 and
// leaves width and length untouched. For example, "a4" becomes "A4" and yields 595 by 842.
int tiff2pdf_match_paper_size(float *width, float *length, char *papersize)
{
    // The cast to unsigned char keeps toupper defined for bytes above 127, which would otherwise
    // reach it as negative values.
    for (char *c = papersize; *c; ++c)
        *c = char(toupper(static_cast<unsigned char>(*c)));
    for (const Paper &paper : t2p_papers) {
        if (strcmp(papersize, paper.name) == 0) {
            *width = paper.width;
            *length = paper.length;
            return 1;
        }
    }
    return 0;
}
