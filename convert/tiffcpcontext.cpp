/*
 * Implements the context's per-image reset, message routing, memory-capped allocation and opening
 * of libtiff handles. Engine messages (report) and libtiff messages (through handlers installed on
 * each handle opened here) are each formatted into one string and passed to sink_. The handlers
 * receive this context as user data, so it must outlive every handle opened through it.
 */
#include "tiffcpcontext.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{

// The first vsnprintf only measures, on a copy, because it consumes the va_list. The second
// formats into a buffer one byte larger for the terminator, which is then trimmed. A formatting
// error or empty output gives an empty string.
std::string vformat(const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), fmt, ap);
    text.resize(size_t(n));
    return text;
}

struct OptionsFree {
    void operator()(TIFFOpenOptions *opts) const { TIFFOpenOptionsFree(opts); }
};

} // namespace

TiffcpContext::TiffcpContext()
    // One fputs per message keeps lines of concurrent conversions whole.
    : sink_([](const std::string &text) { std::fputs(text.c_str(), stderr); })
{
}

// The codec fields of defaults are always replaced by the def* values from processCompressOptions.
void TiffcpContext::beginImage()
{
    cur = defaults;
    cur.compression = defcompression;
    cur.predictor = defpredictor;
    cur.preset = defpreset;
    cur.g3opts = defg3opts;
}

void TiffcpContext::report(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport(fmt, ap);
    va_end(ap);
}

void TiffcpContext::vreport(const char *fmt, va_list ap)
{
    sink_(vformat(fmt, ap));
}

void *TiffcpContext::limitMalloc(tmsize_t size)
{
    // Zero or negative sizes fail silently; a maxMalloc of 0 means no limit.
    if (size <= 0)
        return nullptr;
    if (maxMalloc != 0 && size > maxMalloc) {
        report("MemoryLimitError: allocation of %ld bytes is forbidden. Limit is %ld.\n"
               "                  use -m option to change limit.\n",
               long(size), long(maxMalloc));
        return nullptr;
    }
    return std::malloc(size_t(size));
}

TIFF *TiffcpContext::open(const char *name, const char *mode)
{
    // A negative descriptor selects opening by path.
    return open(-1, name, mode);
}

TIFF *TiffcpContext::open(int fd, const char *name, const char *mode)
{
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), &TiffcpContext::onError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), &TiffcpContext::onWarning, this);
    // libtiff's own buffers obey the same limit, so a forged header cannot exhaust memory.
    if (maxMalloc != 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), maxMalloc);
    return fd < 0 ? TIFFOpenExt(name, mode, opts.get()) : TIFFFdOpenExt(fd, name, mode, opts.get());
}

// The text is built as optional "module: ", then the kind prefix, then the message, with a newline
// added when missing. For example module "TIFFReadDirectory" with a warning gives
// "TIFFReadDirectory: Warning, ...\n".
void TiffcpContext::libtiffMessage(const char *module, const char *kind, const char *fmt,
                                   va_list ap)
{
    std::string text;
    if (module && *module)
        text = std::string(module) + ": ";
    text += kind;
    text += vformat(fmt, ap);
    if (text.empty() || text.back() != '\n')
        text += '\n';
    sink_(text);
}

// Returning 1 keeps libtiff from also calling its process-wide handlers. Nothing may be
// thrown through libtiff's frames: a message that cannot be allocated is lost.
int TiffcpContext::onError(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    try {
        static_cast<TiffcpContext *>(user)->libtiffMessage(module, "", fmt, ap);
    } catch (...) {
    }
    return 1;
}

int TiffcpContext::onWarning(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    try {
        static_cast<TiffcpContext *>(user)->libtiffMessage(module, "Warning, ", fmt, ap);
    } catch (...) {
    }
    return 1;
}
