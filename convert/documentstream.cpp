#include "documentstream.h"

#include "conversion.h"
#include "fdio.h"
#include "newfile.h"
#include "serialqueue.h"
#include "tiff2pdf.h"
#include "tiffcp.h"
#include "tiffcpcontext.h"
#include "tiffhandle.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace
{

struct T2PFree {
    void operator()(T2P *t2p) const { t2p_free(t2p); }
};
using T2PPtr = std::unique_ptr<T2P, T2PFree>;

// libtiff open options that send the diagnostics of a handle to the PDF writer's channel.
class WriterOptions
{
public:
    explicit WriterOptions(T2P *t2p) : options(TIFFOpenOptionsAlloc())
    {
        TIFFOpenOptionsSetErrorHandlerExtR(options, t2p_tiff_error_handler, t2p);
        TIFFOpenOptionsSetWarningHandlerExtR(options, t2p_tiff_warning_handler, t2p);
    }
    ~WriterOptions() { TIFFOpenOptionsFree(options); }
    WriterOptions(const WriterOptions &) = delete;
    WriterOptions &operator=(const WriterOptions &) = delete;
    TIFFOpenOptions *get() const { return options; }

private:
    TIFFOpenOptions *options;
};

// A writer context set up as convert2pdf sets up its own.
T2PPtr newWriter()
{
    T2PPtr t2p(t2p_init());
    if (!t2p)
        return t2p;
    t2p->pdf_defaultcompression = T2P_COMPRESS_JPEG;
    t2p_validate(t2p.get());
    return t2p;
}

// The PDF writer's output handle over stream: output stays off while libtiff writes its
// header, as in convert2pdf, and the writer starts counting at offset 0.
TIFF *openWriterOutput(T2P *t2p, FILE *stream, const QByteArray &name, const WriterOptions &opts)
{
    t2p->outputdisable = 1;
    t2p->outputfile = stream;
    TIFF *output = TIFFClientOpenExt(name.constData(), "wb", t2p, t2p_readproc, t2p_writeproc,
                                     t2p_seekproc, t2p_closeproc, t2p_sizeproc, t2p_mapproc,
                                     t2p_unmapproc, opts.get());
    if (!output) {
        t2p_error(t2p, "Can't initialize output descriptor");
        return nullptr;
    }
    t2p->outputdisable = 0;
    t2pSeekFile(output, 0, SEEK_SET);
    return output;
}

// Closes the writer's output handle without letting it write, and hands its stream back.
FILE *closeWriterOutput(T2P *t2p, TiffPtr &output)
{
    t2p->outputdisable = 1;
    FILE *stream = t2p->outputfile;
    t2p->outputfile = nullptr;
    output.reset();
    return stream;
}

bool samePage(const T2P_PAGE &a, const T2P_PAGE &b)
{
    return a.page_directory == b.page_directory && a.page_number == b.page_number &&
           a.page_tilecount == b.page_tilecount && a.page_extra == b.page_extra &&
           a.page_transfercount == b.page_transfercount && a.page_palette == b.page_palette &&
           a.page_icc == b.page_icc;
}

bool sameTiles(const T2P_TILES &a, const T2P_TILES &b)
{
    return a.tiles_tilecount == b.tiles_tilecount && a.tiles_tilewidth == b.tiles_tilewidth &&
           a.tiles_tilelength == b.tiles_tilelength && a.tiles_tilecountx == b.tiles_tilecountx &&
           a.tiles_tilecounty == b.tiles_tilecounty &&
           a.tiles_edgetilewidth == b.tiles_edgetilewidth &&
           a.tiles_edgetilelength == b.tiles_edgetilelength;
}

// Whether the first count pages of whole, as the writer reads the complete TIFF, are those of
// made, the pages already written as they came.
bool samePages(const T2P &whole, const T2P &made, size_t count)
{
    if (whole.tiff_pages.size() < count || made.tiff_pages.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!samePage(whole.tiff_pages[i], made.tiff_pages[i]) ||
            !sameTiles(whole.tiff_tiles[i], made.tiff_tiles[i]))
            return false;
    return true;
}

// Whether the writer takes the pages in file order, one per directory: then each page's
// objects do not depend on the pages after it.
bool inFileOrder(const T2P &t2p, TIFF *input)
{
    if (t2p.tiff_pages.size() != size_t(TIFFNumberOfDirectories(input)))
        return false;
    for (size_t i = 0; i < t2p.tiff_pages.size(); ++i)
        if (t2p.tiff_pages[i].page_directory != i)
            return false;
    return true;
}

// Appends size bytes of from (from its start) at the current end of to.
bool appendFile(int from, int to, uint64_t size)
{
    off_t at = 0;
    while (uint64_t(at) < size) {
        const ssize_t n = copy_file_range(from, &at, to, nullptr, size_t(size - uint64_t(at)), 0);
        if (n > 0)
            continue;
        if (n == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
            return false;
        // No in-kernel copy between these files: through a buffer.
        char buffer[1 << 16];
        while (uint64_t(at) < size) {
            const ssize_t got = pread(from, buffer, sizeof buffer, at);
            if (got <= 0)
                return false;
            if (!WriteAll(to, buffer, got))
                return false;
            at += got;
        }
    }
    return true;
}

// A new file as CreateNewFile makes it, but open for reading as well: libtiff reads back the
// directories it links, and page objects are copied out of their file.
int createReadable(const char *path)
{
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// A free hidden name beside path, created empty for the caller; the descriptor, or -1.
int createBeside(const QString &path, const char *suffix, QString *created)
{
    const QFileInfo info(path);
    const QString base = info.path() + "/." + info.fileName();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            base + (attempt ? "." + QString::number(attempt) : QString()) + QLatin1String(suffix);
        const int fd = createReadable(QFile::encodeName(name).constData());
        if (fd >= 0) {
            *created = name;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    fprintf(stderr, "documentstream: can't create a temporary file beside %s: %s\n",
            path.toLocal8Bit().constData(), strerror(errno));
    return -1;
}

// A file with no name in folder, for writing and reading back; nullptr on failure.
FILE *anonymousFile(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder);
    int fd = open(name.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without unnamed files: a new name, removed at once.
        QString created;
        fd = createBeside(folder + "/pages", ".objects", &created);
        if (fd < 0)
            return nullptr;
        unlink(QFile::encodeName(created).constData());
    }
    FILE *stream = fdopen(fd, "w+b");
    if (!stream)
        close(fd);
    return stream;
}

} // namespace

class DocumentStreamPrivate
{
public:
    // The outcome of completing the PDF from the page objects made as the pages came.
    enum class Assembly { Done, Failed, Redo };

    ~DocumentStreamPrivate();

    bool begin(const QString &documentPath, DocumentStream::Kind documentKind,
               const QString &intermediatePath);
    void mergePage(const QByteArray &page, PreparedStrips *prepared);
    bool makePageObjects();
    int finish();
    int finishTiff();
    int finishPdf();
    // Flushes and closes the merged TIFF; false when not everything reached the file.
    bool closeMerged();
    // Gives the complete temporary file the document's name, never replacing a file there.
    int takeFinalName();
    Assembly assemblePdf(FILE *pageObjects);
    void discard();

    DocumentStream::Kind kind = DocumentStream::Kind::Tiff;
    QString path;
    QString temporary;
    QString intermediate;
    QByteArray intermediateName;
    bool begun = false;
    int pages = 0; // caller's thread

    // The worker. Everything below is used by its tasks while pages are queued, and by the
    // caller's thread only after the queue has been waited for.
    SerialQueue queue;
    std::atomic<bool> stopping{false}; // set by abort, read by the tasks
    std::atomic<int> merging{0};       // pages queued and not yet merged
    bool failed = false;
    TiffcpContext merge;
    TiffPtr merged; // the TIFF document, or the intermediate TIFF of a PDF
    // PDF only: the document's temporary file, written when it is finished; the writer that
    // makes each page's objects as it comes, into an unnamed file, object numbers running on.
    FILE *document = nullptr;
    T2PPtr pageWriter;
    TiffPtr pageOutput;
    uint32_t nextObject = 0;
    size_t pagesWritten = 0;
    // The writer read the pages in another order or made them depend on later ones: the PDF
    // is made in one piece from the intermediate TIFF when finished.
    bool redo = false;
};

DocumentStreamPrivate::~DocumentStreamPrivate()
{
    if (begun) {
        stopping = true;
        queue.wait();
        discard();
    }
}

bool DocumentStreamPrivate::begin(const QString &documentPath, DocumentStream::Kind documentKind,
                                  const QString &intermediatePath)
{
    kind = documentKind;
    path = documentPath;
    intermediate = intermediatePath;
    intermediateName = intermediate.toLocal8Bit();
    const int fd = createBeside(path, ".part", &temporary);
    if (fd < 0)
        return false;
    begun = true;
    const QByteArray temporaryName = temporary.toLocal8Bit();
    if (kind == DocumentStream::Kind::Tiff) {
        merged.reset(merge.open(fd, temporaryName.constData(), "wb"));
        if (!merged)
            close(fd);
    } else {
        document = fdopen(fd, "wb");
        if (!document)
            close(fd);
        else
            merged.reset(merge.open(intermediateName.constData(), "wb"));
        pageWriter = newWriter();
        FILE *objects = anonymousFile(QFileInfo(path).path());
        if (pageWriter && objects) {
            const WriterOptions opts(pageWriter.get());
            pageOutput.reset(openWriterOutput(pageWriter.get(), objects,
                                              path.toLocal8Bit(), opts));
            nextObject = pageWriter->pdf_pages + 1;
        } else if (objects) {
            fclose(objects);
        }
    }
    const bool ready =
        merged && (kind == DocumentStream::Kind::Tiff || (document && pageOutput));
    if (ready && processCompressOptions(merge, "lzw") == CompressOk) {
        merge.defaults.rowsperstrip = 16;
        return true;
    }
    discard();
    begun = false;
    return false;
}

// The page's images are appended to the merged TIFF, as combine2multiff does with each page;
// for a PDF its page objects follow.
void DocumentStreamPrivate::mergePage(const QByteArray &page, PreparedStrips *prepared)
{
    if (failed)
        return;
    const QString file = QString::fromLocal8Bit(page).section(QChar(merge.imageListSep), 0, 0);
    const QString source = QFileInfo(file).canonicalFilePath();
    for (const QString &output : {temporary, intermediate}) {
        if (!source.isEmpty() && source == QFileInfo(output).canonicalFilePath()) {
            merge.report("tiffcp: output %s is also an input page\n",
                         output.toLocal8Bit().constData());
            failed = true;
            return;
        }
    }
    // The strips prepared for this page serve this page alone, also when the copy throws.
    struct Prepared {
        TiffcpContext &merge;
        ~Prepared() { merge.prepared = nullptr; }
    } scope{merge};
    merge.prepared = prepared;
    if (!copySrcImages(merge, page.constData(), merged.get()))
        failed = true;
    else if (kind == DocumentStream::Kind::Pdf && !redo && !makePageObjects())
        failed = true;
}

// Reads the intermediate TIFF as far as it is written and writes the objects of its new
// pages. The writer's view of the whole file decides the page list, as it would at the end.
bool DocumentStreamPrivate::makePageObjects()
{
    T2PPtr reader = newWriter();
    if (!reader)
        return false;
    const WriterOptions opts(reader.get());
    TiffPtr input(TIFFOpenExt(intermediateName.constData(), "rm", opts.get()));
    if (!input)
        return false;
    t2p_read_tiff_init(reader.get(), input.get());
    if (reader->t2p_error)
        return false;
    if (!inFileOrder(*reader, input.get()) || !samePages(*reader, *pageWriter, pagesWritten)) {
        redo = true;
        return true;
    }
    T2P *t2p = pageWriter.get();
    t2p->tiff_pages = reader->tiff_pages;
    t2p->tiff_tiles = reader->tiff_tiles;
    t2p->tiff_pagecount = reader->tiff_pagecount;
    t2p->inputname = reader->inputname;
    for (; pagesWritten < t2p->tiff_pages.size(); ++pagesWritten) {
        t2p->pdf_page = uint16_t(pagesWritten);
        nextObject = t2p_write_pdf_page(t2p, input.get(), pageOutput.get(), nextObject);
        if (nextObject == 0 || t2p->t2p_error)
            return false;
    }
    return true;
}

int DocumentStreamPrivate::finish()
{
    queue.wait();
    const int result = kind == DocumentStream::Kind::Tiff ? finishTiff() : finishPdf();
    if (result != 0)
        discard();
    begun = false;
    return result;
}

bool DocumentStreamPrivate::closeMerged()
{
    // Closing flushes as well; flushing first tells whether everything reached the file.
    const bool flushed = TIFFFlush(merged.get()) == 1;
    merged.reset();
    return flushed;
}

int DocumentStreamPrivate::takeFinalName()
{
    if (!RenameNoReplace(QFile::encodeName(temporary).constData(),
                         QFile::encodeName(path).constData())) {
        fprintf(stderr, "documentstream: can't name %s: %s\n", path.toLocal8Bit().constData(),
                strerror(errno));
        return 1;
    }
    temporary.clear();
    return 0;
}

int DocumentStreamPrivate::finishTiff()
{
    if (failed || pages == 0 || !closeMerged())
        return 1;
    return takeFinalName();
}

int DocumentStreamPrivate::finishPdf()
{
    if (failed || pages == 0 || !closeMerged())
        return 1;
    FILE *pageObjects = closeWriterOutput(pageWriter.get(), pageOutput);
    Assembly made = redo ? Assembly::Redo : assemblePdf(pageObjects);
    if (pageObjects)
        fclose(pageObjects);
    if (made == Assembly::Redo) {
        if (document) {
            fclose(document);
            document = nullptr;
        }
        made = convert2pdf(intermediate, temporary) == 0 ? Assembly::Done : Assembly::Failed;
    } else if (made == Assembly::Failed) {
        t2p_error(nullptr, "An error occurred creating output PDF file");
    }
    return made == Assembly::Done ? takeFinalName() : 1;
}

// Head (header, catalog, info, page tree), the page objects made so far, then the cross-
// reference table and trailer, into the document's temporary file.
DocumentStreamPrivate::Assembly DocumentStreamPrivate::assemblePdf(FILE *pageObjects)
{
    T2PPtr head = newWriter();
    if (!head || !pageObjects || fflush(pageObjects) != 0)
        return Assembly::Failed;
    const WriterOptions opts(head.get());
    TiffPtr input(TIFFOpenExt(intermediateName.constData(), "rm", opts.get()));
    if (!input)
        return Assembly::Failed;
    t2p_read_tiff_init(head.get(), input.get());
    if (head->t2p_error)
        return Assembly::Failed;
    if (head->tiff_pages.size() != pagesWritten ||
        !samePages(*head, *pageWriter, pagesWritten))
        return Assembly::Redo;
    const uint32_t count = nextObject - 1;
    head->pdf_xrefcount = count;
    head->pdf_xrefoffsets.assign(count, 0);
    TiffPtr output(openWriterOutput(head.get(), document, path.toLocal8Bit(), opts));
    document = nullptr;
    if (!output)
        return Assembly::Failed;
    t2p_write_pdf_head(head.get(), input.get(), output.get());
    FILE *stream = head->outputfile;
    const uint64_t objectsAt = head->outputwritten;
    const uint64_t objectsSize = pageWriter->outputwritten;
    bool written = !head->t2p_error && fflush(stream) == 0 &&
                   appendFile(fileno(pageObjects), fileno(stream), objectsSize) &&
                   fseeko(stream, 0, SEEK_END) == 0;
    if (written) {
        head->outputwritten += objectsSize;
        for (uint32_t i = head->pdf_pages; i < count; ++i)
            head->pdf_xrefoffsets[i] = objectsAt + pageWriter->pdf_xrefoffsets[i];
        t2p_write_pdf_trailer(head.get(), output.get());
    }
    stream = closeWriterOutput(head.get(), output);
    written = written && !head->t2p_error && fflush(stream) == 0 && !ferror(stream);
    written = fclose(stream) == 0 && written;
    return written ? Assembly::Done : Assembly::Failed;
}

// Closes what is open and removes the temporary document; a PDF's intermediate TIFF goes
// too, since no document was made of it.
void DocumentStreamPrivate::discard()
{
    merged.reset();
    if (pageWriter && pageOutput) {
        if (FILE *objects = closeWriterOutput(pageWriter.get(), pageOutput))
            fclose(objects);
    }
    if (document) {
        fclose(document);
        document = nullptr;
    }
    if (!temporary.isEmpty()) {
        unlink(QFile::encodeName(temporary).constData());
        temporary.clear();
    }
    if (kind == DocumentStream::Kind::Pdf && !intermediateName.isEmpty())
        unlink(intermediateName.constData());
}

DocumentStream::DocumentStream() : d(new DocumentStreamPrivate) {}

DocumentStream::~DocumentStream() = default;

bool DocumentStream::begin(const QString &path, Kind kind, const QString &intermediate)
{
    if (d->begun || path.isEmpty() || (kind == Kind::Pdf && intermediate.isEmpty()))
        return false;
    return d->begin(path, kind, intermediate);
}

void DocumentStream::addPage(const QString &page, std::shared_ptr<PreparedStrips> prepared)
{
    if (!d->begun)
        return;
    ++d->pages;
    DocumentStreamPrivate *p = d.get();
    // Prepared strips are kept for one page waiting behind the one being merged, no more: a
    // worker that falls behind does not gather pages in memory.
    if (p->merging.fetch_add(1) >= 2)
        prepared.reset();
    p->queue.post([p, name = page.toLocal8Bit(), prepared = std::move(prepared)]() mutable {
        struct Done {
            DocumentStreamPrivate *p;
            ~Done() { --p->merging; }
        } done{p};
        if (p->stopping)
            return;
        try {
            p->mergePage(name, prepared.get());
            prepared.reset();
        } catch (const std::exception &e) {
            fprintf(stderr, "documentstream: %s\n", e.what());
            p->failed = true;
        } catch (...) {
            p->failed = true;
        }
        // The page's image buffers go back to the system: what stays resident does not grow
        // with the pages of a job.
        malloc_trim(0);
    });
}

int DocumentStream::finish()
{
    if (!d->begun)
        return 1;
    try {
        return d->finish();
    } catch (const std::exception &e) {
        fprintf(stderr, "documentstream: %s\n", e.what());
    }
    d->discard();
    d->begun = false;
    return 1;
}

void DocumentStream::abort()
{
    if (!d->begun)
        return;
    d->stopping = true;
    d->queue.wait();
    d->discard();
    d->begun = false;
}

int DocumentStream::pageCount() const
{
    return d->pages;
}

const QString &DocumentStream::path() const
{
    return d->path;
}
