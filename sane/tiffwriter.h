#pragma once

#include "pagewriter.h"
#include "stripdeflate.h"

#include <tiffio.h>

#include <memory>

class StripPipeline;

// TIFF pages through libtiff: one strip per row, CCITT Group 4 for lineart and Deflate for
// the rest. A multi-page writer gives each page a directory of its own and a page number.
// The file must be open for reading too: libtiff reads back what it wrote when it links the
// next directory. With more than one core, Deflate strips are compressed on a worker thread
// while rows keep arriving, the same way libtiff would compress them, and written as raw
// strips: the file is the same to the byte.
class TiffWriter : public PageWriter
{
public:
    // name is only used in libtiff's messages.
    TiffWriter(FILE *file, const char *name, bool multiPage);
    ~TiffWriter() override;

    bool accepts(int kind, int depth) const override;
    bool needsHeight() const override { return false; }

    // False when libtiff could not start the file.
    bool isOpen() const { return tif != nullptr; }
    // Page number written into the next page (multi-page writers only).
    void setPageNumber(int number) { pageNumber = number; }
    // Leaves out the page in progress of a multi-page file: the file ends with the last
    // complete page. The writer takes no further pages.
    void dropPage();

    // Whether pages may compress their strips on a worker thread (on by default where there
    // is more than one core). Off, every page is written by libtiff on the caller's thread.
    static void setStripWorker(bool on);
    // Pages of this writer whose strips were compressed on the worker thread.
    int pagesCompressedAside() const { return aside; }

protected:
    int writeHeader() override;
    int writeRow(uint8_t *row) override;
    int writeTrailer() override;

private:
    void setFields(TIFF *t);
    void startPipeline();
    bool deflateMethod(StripDeflater::Method &method);
    bool writeStrip(const uint8_t *data, size_t size);

    TIFF *tif = nullptr;
    std::unique_ptr<StripPipeline> pipeline; // the page's strips, when compressed aside
    bool multiPage;
    int pageNumber = 0;
    bool started = false;
    uint32_t next = 0; // next row, or with a pipeline the next strip
    int aside = 0;
    off_t complete = 0; // file size after the last complete page
};
