#include "jpegwriter.h"
#include "pagefile.h"
#include "pngwriter.h"
#include "pnmwriter.h"
#include "sanescan.h"
#include "sanescan_p.h"
#include "tiffwriter.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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

// The writer of one page file in the given output format.
std::unique_ptr<PageWriter> create_page_writer(int outputFormat, FILE *file, const char *name)
{
    switch (outputFormat) {
    case 2:
        return std::unique_ptr<PageWriter>(new TiffWriter(file, name, false));
    case 3:
        return std::unique_ptr<PageWriter>(new PngWriter(file));
    case 4:
        return std::unique_ptr<PageWriter>(new JpegWriter(file));
    default:
        return std::unique_ptr<PageWriter>(new PnmWriter(file));
    }
}

// The read buffer of one page, allocated after its start and freed when the page is done.
class ReadBuffer
{
public:
    explicit ReadBuffer(SaneScanPrivate &s) : s(s)
    {
        s.read_buffer = static_cast<SANE_Byte *>(malloc(kReadBufferSize));
        s.read_buffer_size = s.read_buffer ? kReadBufferSize : 0;
    }
    ~ReadBuffer()
    {
        free(s.read_buffer);
        s.read_buffer = nullptr;
        s.read_buffer_size = 0;
    }
    ReadBuffer(const ReadBuffer &) = delete;
    ReadBuffer &operator=(const ReadBuffer &) = delete;
    bool ok() const { return s.read_buffer != nullptr; }

private:
    SaneScanPrivate &s;
};
} // namespace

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
    int status;
    try {
        status = d->scanimage(pathPrefix);
    } catch (const std::bad_alloc &) {
        // Out of memory between pages (a file name, a signal): the batch ends, nothing escapes.
        if (d->device_handle)
            d->sane_cancel(d->device_handle);
        status = SANE_STATUS_NO_MEM;
    }
    emit sglScanAllImageDone();
    if (status == 0 || (status == SANE_STATUS_NO_DOCS && batch_number > startNumber))
        return 0;
    return status;
}

// Prefix, zero-padded batch number and extension, in the local 8-bit encoding.
QByteArray SaneScanPrivate::page_name(const QString &pathPrefix, const QByteArray &ext) const
{
    const QString number = QString::number(q.batch_number).rightJustified(q.number_width, '0');
    return QFile::encodeName(pathPrefix) + QFile::encodeName(number) + '.' + ext;
}

void SaneScanPrivate::emit_page(const QByteArray &name)
{
    emit q.sglScanOneImageDone(QFile::decodeName(name));
}

// The batch: page after page until the feeder is empty, one page was asked for, a page failed
// or a stop was requested. Each page goes into a file of its own, or in multi-page TIFF mode
// into the one file of the batch, which is announced once at the end when it holds pages.
int SaneScanPrivate::scanimage(const QString &pathPrefix)
{
    const bool multi = q.multi_tiff;
    const QByteArray ext = multi ? QByteArray("tiff") : QFile::encodeName(q.extension);
    q.output_format = multi ? 2 : guess_output_format(page_name(pathPrefix, ext).constData());
    tiff_path = q.output_format == 2;
    if (q.output_format != 1)
        q.resolution = get_resolution();

    PageFile document;
    std::unique_ptr<TiffWriter> pages;
    if (multi) {
        if (int st = claim_file(document, pathPrefix, ext))
            return st;
        pages.reset(new TiffWriter(document.stream(), document.name().constData(), true));
        if (!pages->isOpen())
            return SANE_STATUS_ACCESS_DENIED;
    }
    int written = 0;
    int status = 0;
    for (;;) {
        status = q.start_scan();
        if (status != 0) {
            if (multi && status != SANE_STATUS_NO_DOCS)
                printf("sane_start: %s\n", sane_strstatus(SANE_Status(status)));
            break;
        }
        ReadBuffer buffer(*this);
        if (!buffer.ok()) {
            status = SANE_STATUS_NO_MEM;
            break;
        }
        if (multi) {
            pages->setPageNumber(q.page_number);
            status = scan_into(*pages);
            if (status == 0) {
                ++written;
                ++q.page_number;
            } else {
                pages->dropPage();
            }
        } else {
            PageFile file;
            status = scan_page_file(file, pathPrefix, ext);
            if (status == 0) {
                // Only a complete file under its final name is announced; a failed page leaves
                // no file and its number is used again.
                emit_page(file.name());
                ++q.batch_number;
            }
        }
        if (q.single_page || q.cancel_requested.load(std::memory_order_seq_cst) || status != 0)
            break;
    }
    if (multi) {
        pages.reset();
        if (written > 0) {
            if (int st = commit_file(document, pathPrefix, ext)) {
                if (status == 0 || status == SANE_STATUS_NO_DOCS)
                    status = st;
            } else {
                emit_page(document.name());
                ++q.batch_number;
            }
        }
    }
    if (device_handle)
        sane_cancel(device_handle);
    return status;
}

