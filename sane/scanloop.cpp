#include "pageimage.h"
#include "pagewriter.h"
#include "sanescan.h"
#include "sanescan_p.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
const size_t kReadBufferSize = 32 * 1024 * 1024;

// Page file format from the text after the last dot: 1 PNM, 2 TIFF, 3 PNG, 4 JPEG.
int guess_output_format(const char *name)
{
    const char *dot = strrchr(name, '.');
    if (!dot)
        return 1;
    if (strcmp(dot, ".png") == 0)
        return 3;
    if (strcmp(dot, ".jpg") == 0 || strcmp(dot, ".jpeg") == 0)
        return 4;
    if (strcmp(dot, ".tiff") == 0 || strcmp(dot, ".tif") == 0)
        return 2;
    return 1;
}

bool is_three_pass(int f)
{
    return f == SANE_FRAME_RED || f == SANE_FRAME_GREEN || f == SANE_FRAME_BLUE;
}

// Frame kinds and depths the page-file path can write.
bool accepted(const SANE_Parameters &p)
{
    const int kind = frame_kind(p);
    if (kind == SANE_FRAME_GRAY)
        return p.depth == 1 || p.depth == 8 || p.depth == 16;
    if (kind == SANE_FRAME_RGB)
        return p.depth == 8 || p.depth == 16;
    return is_three_pass(kind) && p.depth == 8;
}

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
} // namespace

const char *format2name(int frame)
{
    switch (frame) {
    case SANE_FRAME_GRAY:
        return "gray";
    case SANE_FRAME_RGB:
        return "RGB";
    case SANE_FRAME_RED:
        return "red";
    case SANE_FRAME_GREEN:
        return "green";
    case SANE_FRAME_BLUE:
        return "blue";
    default:
        return "unknown";
    }
}

int SaneScan::Scan(QString pathPrefix, QString ext, int startNumber, int numberWidth,
                   bool singlePage, bool multiTiff)
{
    cancel_requested.store(false, std::memory_order_seq_cst);
    if (!d->device_handle)
        return 12;
    extension = ext;
    batch_number = startNumber;
    number_width = numberWidth;
    single_page = singlePage;
    multi_tiff = multiTiff;
    const int status = multiTiff ? d->scantomultitiff(pathPrefix) : d->scanimage(pathPrefix);
    emit sglScanAllImageDone();
    if (status == 0 || (status == SANE_STATUS_NO_DOCS && batch_number > startNumber))
        return 0;
    return status;
}

// Prefix, zero-padded batch number and extension, in the local 8-bit encoding.
QByteArray SaneScanPrivate::page_name(const QString &pathPrefix, const char *ext) const
{
    const QString number = QString::number(q.batch_number).rightJustified(q.number_width, '0');
    return QFile::encodeName(pathPrefix) + QFile::encodeName(number) + '.' + ext;
}

void SaneScanPrivate::emit_page(const QByteArray &name)
{
    emit q.sglScanOneImageDone(QFile::decodeName(name));
}

int SaneScanPrivate::scanimage(const QString &pathPrefix)
{
    const QByteArray ext = QFile::encodeName(q.extension);
    q.output_format = guess_output_format(page_name(pathPrefix, ext.constData()).constData());
    if (q.output_format != 1)
        q.resolution = get_resolution();
    int status = 0;
    for (;;) {
        status = q.start_scan();
        if (status != 0)
            break;
        read_buffer = static_cast<SANE_Byte *>(malloc(kReadBufferSize));
        if (!read_buffer) {
            status = SANE_STATUS_NO_MEM;
            break;
        }
        read_buffer_size = kReadBufferSize;
        const QByteArray name = page_name(pathPrefix, ext.constData());
        status = q.output_format == 2 ? scan_tiff_file(name) : scan_page_file(name);
        free(read_buffer);
        read_buffer = nullptr;
        read_buffer_size = 0;
        if (status == 0) {
            // Only a complete file under its final name is announced; a failed page leaves
            // no file and its number is used again.
            emit_page(name);
            ++q.batch_number;
        }
        if (q.single_page || q.cancel_requested.load(std::memory_order_seq_cst) || status != 0)
            break;
    }
    if (device_handle)
        sane_cancel(device_handle);
    return status;
}

