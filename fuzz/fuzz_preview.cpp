// Fuzz target: the page previewer on arbitrary file bytes. The first byte picks the preview's
// size (16 to 1024 pixels), the rest is the file as read from disk.

#include "preview.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int side = Preview::minSize + data[0] * 4;
    const QByteArray file(reinterpret_cast<const char *>(data + 1), int(size - 1));
    Preview::Image image;
    if (Preview::make(file, side > Preview::maxSize ? Preview::maxSize : side, image) ==
            Preview::Status::Done &&
        (image.jpeg.isEmpty() || image.width < 1 || image.height < 1))
        __builtin_trap();
    return 0;
}
