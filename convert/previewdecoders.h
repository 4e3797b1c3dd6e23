#pragma once
// The readers behind Preview::make, one per file kind: each checks the file's header, hands
// its geometry to the scaler and then its rows as 8-bit samples, gray or RGB.

#include "preview.h"
#include "previewscaler.h"

#include <QByteArray>

namespace Preview
{
Status decodePnm(const QByteArray &file, PreviewScaler &scaler);
Status decodePng(const QByteArray &file, PreviewScaler &scaler);
Status decodeJpeg(const QByteArray &file, PreviewScaler &scaler);
Status decodeTiff(const QByteArray &file, PreviewScaler &scaler);
Status decodePdf(const QByteArray &file, PreviewScaler &scaler);
// The scaled image as a JPEG; false when the encoder failed.
bool encodeJpeg(const PreviewScaler &scaler, QByteArray &jpeg);
} // namespace Preview
