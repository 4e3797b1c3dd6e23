#pragma once

#include <sane/sane.h>

#include <cstring>

// Frame kinds backends send beyond the standard's five: infrared and RGB with infrared.
const int kFrameIr = 15;
const int kFrameRgbi = 16;

// The frame kind of a frame as a plain number: backends also send kinds beyond the
// enumeration's own values, which the enumeration type cannot hold.
inline int frame_kind(const SANE_Parameters &p)
{
    int kind;
    static_assert(sizeof kind == sizeof p.format, "frame kinds are int-sized");
    memcpy(&kind, &p.format, sizeof kind);
    return kind;
}

// One colour of a page that arrives as three frames, one per colour.
inline bool is_three_pass(int kind)
{
    return kind == SANE_FRAME_RED || kind == SANE_FRAME_GREEN || kind == SANE_FRAME_BLUE;
}

// Samples per pixel of a frame kind (one for each frame of a three-pass page); 0 if unknown.
int frame_channels(int kind);

// Frame kind names used in progress lines.
const char *format2name(int kind);

// Largest page a scan may bring, in bytes of raw data.
const long long kMaxPageBytes = 2LL << 30;
// Largest row of a page (all frames of a three-pass page together), in bytes.
const long long kMaxRowBytes = 64LL << 20;

// Checks the parameters a backend reports for the first frame of a page, before any buffer is
// sized; accepted tells whether the page's format can hold the frame kind and depth. Returns
// 0 when the page can be read, 4 for a kind or depth the format cannot hold, and 9 for
// parameters no page can have.
int check_frame(const SANE_Parameters &p, bool accepted);
