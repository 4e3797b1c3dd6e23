#pragma once

#include "pagewriter.h"

#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

// Baseline JFIF pages through libjpeg at quality 75. Lineart is widened to 8-bit gray and
// 16-bit samples keep their most significant byte; encoder errors end the page with a status.
class JpegWriter : public PageWriter
{
public:
    explicit JpegWriter(FILE *file) : PageWriter(file) {}
    ~JpegWriter() override;

protected:
    int writeHeader() override;
    int writeRow(uint8_t *row) override;
    int writeTrailer() override;

private:
    struct ErrorManager {
        jpeg_error_mgr pub;
        jmp_buf jump;
    };
    static void onError(j_common_ptr cinfo);
    int failure();
    int encode(JSAMPROW row);

    jpeg_compress_struct cinfo;
    ErrorManager error;
    bool created = false;
    std::vector<uint8_t> scanline;
};
