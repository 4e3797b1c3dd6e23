#pragma once
// Independent readers of the PDFs under test: qpdf, pdfinfo, pdfimages and pdftoppm run as
// child processes, a PNM reader for the rendered pages, and capture of standard error.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun runTool(const QString &program, const QStringList &arguments);
QByteArray readAll(const QString &path);

// One row of "pdfimages -list".
struct PdfImage {
    int page = 0;
    int width = 0;
    int height = 0;
    QString color;
    int components = 0;
    int bpc = 0;
    QString encoding;
};
std::vector<PdfImage> listImages(const QString &pdf);

// A rendered page: 1 (gray) or 3 (RGB) channels of 8 bits, one pixel per image pixel at
// the given resolution.
struct Raster {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};
Raster renderPage(const QString &pdf, int page, int dpi, bool gray);
// Peak signal-to-noise ratio in dB; infinity for identical rasters, 0 on a size mismatch.
double psnr(const Raster &a, const Raster &b);

// Redirects file descriptor 2 into a temporary file while alive.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    QByteArray text(); // stops capturing and returns what was written
private:
    int saved_ = -1;
    QString path_;
    bool done_ = false;
};
