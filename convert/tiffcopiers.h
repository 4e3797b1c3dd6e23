#pragma once
// Pixel copiers of the TIFF copy engine: one per combination of input and output planar
// configuration and strip or tile organisation, plus the row copier with a bias image.

#include "tiffcpcontext.h"

#include <tiffio.h>

// Picks the copier for the current input and output images and runs it; 1 on success.
int copyPixels(TiffcpContext &ctx, TIFF *in, TIFF *out, uint32_t length, uint32_t width,
               uint16_t spp);
