/*
 * Validates the frame parameters a backend reports before any buffer is sized, with frame_channels
 * supplying samples per pixel. format2name gives the names used in progress lines.
 */
#include "frame.h"

int frame_channels(int kind)
{
    switch (kind) {
    case SANE_FRAME_GRAY:
    case SANE_FRAME_RED:
    case SANE_FRAME_GREEN:
    case SANE_FRAME_BLUE:
    case kFrameIr:
        return 1;
    case SANE_FRAME_RGB:
        return 3;
    case kFrameRgbi:
        return 4;
    default:
        return 0;
    }
}

const char *format2name(int kind)
{
    switch (kind) {
    case SANE_FRAME_GRAY:
        return "gray";
    case SANE_FRAME_RGB:
        return "RGB";
    case SANE_FRAME_RED:
        return "red";
    case SANE_FRAME_GREEN:
        return "green";
    case SANE_FRAME_BLUE:
        return "blue";
    default:
        return "unknown";
    }
}

int check_frame(const SANE_Parameters &p, bool accepted)
{
    const int kind = frame_kind(p);
    // An unknown kind or a format that cannot hold the frame fails with status 4, before any size
    // check.
    if (!accepted || frame_channels(kind) == 0)
        return SANE_STATUS_INVAL;
    if (p.pixels_per_line <= 0)
        return SANE_STATUS_IO_ERROR;
    // The bytes the pixels of a row need; a backend may pad rows, but not without bound.
    const long long needed =
        ((long long)p.pixels_per_line * frame_channels(kind) * p.depth + 7) / 8;
    const long long bpl = p.bytes_per_line;
    // The minimum is rounded up to whole bytes: 2550 RGB pixels at depth 8 need 7650 bytes, and
    // 2550 lineart pixels need 319. Padding may reach double the minimum or 4096 extra bytes,
    // whichever is larger, so 319 allows up to 4415.
    if (bpl < needed || (bpl > 2 * needed && bpl - needed > 4096))
        return SANE_STATUS_IO_ERROR;
    const long long frames = is_three_pass(kind) ? 3 : 1;
    if (bpl * frames > kMaxRowBytes)
        return SANE_STATUS_IO_ERROR;
    // lines of zero or less means an unknown page length, and then only the row check applies.
    if (p.lines > 0 && bpl * frames * p.lines > kMaxPageBytes)
        return SANE_STATUS_IO_ERROR;
    return 0;
}
