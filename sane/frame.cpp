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
