#pragma once

#include "pagewriter.h"

#include <tiffio.h>

// TIFF pages through libtiff: one strip per row, CCITT Group 4 for lineart and Deflate for
// the rest. A multi-page writer gives each page a directory of its own and a page number.
// The file must be open for reading too: libtiff reads back what it wrote when it links the
// next directory.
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

protected:
    int writeHeader() override;
    int writeRow(uint8_t *row) override;
    int writeTrailer() override;

private:
    void setFields();

    TIFF *tif = nullptr;
    bool multiPage;
    int pageNumber = 0;
    bool started = false;
    uint32_t next = 0;
    off_t complete = 0; // file size after the last complete page
};
