// Creation, validation and release of the writer context, and its diagnostics.

#include "tiff2pdf.h"

#include <cstdarg>
#include <new>

namespace
{

std::string vformat(const char *fmt, va_list ap)
{
    // vsnprintf consumes the list it is given, so the length is measured on a copy and ap stays
    // usable for the real write.
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], size_t(n) + 1, fmt, ap);
    return text;
}

// One fputs per line so that lines of concurrent conversions do not mix.
void emit(const char *module, const char *kind, const std::string &text)
{
    // A null module gives an empty prefix, so the line starts with ": ".
    std::string line = std::string(module ? module : "") + ": " + kind + text + "\n";
    fputs(line.c_str(), stderr);
}

} // namespace

void t2p_error(T2P *t2p, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit("tiff2pdf", "", vformat(fmt, ap));
    va_end(ap);
    // The context may be null, as in t2p_init when allocation failed; only a real context is
    // marked as failed.
    if (t2p)
        t2p->t2p_error = 1;
}

// Unlike t2p_error, a warning leaves the context's error flag alone.
void t2p_warning(T2P *, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit("tiff2pdf", "Warning, ", vformat(fmt, ap));
    va_end(ap);
}

// Called from inside libtiff: nothing may be thrown through its frames, so a message that
// cannot be allocated is lost.
int t2p_tiff_error_handler(TIFF *, void *, const char *module, const char *fmt, va_list ap)
{
    try {
        emit(module, "", vformat(fmt, ap));
    } catch (...) {
    }
    return 1;
}

int t2p_tiff_warning_handler(TIFF *, void *, const char *module, const char *fmt, va_list ap)
{
    try {
        emit(module, "Warning, ", vformat(fmt, ap));
    } catch (...) {
    }
    return 1;
}

T2P *t2p_init()
{
    // nothrow allocation: failure prints an error and returns null instead of throwing, so callers
    // must check the result.
    T2P *t2p = new (std::nothrow) T2P;
    if (!t2p)
        t2p_error(nullptr, "Can't allocate %zu bytes of memory for t2p_init", sizeof(T2P));
    return t2p;
}

void t2p_free(T2P *t2p)
{
    if (!t2p)
        return;
    // Closes a stream still held by the context; a null context is ignored.
    if (t2p->outputfile)
        fclose(t2p->outputfile);
    delete t2p;
}

void t2p_validate(T2P *t2p)
{
    if (t2p->pdf_defaultcompression == T2P_COMPRESS_JPEG) {
        // A JPEG quality outside 1 to 100 becomes 0.
        if (t2p->pdf_defaultcompressionquality > 100 || t2p->pdf_defaultcompressionquality < 1)
            t2p->pdf_defaultcompressionquality = 0;
    }
    if (t2p->pdf_defaultcompression == T2P_COMPRESS_ZIP) {
        uint16_t m = t2p->pdf_defaultcompressionquality % 100;
        // The hundreds give a level of at most 9 and the last two digits must be 0, 1 or 10 to 15.
        // Example: 1000 (level 10) or 605 (digits 05) become 0.
        if (t2p->pdf_defaultcompressionquality / 100 > 9 || (m > 1 && m < 10) || m > 15) {
            t2p->pdf_defaultcompressionquality = 0;
        }
        // Example: 612 passes the checks above, then its last two digits are dropped to give 600,
        // with a warning.
        if (t2p->pdf_defaultcompressionquality % 100 != 0) {
            t2p->pdf_defaultcompressionquality /= 100;
            t2p->pdf_defaultcompressionquality *= 100;
            t2p_warning(t2p,
                        "PNG Group predictor differencing not implemented, assuming "
                        "compression quality %u",
                        unsigned(t2p->pdf_defaultcompressionquality));
        }
        t2p->pdf_defaultcompressionquality %= 100;
        // ZIP output raises the PDF minor version to at least 2.
        if (t2p->pdf_minorversion < 2)
            t2p->pdf_minorversion = 2;
    }
}
