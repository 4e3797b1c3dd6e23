#pragma once
// TIFF copy engine: copies images from source TIFFs into an open output TIFF, one output
// directory per source image, re-encoding the pixels and carrying the descriptive tags.

#include "tiffcpcontext.h"

#include <tiffio.h>

// Result of parsing a compression text.
enum CompressResult {
    CompressMalformed = -1, // known scheme, bad sub-option (message already reported)
    CompressUnknown = 0,    // no scheme of that name
    CompressOk = 1,
};

// Sets the context's default compression and sub-options from text such as "lzw:2".
int processCompressOptions(TiffcpContext &ctx, const char *opt);
// Reads the ':'-separated Deflate/LZMA/ZSTD/WebP sub-options of cp; 0 on a bad one.
int processZIPOptions(TiffcpContext &ctx, const char *cp);

// Opens the file named by source (a name, optionally followed by the image-list separator and
// directory numbers) and positions it on the first selected image. cursor is set to the rest
// of the list, or to nullptr when every image is to be read in order.
TIFF *openSrcImage(TiffcpContext &ctx, const char *source, const char **cursor);
// Moves to the next listed directory: 1 when positioned, 0 at the end of the list, -1 on a
// malformed list or a missing directory (message reported).
int nextSrcImage(TiffcpContext &ctx, TIFF *tif, const char **cursor);

// Copies the tags and pixels of the current input image into the output's current
// directory; 1 on success, 0 on failure. The caller writes the directory.
int tiffcp(TiffcpContext &ctx, TIFF *in, TIFF *out);
// Copies one tag when the input has it. count: 1, 2 (pair), 4 (three arrays), 0xffff (array).
void cpTag(TIFF *in, TIFF *out, uint16_t tag, uint16_t count, TIFFDataType type);

// Copies every selected image of the source into out, writing one directory each;
// 1 on success, 0 on failure.
int copySrcImages(TiffcpContext &ctx, const char *source, TIFF *out);
