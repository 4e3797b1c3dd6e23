// Fuzz target: arbitrary bytes as the TIFF given to convert2pdf.

#include "conversion.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace
{

// One input and one output file per fuzzing process, rewritten for every input.
struct Files {
    QString input;
    QString output;
    Files()
    {
        const QString base = QString("/tmp/fuzz_convert2pdf_%1").arg(getpid());
        input = base + ".tif";
        output = base + ".pdf";
    }
    ~Files()
    {
        unlink(input.toLocal8Bit().constData());
        unlink(output.toLocal8Bit().constData());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Files files;
    FILE *file = fopen(files.input.toLocal8Bit().constData(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    convert2pdf(files.input, files.output);
    return 0;
}
