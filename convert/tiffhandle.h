#pragma once
// Owning pointer for libtiff handles: closing the handle flushes and releases it.

#include <memory>
#include <tiffio.h>

struct TiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};

using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
