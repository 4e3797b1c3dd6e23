// Command-line front end of the TIFF copy engine: copies and merges TIFF images into one
// output file with the chosen compression and layout.

#include "tiffcp.h"
#include "tiffhandle.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

// Prints the library version and the usage line, then exits: help (EXIT_SUCCESS) goes to standard
// output, every other code to standard error.
[[noreturn]] void usage(int code)
{
    FILE *out = code == EXIT_SUCCESS ? stdout : stderr;
    std::fprintf(out, "%s\n\n", TIFFGetVersion());
    std::fprintf(out, "usage: tiffcp [options] input... output\n");
    std::exit(code);
}

// Whole decimal number within [min, max], or usage.
long long numberArg(const char *text, long long min, long long max)
{
    // errno is cleared first because strtoll sets it only on overflow; end == text catches no
    // digits and *end != '\0' catches trailing text, so "12x" or "" lead to usage.
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < min || value > max)
        usage(EXIT_FAILURE);
    return value;
}

// Opens the bias image; it must be a strip-organised one-sample image.
TIFF *openBias(TiffcpContext &ctx, const char *name)
{
    // A second -b option exits here, before anything is opened.
    if (ctx.bias) {
        std::fprintf(stderr, "Only 1 bias image may be specified\n");
        std::exit(EXIT_FAILURE);
    }
    TIFF *bias = ctx.open(name, "r");
    if (!bias)
        std::exit(EXIT_FAILURE);
    if (TIFFIsTiled(bias)) {
        std::fprintf(stderr, "Bias image must be organized in strips\n");
        std::exit(EXIT_FAILURE);
    }
    // The default of 1 stays when the field is absent, so an image without the tag counts as
    // one-sample.
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(bias, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples != 1) {
        std::fprintf(stderr, "Bias image must be monochrome\n");
        std::exit(EXIT_FAILURE);
    }
    return bias;
}

} // namespace

int main22(int argc, char **argv)
{
    TiffcpContext ctx;
    TiffPtr bias;
    std::string mode = "w";
    int c;
    while ((c = getopt(argc, argv, "m:,:b:c:f:l:o:p:r:w:aistBLMC8xh")) != -1) {
        switch (c) {
        case 'm':
            // The value is in megabytes and shifted into bytes; the bound INT64_MAX >> 20 keeps
            // the shift from overflowing, e.g. "-m 256" gives 268435456.
            ctx.maxMalloc = tmsize_t(numberArg(optarg, 0, INT64_MAX >> 20)) << 20;
            break;
        case ',':
            // The argument must be "=" followed by one character, as in "-,=;", which makes ';'
            // the separator.
            if (optarg[0] != '=' || optarg[1] == '\0')
                usage(EXIT_FAILURE);
            ctx.imageListSep = optarg[1];
            break;
        case 'b':
            // bias owns the image for the rest of main22, while ctx.bias only borrows it; openBias
            // sees ctx.bias already set on a repeated -b.
            bias.reset(openBias(ctx, optarg));
            ctx.bias = bias.get();
            break;
        case 'c':
            if (processCompressOptions(ctx, optarg) != CompressOk)
                usage(EXIT_FAILURE);
            break;
        case 'f':
            if (std::strcmp(optarg, "lsb2msb") == 0)
                ctx.defaults.fillorder = FILLORDER_LSB2MSB;
            else if (std::strcmp(optarg, "msb2lsb") == 0)
                ctx.defaults.fillorder = FILLORDER_MSB2LSB;
            else
                usage(EXIT_FAILURE);
            break;
        case 'l':
            ctx.outtiled = 1;
            ctx.defaults.tilelength = uint32_t(numberArg(optarg, 0, UINT32_MAX - 1));
            break;
        case 'o':
            ctx.diroff = uint64_t(numberArg(optarg, 0, LLONG_MAX));
            break;
        case 'p':
            if (std::strcmp(optarg, "separate") == 0)
                ctx.defaults.config = PLANARCONFIG_SEPARATE;
            else if (std::strcmp(optarg, "contig") == 0)
                ctx.defaults.config = PLANARCONFIG_CONTIG;
            else
                usage(EXIT_FAILURE);
            break;
        case 'r':
            // -1 is accepted and becomes UINT32_MAX through the unsigned cast.
            ctx.defaults.rowsperstrip = uint32_t(numberArg(optarg, -1, UINT32_MAX - 1));
            break;
        case 'w':
            ctx.outtiled = 1;
            ctx.defaults.tilewidth = uint32_t(numberArg(optarg, 0, UINT32_MAX - 1));
            break;
        case 'a':
            // Only the first letter changes, so letters already added by -B, -L, -M, -C or -8 stay
            // in the mode.
            mode[0] = 'a';
            break;
        case 'i':
            ctx.ignore = true;
            break;
        case 's':
            ctx.outtiled = 0;
            break;
        case 't':
            ctx.outtiled = 1;
            break;
        case 'B':
        case 'L':
        case 'M':
        case 'C':
        case '8':
            // Each flag appends its lowercase letter to the open mode, e.g. "-B -8" makes "wb8".
            mode += c == 'B' ? 'b' : c == 'L' ? 'l' : c == 'M' ? 'm' : c == 'C' ? 'c' : '8';
            break;
        case 'x':
            ctx.pageInSeq = true;
            break;
        case 'h':
            usage(EXIT_SUCCESS);
        default:
            usage(EXIT_FAILURE);
        }
    }
    // The last argument is the output and at least one input must come before it.
    if (argc - optind < 2)
        usage(EXIT_FAILURE);
    TiffPtr out(ctx.open(argv[argc - 1], mode.c_str()));
    if (!out)
        return 1;
    if (argc - optind == 2)
        ctx.pageNum = -1;
    // Inputs are copied in command-line order into the one output; the first failing input stops
    // the run with 1.
    for (int i = optind; i < argc - 1; i++) {
        if (!copySrcImages(ctx, argv[i], out.get()))
            return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    return main22(argc, argv);
}
