#include "preview.h"

#include "previewdecoders.h"

namespace Preview
{
const char *statusName(Status status)
{
    switch (status) {
    case Status::Done:
        return "done";
    case Status::Unsupported:
        return "not a page layout the previewer reads";
    case Status::Malformed:
        return "damaged or cut short";
    case Status::TooLarge:
        return "too many pixels";
    }
    return "unknown";
}

Status make(const QByteArray &file, int size, Image &image)
{
    if (size < minSize || size > maxSize)
        return Status::Unsupported;
    using Decoder = Status (*)(const QByteArray &, PreviewScaler &);
    // Each decoder answers Unsupported at once unless the file starts as its kind does; the
    // kinds' first bytes differ, so at most one goes further.
    for (Decoder decode : {decodeJpeg, decodePng, decodeTiff, decodePnm, decodePdf}) {
        PreviewScaler scaler(size);
        const Status status = decode(file, scaler);
        if (status == Status::Unsupported)
            continue;
        if (status != Status::Done)
            return status;
        if (!scaler.complete())
            return Status::Malformed;
        image.width = scaler.width();
        image.height = scaler.height();
        image.channels = scaler.channels();
        return encodeJpeg(scaler, image.jpeg) ? Status::Done : Status::Malformed;
    }
    return Status::Unsupported;
}
} // namespace Preview