// One page into name + ".part", moved to name when complete; removed when the page failed.
int SaneScanPrivate::scan_page_file(const QByteArray &name)
{
    const QByteArray part = name + ".part";
    FilePtr file(fopen(part.constData(), "w"));
    if (!file)
        return SANE_STATUS_ACCESS_DENIED;
    int status = inner_scan(file.get());
    const bool closed = fclose(file.release()) == 0;
    if (status == 0 || status == SANE_STATUS_EOF) {
        status = 0;
        if (!closed || rename(part.constData(), name.constData()) != 0)
            status = SANE_STATUS_ACCESS_DENIED;
    }
    if (status != 0)
        remove(part.constData());
    return status;
}

// Reads one page (all its frames) from the backend into the page writer of output_format.
int SaneScanPrivate::inner_scan(FILE *file)
{
    if (!device_handle)
        return SANE_STATUS_CANCELLED;
    std::unique_ptr<PageWriter> writer = PageWriter::create(q.output_format, file);
    std::unique_ptr<PageImage> image;
    PageFormat format;
    long long expected = 0;
    long long total = 0;
    SANE_Parameters parm;
    for (bool first = true;; first = false) {
        if (!first) {
            if (SANE_Status st = sane_start(device_handle))
                return st;
        }
        if (SANE_Status st = sane_get_parameters(device_handle, &parm))
            return st;
        const int kind = frame_kind(parm);
        const bool threePass = is_three_pass(kind);
        if (first) {
            if (!accepted(parm))
                return SANE_STATUS_INVAL;
            format.color = kind != SANE_FRAME_GRAY;
            format.depth = parm.depth;
            format.pixels = parm.pixels_per_line;
            format.rowBytes = parm.bytes_per_line * (threePass ? 3 : 1);
            format.resolution = q.resolution;
            if (threePass || parm.lines < 0) {
                image.reset(new PageImage(size_t(format.rowBytes)));
            } else if (int st = writer->begin(format, parm.lines)) {
                return st;
            }
            expected = (long long)parm.bytes_per_line * parm.lines * (threePass ? 3 : 1);
        } else if (!threePass || !image || parm.depth != 8 ||
                   parm.bytes_per_line * 3 != format.rowBytes) {
            return SANE_STATUS_INVAL;
        }
        // Three-pass frames are interleaved sample by sample into the page buffer.
        const size_t stride = threePass ? 3 : 1;
        size_t pos = threePass ? size_t(kind - SANE_FRAME_RED) : 0;
        SANE_Status st;
        bool overflow = false;
        for (;;) {
            SANE_Int len = 0;
            st = sane_read(device_handle, read_buffer, SANE_Int(read_buffer_size), &len);
            if (st != SANE_STATUS_GOOD)
                break;
            total += len;
            if (expected > 0 && total > expected) {
                // More data than announced: keep what fits and finish the page.
                len -= SANE_Int(total - expected);
                overflow = true;
            }
            if (image) {
                if (!image->put(pos, read_buffer, size_t(len), stride))
                    return SANE_STATUS_NO_MEM;
                pos += size_t(len) * stride;
            } else if (int wst = writer->write(read_buffer, size_t(len))) {
                return wst;
            }
            if (overflow) {
                st = SANE_STATUS_EOF;
                break;
            }
        }
        if (st != SANE_STATUS_EOF)
            return st;
        if (!overflow && !parm.last_frame)
            continue;
        if (image) {
            if (int wst = writer->begin(format, image->rows()))
                return wst;
            if (int wst = writer->write(image->data(), size_t(image->rows()) * image->rowBytes()))
                return wst;
        }
        if (int wst = writer->finish())
            return wst;
        return fflush(file) == 0 ? SANE_STATUS_EOF : SANE_STATUS_ACCESS_DENIED;
    }
}
