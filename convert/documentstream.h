#pragma once
// A multi-page document built while its pages are still being scanned. Each page handed over
// is merged (and for a PDF, encoded into its page objects) on a worker as soon as it arrives,
// so completing the document only adds what depends on the whole set of pages. The document
// is the same, byte for byte, as the one-shot conversions make from the same page files:
// combine2multiff(pages, path, "lzw") for a TIFF, and combine2multiff(pages, intermediate,
// "lzw") followed by convert2pdf(intermediate, path) for a PDF.
//
// The document is written under a hidden temporary name beside its final one and takes the
// final name only when complete and only if that name is still free; a failed or abandoned
// document leaves nothing under its name. Pages are read from their files when their turn
// comes and never held in memory.

#include <QString>

#include <memory>

class DocumentStreamPrivate;
class PreparedStrips;

class DocumentStream
{
public:
    enum class Kind { Tiff, Pdf };

    DocumentStream();
    // Abandons a document that was begun and not finished.
    ~DocumentStream();
    DocumentStream(const DocumentStream &) = delete;
    DocumentStream &operator=(const DocumentStream &) = delete;

    // Starts the document at path. A PDF also makes the LZW TIFF of all its pages at
    // intermediate, which stays in place afterwards as the one-shot conversion leaves it.
    // False (message on standard error) when the files cannot be created.
    bool begin(const QString &path, Kind kind, const QString &intermediate = QString());
    // Queues a page file; its share of the work starts on a worker at once. Returns at once.
    // prepared: the page's strips compressed while it was scanned (see StripPreparer), used
    // where they match the page file.
    void addPage(const QString &page, std::shared_ptr<PreparedStrips> prepared = nullptr);
    // Waits for the queued pages and completes the document under its name: 0 on success,
    // 1 on any failure (then nothing is left under the name, nor the intermediate TIFF).
    int finish();
    // Stops after the page being worked on and removes what the document wrote.
    void abort();

    // Pages handed over so far.
    int pageCount() const;
    const QString &path() const;

private:
    std::unique_ptr<DocumentStreamPrivate> d;
};
