#include "websocketoperation.h"

#include "conversion.h"

#include <QDateTime>
#include <QFile>

namespace
{
// Name of an intermediate TIFF in the service folder: local date and time, 17 digits.
QString intermediateTiff(const QString &imageDir)
{
    return imageDir + "/" + QDateTime::currentDateTime().toString("yyyyMMddHHmmsszzz") + ".tiff";
}

// Merges pages into one LZW TIFF and turns it into a PDF; a failed output is removed.
bool makePdf(const QList<QString> &pages, const QString &imageDir, const QString &pdfPath)
{
    const QString intermediate = intermediateTiff(imageDir);
    const bool made =
        combine2multiff(pages, intermediate, "lzw") == 0 && convert2pdf(intermediate, pdfPath) == 0;
    if (!made)
        QFile::remove(pdfPath);
    return made;
}
} // namespace

QString WebSocketOperation::SaveSiglePagePdf(const QString &pagePath)
{
    const QString pdfPath = GetScanFile("pdf");
    return makePdf({pagePath}, imageDir, pdfPath) ? pdfPath : QString();
}

bool WebSocketOperation::SaveMultiPagePdf()
{
    mulPdfPath = GetScanFile("pdf");
    return makePdf(scannedFiles, imageDir, mulPdfPath);
}

bool WebSocketOperation::SaveMultiPageTiff()
{
    mulTiffPath = GetScanFile("tiff");
    if (combine2multiff(scannedFiles, mulTiffPath, "lzw") == 0)
        return true;
    QFile::remove(mulTiffPath);
    return false;
}
