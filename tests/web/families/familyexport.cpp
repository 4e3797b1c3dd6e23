// Writes the service's scanner-family table (option order and the conditions under which each
// option is passed to the scanner) as the ES module web/families.js, so that the web client
// orders and checks settings exactly as korvexd does without keeping a copy by hand.
#include "optionfamily.h"

#include <cstdio>
#include <string>

namespace
{

// A JSON string literal; the table holds plain ASCII names and values.
std::string quoted(const char *text)
{
    std::string out = "\"";
    for (const char *c = text; *c; ++c) {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

const char *flatbedWord(OptionFamily::Flatbed flatbed)
{
    switch (flatbed) {
    case OptionFamily::Flatbed::Never:
        return "never";
    case OptionFamily::Flatbed::Always:
        return "always";
    case OptionFamily::Flatbed::WhenSourceIsFlatbed:
        break;
    }
    return "source";
}

void writeFamily(const OptionFamily &family, bool last)
{
    std::printf(
        "    {\n        \"prefix\": %s,\n        \"flatbed\": \"%s\",\n        \"entries\": [\n",
        quoted(family.prefix).c_str(), flatbedWord(family.flatbed));
    for (int i = 0; i < family.entries.size(); ++i) {
        const OptionFamily::Entry &entry = family.entries[i];
        std::string when;
        for (const OptionFamily::Condition &c : entry.when) {
            if (!when.empty())
                when += ", ";
            when += "{\"option\": " + quoted(c.option) +
                    ", \"equal\": " + (c.equal ? "true" : "false") +
                    ", \"value\": " + quoted(c.value) + "}";
        }
        std::printf("            {\"name\": %s, \"when\": [%s]}%s\n", quoted(entry.name).c_str(),
                    when.c_str(), i + 1 < family.entries.size() ? "," : "");
    }
    std::printf("        ]\n    }%s\n", last ? "" : ",");
}

} // namespace

int main(int argc, char **argv)
{
    // The device-name prefixes korvexd recognises, in the order it tests them.
    const char *prefixes[] = {"dudiv", "vuvud", "kzmss:QV210"};
    std::printf(
        "// The scanner families of korvexd: the order in which it passes a client's option\n"
        "// settings to the scanner, and the conditions (on the values the client sent) under\n"
        "// which it passes each one. Generated from the service's table; do not edit:\n"
        "//   cmake --build <build> --target web_families\n"
        "// The test web_families fails when this file and the table differ.\n\n"
        "/**\n"
        " * @typedef {{option: string, equal: boolean, value: string}} FamilyCondition\n"
        " * @typedef {{name: string, when: FamilyCondition[]}} FamilyEntry\n"
        " * @typedef {{prefix: string, flatbed: 'never'|'always'|'source',\n"
        " *            entries: FamilyEntry[]}} Family\n"
        " */\n\n"
        "/** @type {Family[]} */\n"
        "export const FAMILIES = [\n");
    const int count = int(sizeof prefixes / sizeof prefixes[0]);
    for (int i = 0; i < count; ++i) {
        const OptionFamily *family = OptionFamily::ForDevice(QString::fromLatin1(prefixes[i]));
        if (!family || std::string(family->prefix) != prefixes[i]) {
            std::fprintf(stderr, "%s: no family for the prefix %s\n", argc ? argv[0] : "",
                         prefixes[i]);
            return 1;
        }
        writeFamily(*family, i + 1 == count);
    }
    std::printf("];\n");
    return 0;
}
