// The output channel: libtiff client procedures over the context's stream, and the PDF text
// writers that go through them so every byte of the PDF is counted.

#include "tiff2pdf.h"

#include <cstdarg>

// Always fails with -1, so nothing can be read back through the output handle.
tmsize_t t2p_readproc(thandle_t, tdata_t, tmsize_t)
{
    return -1;
}

// Writes only while outputdisable is zero or below and a stream is open, adding the bytes fwrite
// actually wrote to outputwritten. Otherwise it writes nothing but reports the full size as
// written, so callers see success.
tmsize_t t2p_writeproc(thandle_t handle, tdata_t data, tmsize_t size)
{
    T2P *t2p = static_cast<T2P *>(handle);
    if (t2p->outputdisable <= 0 && t2p->outputfile) {
        tmsize_t written = tmsize_t(fwrite(data, 1, size_t(size), t2p->outputfile));
        t2p->outputwritten += uint64_t(written);
        return written;
    }
    return size;
}

// With output disabled or no stream, the requested offset comes back unchanged; otherwise it is
// the position ftello reports after the seek, or -1 when fseeko fails.
toff_t t2p_seekproc(thandle_t handle, toff_t offset, int whence)
{
    T2P *t2p = static_cast<T2P *>(handle);
    if (t2p->outputdisable <= 0 && t2p->outputfile) {
        if (fseeko(t2p->outputfile, off_t(offset), whence) != 0)
            return toff_t(-1);
        return toff_t(ftello(t2p->outputfile));
    }
    return offset;
}

int t2p_closeproc(thandle_t handle)
{
    T2P *t2p = static_cast<T2P *>(handle);
    FILE *file = t2p->outputfile;
    // The stream is cleared before closing, so t2p_free, which closes any outputfile still set,
    // never closes it a second time.
    t2p->outputfile = nullptr;
    return file ? fclose(file) : 0;
}

// Size 0 and a map procedure returning 0 mean the output has no known size and is never
// memory-mapped.
toff_t t2p_sizeproc(thandle_t)
{
    return 0;
}

int t2p_mapproc(thandle_t, tdata_t *, toff_t *)
{
    return 0;
}

void t2p_unmapproc(thandle_t, tdata_t, toff_t) {}

tmsize_t t2pWriteFile(TIFF *tif, const void *data, tmsize_t size)
{
    // Output goes through whatever write procedure the handle was opened with and its client data;
    // -1 when it has none.
    TIFFReadWriteProc proc = TIFFGetWriteProc(tif);
    return proc ? proc(TIFFClientdata(tif), const_cast<void *>(data), size) : -1;
}

toff_t t2pSeekFile(TIFF *tif, toff_t offset, int whence)
{
    TIFFSeekProc proc = TIFFGetSeekProc(tif);
    return proc ? proc(TIFFClientdata(tif), offset, whence) : toff_t(-1);
}

tmsize_t t2p_write(TIFF *output, const char *fmt, ...)
{
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    // Text longer than the 512-byte buffer is cut short: a 600-character result writes only 511
    // bytes. A formatting error writes nothing and returns 0.
    int n = vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    if (size_t(n) >= sizeof buffer)
        n = sizeof buffer - 1;
    return t2pWriteFile(output, buffer, n);
}

// A PDF literal string: bytes outside 32-126 as octal escapes, ( ) and backslash escaped.
tmsize_t t2p_write_pdf_string(const std::string &text, TIFF *output)
{
    std::string out = "(";
    for (unsigned char c : text) {
        if (c < 32 || c > 126) {
            char octal[8];
            // Always three octal digits: byte 10 becomes \012, byte 200 becomes \310.
            snprintf(octal, sizeof octal, "\\%.3o", unsigned(c));
            out += octal;
        } else {
            if (c == '(' || c == ')' || c == '\\')
                out += '\\';
            out += char(c);
        }
    }
    out += ")";
    return t2pWriteFile(output, out.data(), tmsize_t(out.size()));
}
