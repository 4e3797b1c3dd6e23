#pragma once

#include "pagewriter.h"

#include <png.h>

#include <string>

// PNG pages through libpng, with error handlers that end the page with a status instead of
// ending the process.
class PngWriter : public PageWriter
{
public:
    explicit PngWriter(FILE *file) : PageWriter(file) {}
    ~PngWriter() override;

protected:
    int writeHeader() override;
    int writeRow(uint8_t *row) override;
    int writeTrailer() override;

private:
    static void onError(png_structp png, png_const_charp message);
    static void onWrite(png_structp png, png_bytep data, png_size_t length);
    static void onFlush(png_structp png);
    int failure() const;

    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writeFailed = false;
    std::string lastError;
};
