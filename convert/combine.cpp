/*
 * Merges page files into one multi-page TIFF through a TiffcpContext. The output is opened only
 * after checking that it is none of the inputs, then the compression is parsed into the context
 * and the pages are copied in order. Each public entry point makes a fresh context, and
 * compressing a single file reuses the same merge.
 */
#include "combine.h"

#include "conversion.h"
#include "tiffcp.h"
#include "tiffhandle.h"

#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <new>

namespace
{

// The merge proper; allocation failures leave it as exceptions.
int combinePages(TiffcpContext &ctx, const QList<QString> &pages, const QString &output,
                 const QString &compression)
{
    if (pages.isEmpty()) {
        ctx.report("tiffcp: no input pages for %s\n", output.toLocal8Bit().constData());
        return 1;
    }
    // Creating the output would destroy a page that is still to be read.
    const QString target = QFileInfo(output).canonicalFilePath();
    for (const QString &page : pages) {
        // An output that does not exist yet has an empty canonical path and matches nothing; each
        // page is compared by its file part before imageListSep.
        if (!target.isEmpty() &&
            QFileInfo(page.section(QChar(ctx.imageListSep), 0, 0)).canonicalFilePath() == target) {
            ctx.report("tiffcp: output %s is also an input page\n",
                       output.toLocal8Bit().constData());
            return 1;
        }
    }
    const QByteArray outName = output.toLocal8Bit();
    TiffPtr out(ctx.open(outName.constData(), "wb"));
    if (!out)
        return 1;
    const QByteArray scheme = compression.toLocal8Bit();
    const int parsed = processCompressOptions(ctx, scheme.constData());
    // Only CompressUnknown is reported here; every result other than CompressOk ends the merge
    // with 1.
    if (parsed == CompressUnknown)
        ctx.report("tiffcp: unknown compression scheme \"%s\"\n", scheme.constData());
    if (parsed != CompressOk)
        return 1;
    ctx.defaults.rowsperstrip = 16;
    for (const QString &page : pages) {
        const QByteArray name = page.toLocal8Bit();
        // The first page that fails stops the merge with 1; later pages are not read.
        if (!copySrcImages(ctx, name.constData(), out.get()))
            return 1;
    }
    return 0;
}

} // namespace

// Nothing thrown inside a merge leaves it: a failed allocation or another exception is one
// more failed merge, reported without allocating.
int combineImages(TiffcpContext &ctx, const QList<QString> &pages, const QString &output,
                  const QString &compression)
{
    try {
        return combinePages(ctx, pages, output, compression);
    } catch (const std::bad_alloc &) {
        std::fputs("tiffcp: Can't allocate memory for the merge\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tiffcp: %s\n", e.what());
    }
    return 1;
}

int combine2multiff(const QList<QString> &pages, const QString &output, const QString &compression)
{
    TiffcpContext ctx;
    return combineImages(ctx, pages, output, compression);
}

int compresstiff(const QString &input, const QString &output, const QString &compression)
{
    // A single file is copied into a new TIFF under the requested compression, as a merge of a
    // one-page list.
    return combine2multiff(QList<QString>{input}, output, compression);
}

int compressjpegtiff(const QString &input, const QString &output)
{
    return combine2multiff(QList<QString>{input}, output, QStringLiteral("jpeg"));
}
