// Fuzz target: merges one mutated TIFF into a new TIFF with one of several compressions.

#include "combine.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const char *const schemes[] = {"lzw", "none", "zip:2", "packbits", "jpeg", "g4"};
    const QString input = dir.filePath("in.tif"), output = dir.filePath("out.tif");
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();
    TiffcpContext ctx;
    ctx.setSink([](const std::string &) {});
    ctx.maxMalloc = tmsize_t(16) << 20; // keeps each run small; the limit itself is exercised
    combineImages(ctx, {input}, output, schemes[size % (sizeof schemes / sizeof *schemes)]);
    return 0;
}