// One page into the writer; 0 when it is complete. Memory that runs out anywhere on the way
// ends the page with 10.
int SaneScanPrivate::scan_into(PageWriter &writer)
{
    try {
        const int status = inner_scan(writer);
        return status == SANE_STATUS_EOF ? 0 : status;
    } catch (const std::bad_alloc &) {
        return SANE_STATUS_NO_MEM;
    }
}

// One page into a file of its own under the next free number; on success file names the
// file written. A failed page leaves no file.
int SaneScanPrivate::scan_page_file(PageFile &file, const QString &pathPrefix,
                                    const QByteArray &ext)
{
    if (int st = claim_file(file, pathPrefix, ext))
        return st;
    int status;
    try {
        std::unique_ptr<PageWriter> writer =
            create_page_writer(q.output_format, file.stream(), file.name().constData());
        writer->setRowTap(&q.rowTap);
        status = scan_into(*writer);
    } catch (const std::bad_alloc &) {
        status = SANE_STATUS_NO_MEM;
    }
    if (status == 0)
        status = commit_file(file, pathPrefix, ext);
    if (status != 0)
        file.discard();
    if (q.rowTap.ended)
        q.rowTap.ended(status == 0);
    return status;
}

// Creates the aside file of the next free number from batch_number on. A number whose name or
// aside name is taken by anything (a file, a link, a FIFO) is skipped with a line on standard
// error, so no file is ever written over and no job blocks on a name.
int SaneScanPrivate::claim_file(PageFile &file, const QString &pathPrefix, const QByteArray &ext)
{
    for (;;) {
        const QByteArray name = page_name(pathPrefix, ext);
        if (PageFile::isFree(name)) {
            if (q.numberClaimed)
                q.numberClaimed(q.batch_number);
            if (file.create(name, q.output_format == 2))
                return 0;
            if (errno != EEXIST)
                return SANE_STATUS_ACCESS_DENIED;
        }
        if (!skip_number(name))
            return SANE_STATUS_ACCESS_DENIED;
    }
}

// Closes a complete file and moves it to its final name; when that name was taken meanwhile,
// to the next free number.
int SaneScanPrivate::commit_file(PageFile &file, const QString &pathPrefix, const QByteArray &ext)
{
    if (!file.close())
        return SANE_STATUS_ACCESS_DENIED;
    for (QByteArray name = file.name();; name = page_name(pathPrefix, ext)) {
        if (name == file.name() || PageFile::isFree(name)) {
            if (name != file.name() && q.numberClaimed)
                q.numberClaimed(q.batch_number);
            if (file.commit(name))
                return 0;
            if (errno != EEXIST)
                return SANE_STATUS_ACCESS_DENIED;
        }
        if (!skip_number(name))
            return SANE_STATUS_ACCESS_DENIED;
    }
}

// Moves batch_number past a taken name; false when no number is left.
bool SaneScanPrivate::skip_number(const QByteArray &name)
{
    if (q.batch_number == INT_MAX)
        return false;
    fprintf(stderr, "korvex: %s is taken, number %d skipped\n", name.constData(), q.batch_number);
    ++q.batch_number;
    return true;
}
