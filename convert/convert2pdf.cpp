// Conversion of a TIFF file into a PDF file through the writer.

#include "conversion.h"
#include "tiff2pdf.h"
#include "tiffhandle.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>

namespace
{

// libtiff open options that route the diagnostics of one handle to the writer's channel.
struct OpenOptions {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    OpenOptions(T2P *t2p)
    {
        TIFFOpenOptionsSetErrorHandlerExtR(options, t2p_tiff_error_handler, t2p);
        TIFFOpenOptionsSetWarningHandlerExtR(options, t2p_tiff_warning_handler, t2p);
    }
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
    OpenOptions(const OpenOptions &) = delete;
    OpenOptions &operator=(const OpenOptions &) = delete;
};

struct T2PDeleter {
    void operator()(T2P *t2p) const { t2p_free(t2p); }
};

// The conversion proper; allocation failures leave it as exceptions.
int t2p_convert_file(const QString &tiffPath, const QString &pdfPath)
{
    const QByteArray input_name = tiffPath.toLocal8Bit();
    const QByteArray output_name = pdfPath.toLocal8Bit();
    std::unique_ptr<T2P, T2PDeleter> t2p(t2p_init());
    if (!t2p) {
        t2p_error(nullptr, "Can't initialize context");
        return 1;
    }
    OpenOptions options(t2p.get());
    // An unreadable input ends here, before the output path is touched. The file is read,
    // not mapped, so that resident memory stays near one page image.
    TiffPtr input(TIFFOpenExt(input_name.constData(), "rm", options.options));
    if (!input)
        return 1;

    t2p->outputdisable = 1;
    t2p->outputfile = fopen(output_name.constData(), "wb");
    if (!t2p->outputfile) {
        t2p_error(t2p.get(), "Can't open output file %s for writing", output_name.constData());
        return 1;
    }
    t2p->pdf_defaultcompression = T2P_COMPRESS_JPEG;
    TiffPtr output(TIFFClientOpenExt(output_name.constData(), "wb", t2p.get(), t2p_readproc,
                                     t2p_writeproc, t2p_seekproc, t2p_closeproc, t2p_sizeproc,
                                     t2p_mapproc, t2p_unmapproc, options.options));
    if (!output) {
        t2p_error(t2p.get(), "Can't initialize output descriptor");
        return 1;
    }
    t2p->outputdisable = 0;
    t2p_validate(t2p.get());
    t2pSeekFile(output.get(), 0, SEEK_SET);
    t2p_write_pdf(t2p.get(), input.get(), output.get());
    int result = 0;
    if (t2p->t2p_error) {
        t2p_error(nullptr, "An error occurred creating output PDF file");
        result = 1;
    }
    input.reset();
    output.reset();
    return result;
}

} // namespace

// Nothing thrown inside a conversion leaves it: a failed allocation or another exception is
// one more failed conversion. The messages are written without allocating.
int convert2pdf(const QString &tiffPath, const QString &pdfPath)
{
    try {
        return t2p_convert_file(tiffPath, pdfPath);
    } catch (const std::bad_alloc &) {
        fputs("tiff2pdf: Can't allocate memory for the conversion\n", stderr);
    } catch (const std::exception &e) {
        fprintf(stderr, "tiff2pdf: %s\n", e.what());
    }
    fputs("tiff2pdf: An error occurred creating output PDF file\n", stderr);
    return 1;
}
